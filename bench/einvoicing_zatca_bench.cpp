// The e-invoice chain that runs while the counter chain and the database
// write lock are held: build, validate, hash, sign, QR, inject. Measured for
// 1 and 30 lines against the floor of the same work (one C14N, one SHA-256,
// one ECDSA signature of the same text); "ratio" is chain time over floor.

#include <benchmark/benchmark.h>
#include <libxml/c14n.h>

#include <chrono>
#include <functional>

#include "accounting_pos/einvoicing_zatca/crypto.h"
#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"

namespace tarnu {
namespace {

// The key and certificate text come from one generator call and belong together: sign_invoice gets
// both, and the QR takes its signature bytes from the same certificate.
struct Fixture {
  PrivateKey key;
  QString certificate;
  QVariantMap seller{{"name", "متجر الاختبار"}, {"vat_number", "310122393500003"}, {"street", "شارع الملك فهد"},
                     {"building", "1234"},        {"district", "العليا"},            {"city", "الرياض"},
                     {"postal", "12211"}};
  // The counter and previous hash stay fixed, so every iteration builds the same link of the chain
  // instead of advancing it.
  QVariantMap chain{{"icv", 7}, {"pih", "NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ=="}};
  Fixture() {
    auto [made, text] = _generate_test_certificate("310122393500003", "متجر الاختبار");
    key = std::move(made);
    certificate = text;
  }
};

// Built on the first call and kept for the whole process, so the key pair is generated once.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Line totals run 10, 11, 12 and so on, and tax is 15% of their sum: 1 line gives 10 and tax 1.5,
// 30 lines give 735 and tax 110.25.
QVariantMap document(int lines) {
  QVariantList items;
  double total = 0;
  for (int i = 0; i < lines; ++i) {
    const double line_total = 10.0 + i;
    total += line_total;
    items.append(QVariantMap{{"product_name", QString("صنف %1").arg(i)}, {"quantity", 1}, {"line_total", line_total}});
  }
  return {{"invoice_no", "INV-1"}, {"invoice_date", "2024-05-01 10:20:30"}, {"tax", total * 0.15}, {"items", items}};
}

QString run_chain(const QVariantMap& doc) {
  Fixture& f = fixture();
  const BuiltInvoice built = build_invoice_xml(doc, f.seller, f.chain);
  const QString xml = built.value("xml").toString();
  // Any reported error stops the run, so a refused document is never timed as a completed chain.
  if (!validate_invoice_xml(xml).isEmpty()) throw std::runtime_error("document refused");
  const SignedInvoice signed_invoice = sign_invoice(xml, f.certificate, f.key.get());
  // Parsed again from text on each call, so this cost counts towards the chain; cert must stay
  // alive until its signature bytes are read below.
  const Certificate cert = load_certificate_from_b64(f.certificate);
  const QString qr = generate_phase2_qr(
      built.value("seller_name").toString(), built.value("seller_vat").toString(),
      built.value("issue_timestamp").toString(), built.value("total_with_vat").toString(),
      built.value("vat_total").toString(), signed_invoice.value("invoice_hash").toString(),
      signed_invoice.value("signature").toString(), signed_invoice.value("public_key_der").toByteArray(),
      certificate_signature_bytes(cert.get()));
  // Injection comes last because the QR carries the hash and signature that signing produces.
  return inject_qr(signed_invoice.value("signed_xml").toString(), qr);
}

// The least any signer must do: canonicalise, digest and sign once.
QString run_floor(const QString& xml) {
  // The parse is timed as part of the floor too.
  XmlDocument doc = parse_xml(xml);
  xmlChar* out = nullptr;
  // The null node set selects the whole document, and the 1 keeps comments in the canonical text.
  const int length = xmlC14NDocDumpMemory(doc.get(), nullptr, XML_C14N_1_1, nullptr, 1, &out);
  // Copies the bytes, so libxml's buffer can be freed straight after.
  const QByteArray canonical(reinterpret_cast<const char*>(out), length);
  xmlFree(out);
  return sign_invoice_digest(fixture().key.get(), b64encode(sha256(canonical)));
}

// Returns the mean wall time of one call; calls must be above zero.
double seconds_per_call(const std::function<void()>& work, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

void BM_DocumentChain(benchmark::State& state) {
  const QVariantMap doc = document(static_cast<int>(state.range(0)));
  // This also creates the fixture, keeping key generation outside both measurements.
  const QString unsigned_xml = build_invoice_xml(doc, fixture().seller, fixture().chain).value("xml").toString();
  // The floor is averaged over 50 runs before the loop, so it never adds to the chain's time.
  const double floor = seconds_per_call([&] { benchmark::DoNotOptimize(run_floor(unsigned_xml)); }, 50);
  const auto start = std::chrono::steady_clock::now();
  int64_t calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_chain(doc));
    ++calls;
  }
  // A chain of 600 us over a floor of 200 us gives a ratio of 3.
  const double chain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
  state.counters["ratio"] = chain / floor;
  state.counters["floor_us"] = floor * 1e6;
}
BENCHMARK(BM_DocumentChain)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_Floor(benchmark::State& state) {
  // Built before the loop, so only run_floor is timed.
  const QString xml = build_invoice_xml(document(static_cast<int>(state.range(0))), fixture().seller, fixture().chain)
                          .value("xml").toString();
  for (auto _ : state) benchmark::DoNotOptimize(run_floor(xml));
}
BENCHMARK(BM_Floor)->Arg(1)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnu

BENCHMARK_MAIN();
