#pragma once

// Documents, sellers and a signing identity shared by the e-invoice tests.

#include <QString>
#include <QVariantMap>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu::zatca_test {

QVariantMap seller(const QString& name = QStringLiteral("متجر الاختبار"));
QVariantMap chain(qint64 icv = 1, const QString& uuid = QStringLiteral("8e6000cf-1a98-4e71-8e2a-2e5e8e0b4a3d"));
QVariantMap item(double line_total, double quantity = 1, const QString& name = QStringLiteral("صنف"));
// A simplified tax invoice dated 2024-05-01 10:20:30 with the given lines and tax.
QVariantMap invoice(const QVariantList& items, double tax, double discount = 0.0);

// One self-signed test identity for the whole test program (making keys is slow).
struct Identity {
  EVP_PKEY* key;
  QString certificate_b64;
};
const Identity& identity();

// The text between the first `open` and the end of the first following `close`.
QString slice(const QString& text, const QString& open, const QString& close);
// The text inside the first <tag>...</tag>.
QString inner(const QString& text, const QString& tag);

}  // namespace tarnu::zatca_test

namespace tarnu::zatca_test {

// The three sample documents built, signed and QR-coded with fixed UUIDs,
// dates and signing time, so that everything but the ECDSA signature
// (random by nature) is the same on every run.
struct GoldenDocument {
  QString name;  // simplified, standard, credit
  QString unsigned_xml;
  QString final_xml;
  QString invoice_hash;
  QString signature;
  QString qr;
};
QList<GoldenDocument> golden_documents(EVP_PKEY* key, const QString& certificate_b64);

}  // namespace tarnu::zatca_test
