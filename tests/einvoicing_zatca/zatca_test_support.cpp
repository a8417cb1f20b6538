/*
 * Supplies the e-invoice tests with small records they can adjust, a shared signing identity, text
 * cutters for XML and a set of finished documents. The record makers return plain maps that go to
 * build_invoice_xml, and tests add or overwrite keys before building. golden_documents runs the
 * whole path for each sample: build, sign, make the QR code, then inject it, with each document's
 * hash passed on to the next.
 */
#include "einvoicing_zatca/zatca_test_support.h"

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"

namespace tarnu::zatca_test {

// The values meet the validator's shape rules: 15 digits starting with 3, a building of 4 digits
// and a postal code of 5. A test that wants a finding has to change one of them.
QVariantMap seller(const QString& name) {
  return {{QStringLiteral("name"), name},
          {QStringLiteral("vat_number"), QStringLiteral("310122393500003")},
          {QStringLiteral("street"), QStringLiteral("شارع الملك فهد")},
          {QStringLiteral("building"), QStringLiteral("1234")},
          {QStringLiteral("district"), QStringLiteral("العليا")},
          {QStringLiteral("city"), QStringLiteral("الرياض")},
          {QStringLiteral("postal"), QStringLiteral("12345")}};
}

// The previous hash is a fixed text, so documents built from this entry do not form a real chain.
// An empty uuid leaves the key out altogether instead of storing an empty value.
QVariantMap chain(qint64 icv, const QString& uuid) {
  QVariantMap entry{{QStringLiteral("icv"), icv}, {QStringLiteral("pih"), QStringLiteral("cGlo")}};
  if (!uuid.isEmpty()) entry.insert(QStringLiteral("uuid"), uuid);
  return entry;
}

// The first number is the total of the whole line: item(115, 2) is two units for 115 together.
QVariantMap item(double line_total, double quantity, const QString& name) {
  return {{QStringLiteral("line_total"), line_total},
          {QStringLiteral("quantity"), quantity},
          {QStringLiteral("product_name"), name}};
}

// Tax is taken as given and never worked out from the items, which lets a test pass a wrong one.
// The rate and the customer are left for the caller to add.
QVariantMap invoice(const QVariantList& items, double tax, double discount) {
  return {{QStringLiteral("invoice_no"), QStringLiteral("INV-1")},
          {QStringLiteral("invoice_date"), QStringLiteral("2024-05-01 10:20:30")},
          {QStringLiteral("tax"), tax},
          {QStringLiteral("discount"), discount},
          {QStringLiteral("items"), items}};
}

const Identity& identity() {
  // Owns the key for the rest of the program. The identity holds just the raw pointer, so callers
  // must not free it.
  static PrivateKey key;
  static Identity id = [] {
    auto [made_key, certificate] = _generate_test_certificate(QStringLiteral("310122393500003"), QStringLiteral("Ali & Sons <Co>"));
    // The key has to be moved into the static before its pointer is read below; left in the local
    // variable, it would be freed when the lambda returns.
    key = std::move(made_key);
    return Identity{key.get(), certificate};
  }();
  return id;
}

QString slice(const QString& text, const QString& open, const QString& close) {
  const qsizetype from = text.indexOf(open);
  if (from < 0) return {};
  // The search starts at the opening text itself, so a `close` that also occurs inside `open`
  // matches there: "<a>" with ">" gives just "<a>".
  const qsizetype to = text.indexOf(close, from);
  if (to < 0) return {};
  return text.mid(from, to + close.size() - from);
}

QString inner(const QString& text, const QString& tag) {
  // Matches the bare tag only; an element written with attributes is not found.
  const QString open = QLatin1Char('<') + tag + QLatin1Char('>');
  const qsizetype from = text.indexOf(open);
  if (from < 0) return {};
  const qsizetype to = text.indexOf(QStringLiteral("</") + tag + QLatin1Char('>'), from);
  return text.mid(from + open.size(), to - from - open.size());
}

QList<GoldenDocument> golden_documents(EVP_PKEY* key, const QString& certificate_b64) {
  // Names and UUIDs are matched to the samples by index, so their order must follow
  // _sample_documents, and a fourth sample would need a fourth entry in both.
  const char* names[] = {"simplified", "standard", "credit"};
  const char* uuids[] = {"3cf5ee18-ee25-44ea-a444-2c37ba7f28be", "16e78469-64af-406d-9cfd-895e724198f0",
                         "9b4a2c7e-1d3f-4e8a-b5c6-7d8e9f0a1b2c"};
  const QVariantMap seller_profile{{"name", "Ali & Sons <Co>"}, {"vat_number", "310122393500003"},
                                   {"crn", "1010010000"},       {"street", "شارع الملك فهد"},
                                   {"building", "1234"},        {"district", "العليا"},
                                   {"city", "الرياض"},          {"postal", "12345"}};
  QList<GoldenDocument> out;
  QString previous = INITIAL_PIH;
  const QVariantList samples = _sample_documents();
  for (int i = 0; i < samples.size(); ++i) {
    QVariantMap record = samples[i].toMap();
    record.remove("_label");
    // Samples carry one date key or the other, and a key is overwritten only where it exists, so
    // no record gains a date field it did not have.
    for (const char* date_key : {"invoice_date", "return_date"}) {
      if (record.contains(date_key)) record[date_key] = "2024-05-01 10:20:30";
    }
    const BuiltInvoice built = build_invoice_xml(record, seller_profile, {{"icv", i + 1}, {"pih", previous}, {"uuid", uuids[i]}});
    // Signing comes before the QR code because the code contains the hash, the signature, the
    // public key and the certificate's signature. The code is then put into the signed XML, not
    // the unsigned one.
    const SignedInvoice signed_invoice =
        sign_invoice(built.value("xml").toString(), certificate_b64, key, QStringLiteral("2024-05-01T10:20:31"));
    const QString qr = generate_phase2_qr(
        built.value("seller_name").toString(), built.value("seller_vat").toString(),
        built.value("issue_timestamp").toString(), built.value("total_with_vat").toString(),
        built.value("vat_total").toString(), signed_invoice.value("invoice_hash").toString(),
        signed_invoice.value("signature").toString(), signed_invoice.value("public_key_der").toByteArray(),
        signed_invoice.value("certificate_signature").toByteArray());
    out.append({QString::fromLatin1(names[i]), built.value("xml").toString(),
                inject_qr(signed_invoice.value("signed_xml").toString(), qr),
                signed_invoice.value("invoice_hash").toString(), signed_invoice.value("signature").toString(), qr});
    // Links the chain: the next document is built with this hash as its previous one, so a change
    // in the first sample also changes the later ones.
    previous = signed_invoice.value("invoice_hash").toString();
  }
  return out;
}

}  // namespace tarnu::zatca_test
