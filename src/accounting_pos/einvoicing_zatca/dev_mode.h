#pragma once

// The offline self-test of the e-invoice chain: three sample documents
// built, signed, QR-coded and checked with a throw-away self-signed
// certificate, chained from the standard's first previous hash, and the
// right-to-left HTML report of the outcome. Nothing is stored.

#include <QList>
#include <QString>
#include <QVariantMap>
#include <utility>

#include "accounting_pos/einvoicing_zatca/crypto.h"

namespace tarnu {

// name, passed, detail.
using SelfTestCheck = QVariantMap;
// label, number, uuid, icv, invoice_hash, submission_type, passed, checks.
using SelfTestDocumentReport = QVariantMap;
// overall, generated_at, seller {name, vat_number}, total_checks,
// passed_checks, documents, note.
using SelfTestReport = QVariantMap;

// A new secp256k1 key and its self-signed v3 certificate (base64 DER, no
// extensions), subject C=SA, O=organization or "Test Org", OU=Developer
// Mode, CN=DEVTEST-<vat>; valid from a day ago for 365 days.
std::pair<PrivateKey, QString> _generate_test_certificate(const QString& vat_number, const QString& organization);

// Simplified invoice, standard invoice and credit note, each with `_label`.
QVariantList _sample_documents();

// The thirteen checks of one finished document, in order.
QList<SelfTestCheck> _verify_document(const QString& final_xml, const QVariantMap& signed_invoice,
                                      const QVariantMap& built, const QString& qr, const QString& expected_pih,
                                      X509* certificate);

// Runs the three samples with the given seller (copied, completed with test
// values). Errors of any step end the run and reach the caller.
SelfTestReport run_developer_mode(const QVariantMap& seller = QVariantMap());

// The whole UTF-8 HTML page of a report.
QString render_report_html(const SelfTestReport& report);

// The finished documents of a run, for tools that check them outside.
struct SelfTestArtifacts {
  QString key_pem;
  QString certificate_b64;
  QList<QVariantMap> documents;  // label, unsigned_xml, final_xml, invoice_hash, signature, qr
};
SelfTestReport run_developer_mode(const QVariantMap& seller, SelfTestArtifacts* artifacts);

}  // namespace tarnu
