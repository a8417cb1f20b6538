/*
 * Stands in for the e-invoicing gateway on a local HTTPS server and plays its onboarding and
 * document calls. The constructor points the program at the server, and requests then arrive at
 * answer(), which records them, offers them to an optional script and passes the rest to a handler
 * by call name. The calls build on one another: a compliance request yields a certificate, token
 * and secret, which sign and authorise the samples and the production request, whose own pair
 * authorises documents. Handlers run under mutex_ and share this state. Deviations are collected
 * in problems_, and some of them also cause a refusal.
 */
#include "support/fake_zatca_authority.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

#include "accounting_pos/einvoicing_zatca/api_client.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/hash_generator.h"
#include "accounting_pos/utils/network.h"

namespace tarnu::testing {

namespace {

TestHttpResponse json_answer(int status, const QJsonObject& body) {
  TestHttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  return response;
}

// Wraps one message in an array, so refused(400, "Invalid OTP") sends {"errors":["Invalid OTP"]}.
TestHttpResponse refused(int status, const QString& error) {
  return json_answer(status, {{"errors", QJsonArray{error}}});
}

// The pattern needs a capture group, whose text is returned. Without a match the result is a null
// string, so comparing it with an expected non-empty value fails.
QString first_match(const QString& text, const QString& pattern) {
  const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
  return match.hasMatch() ? match.captured(1) : QString();
}

// 24 bytes are a multiple of three, so the Base64 text is 32 characters with no padding.
QString random_secret() {
  unsigned char bytes[24];
  RAND_bytes(bytes, sizeof bytes);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toBase64());
}

// Builds the complete Basic header value. Handlers compare it whole with the received header, so
// the scheme, the colon and the encoding all have to match.
QString basic_pair(const QString& token, const QString& secret) {
  return QStringLiteral("Basic ") + QString::fromLatin1((token + ':' + secret).toUtf8().toBase64());
}

// One attribute per RDN, with these NIDs and string types, in this order.
QStringList check_name(X509_NAME* name, const QList<QPair<int, int>>& expected, const char* what) {
  QStringList faults;
  // The loop below compares by position, so a wrong count is reported alone and ends the check.
  if (X509_NAME_entry_count(name) != expected.size()) {
    faults << QStringLiteral("%1 has %2 attributes").arg(what).arg(X509_NAME_entry_count(name));
    return faults;
  }
  for (int i = 0; i < expected.size(); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const int type = ASN1_STRING_type(X509_NAME_ENTRY_get_data(entry));
    if (nid != expected[i].first || type != expected[i].second)
      faults << QStringLiteral("%1 attribute %2: %3 as type %4").arg(what).arg(i).arg(OBJ_nid2sn(nid)).arg(type);
    // OpenSSL numbers the RDNs from 0, so with one attribute in each, entry i lies in set i. If
    // the first two shared an RDN, both would be in set 0 and attribute 1 would be reported.
    if (X509_NAME_ENTRY_set(entry) != i) faults << QStringLiteral("%1 attribute %2 shares an RDN").arg(what).arg(i);
  }
  return faults;
}

}  // namespace

// The order matters: the server needs the authority's localhost certificate, and its address is
// read once it has started. The last two calls redirect settings held outside this object, so a
// second instance alive at the same time would replace them.
FakeZatcaAuthority::FakeZatcaAuthority(const QString& folder) {
  ca_ = std::make_unique<TestCertificateAuthority>(QDir(folder).filePath(QStringLiteral("authority-ca")));
  server_ = std::make_unique<TlsTestServer>(ca_->localhost(),
                                            [this](const TestHttpRequest& request) { return answer(request); });
  server_->start();
  set_extra_ca_file_for_tests(ca_->ca_file());
  set_zatca_gateway_for_tests(server_->url());
}

// The request handler captured `this`, so the server is stopped before the members go away. Both
// settings are then cleared for whatever runs next.
FakeZatcaAuthority::~FakeZatcaAuthority() {
  server_->stop();
  set_zatca_gateway_for_tests(QString());
  set_extra_ca_file_for_tests(QString());
}

// Makes a script that answers just the count-th request for one call and leaves the others to the
// normal handlers. With count 2, the first request passes through, the second gets this response
// and the third passes through again.
FakeZatcaAuthority::Script FakeZatcaAuthority::answer_on(const QString& call, int status, const QByteArray& body,
                                                         int count) {
  // The counter is shared because the lambda's own copies are const, and copies of the script must
  // go on counting together.
  auto seen = std::make_shared<int>(0);
  return [=](const QString& asked, const TestHttpRequest&) -> std::optional<TestHttpResponse> {
    // Short-circuiting matters here: requests for other calls do not advance the counter.
    if (asked != call || ++*seen != count) return std::nullopt;
    TestHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    return response;
  };
}

// This and the following getters return copies taken under the lock, as the server may be adding
// to these members while a test reads them.
QList<TestHttpRequest> FakeZatcaAuthority::requests() const {
  QMutexLocker lock(&mutex_);
  return requests_;
}
QStringList FakeZatcaAuthority::calls() const {
  QMutexLocker lock(&mutex_);
  return calls_;
}
QStringList FakeZatcaAuthority::problems() const {
  QMutexLocker lock(&mutex_);
  return problems_;
}
QString FakeZatcaAuthority::compliance_certificate() const {
  QMutexLocker lock(&mutex_);
  return compliance_certificate_;
}
QString FakeZatcaAuthority::production_certificate() const {
  QMutexLocker lock(&mutex_);
  return production_certificate_;
}
QString FakeZatcaAuthority::production_token() const {
  QMutexLocker lock(&mutex_);
  return production_token_;
}
QString FakeZatcaAuthority::production_secret() const {
  QMutexLocker lock(&mutex_);
  return production_secret_;
}
QString FakeZatcaAuthority::compliance_token() const {
  QMutexLocker lock(&mutex_);
  return compliance_token_;
}

// Takes no lock itself: its callers run inside answer(), which already holds mutex_.
void FakeZatcaAuthority::problem(const QString& text) { problems_ << text; }

// With wrap_tokens the certificate is Base64-encoded twice: a DER text starting "MII" becomes a
// token starting "TUlJ". The certificate members keep the single encoding, the form compared with
// the one embedded in a signed invoice.
QString FakeZatcaAuthority::token_of(const QByteArray& der) const {
  const QByteArray text = der.toBase64();
  return QString::fromLatin1(wrap_tokens ? text.toBase64() : text);
}

TestHttpResponse FakeZatcaAuthority::answer(const TestHttpRequest& request) {
  QMutexLocker lock(&mutex_);
  // Recorded before any check, so refused and scripted requests are listed too. calls_ gains its
  // entry under the same lock, so the same index in both lists means the same request.
  requests_ << request;
  const QString path = QString::fromUtf8(request.path);
  QString environment;
  QString call;
  for (const ZatcaEnvironment& entry : ENVIRONMENTS) {
    // The closing slash makes the prefix end at a whole path segment. If no environment matches,
    // call stays empty and an unscripted POST ends in the 404 below.
    const QString prefix = QUrl(entry.base_url).path() + '/';
    if (path.startsWith(prefix)) {
      environment = entry.key;
      call = path.mid(prefix.size());
    }
  }
  calls_ << call;
  if (script) {
    // Unlocked while the script runs, so that it can use the locking getters or wait without
    // blocking other requests. A scripted answer skips the checks and handlers below, so tokens
    // and the invoice chain stay as they were.
    lock.unlock();
    std::optional<TestHttpResponse> scripted = script(call, request);
    lock.relock();
    if (scripted) return *scripted;
  }
  if (request.method != "POST") return refused(405, QStringLiteral("POST only"));
  const QList<QPair<QByteArray, QByteArray>> fixed = {{"Accept", "application/json"},
                                                      {"Accept-Language", "en"},
                                                      {"Accept-Version", "V2"},
                                                      {"Content-Type", "application/json"}};
  // A wrong fixed header is only noted in problems_; the request is still answered as usual.
  for (const auto& [name, value] : fixed)
    if (request.header(name) != value) problem(QStringLiteral("header %1 is '%2'").arg(name, request.header(name)));

  // Names are compared whole, so "compliance" does not catch "compliance/invoices". Only this
  // handler needs the environment, because the expected certificate template depends on it.
  if (call == QLatin1String("compliance")) return issue_compliance(environment, request);
  if (call == QLatin1String("compliance/invoices")) return check_sample(request);
  if (call == QLatin1String("production/csids")) return issue_production(request);
  if (call == QLatin1String("invoices/reporting/single") || call == QLatin1String("invoices/clearance/single"))
    return document(call, request);
  return refused(404, QStringLiteral("no such call: ") + path);
}

TestHttpResponse FakeZatcaAuthority::issue_compliance(const QString& environment, const TestHttpRequest& request) {
  if (!request.header("Authorization").isNull()) problem(QStringLiteral("compliance request carries credentials"));
  // A wrong OTP is refused without an entry in problems_, so a test can provoke it on purpose.
  if (request.header("OTP") != otp.toUtf8()) return refused(400, QStringLiteral("Invalid OTP"));
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  // The csr member is Base64 of the whole PEM text, so one decoding gives PEM, which OpenSSL then
  // reads.
  const QByteArray pem = QByteArray::fromBase64(body.value("csr").toString().toLatin1());
  BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
  X509_REQ* csr = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!csr) {
    problem(QStringLiteral("csr does not read"));
    return refused(400, QStringLiteral("Invalid CSR"));
  }
  QStringList faults;
  // The key is borrowed from csr and must not be freed here. csr therefore has to live until the
  // certificate is issued and the public key copied.
  EVP_PKEY* key = X509_REQ_get0_pubkey(csr);
  // The request is signed with its own key, which proves that the sender holds the private half.
  if (!key || X509_REQ_verify(csr, key) != 1) faults << QStringLiteral("csr signature does not verify");
  char group[64] = {};
  size_t group_length = 0;
  if (!key || EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_length) != 1 ||
      QLatin1String(group) != QLatin1String("secp256k1"))
    faults << QStringLiteral("key curve is '%1'").arg(QLatin1String(group));
  faults << check_name(X509_REQ_get_subject_name(csr),
                       {{NID_countryName, V_ASN1_PRINTABLESTRING},
                        {NID_organizationalUnitName, V_ASN1_UTF8STRING},
                        {NID_organizationName, V_ASN1_UTF8STRING},
                        {NID_commonName, V_ASN1_UTF8STRING}},
                       "subject");
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(csr);
  const QByteArray template_name = environment_config(environment).certificate_template.toUtf8();
  // The expected extension content in DER: tag 0x0C (UTF8String), one length byte, then the text.
  // A name "ABCD" would give 0C 04 41 42 43 44. The single length byte holds for names of up to
  // 127 bytes.
  const QByteArray expected_template = QByteArray(1, 0x0C) + char(template_name.size()) + template_name;
  bool template_seen = false;
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
    char oid[80] = {};
    // The final 1 asks for the dotted number even where OpenSSL knows a name for the object, as
    // the comparison below needs.
    OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(extension), 1);
    if (QLatin1String(oid) != QLatin1String("1.3.6.1.4.1.311.20.2")) continue;
    ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    template_seen = QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data)) ==
                    expected_template;
  }
  if (!template_seen) faults << QStringLiteral("no template extension for %1").arg(environment);
  auto* names = static_cast<GENERAL_NAMES*>(X509V3_get_d2i(extensions, NID_subject_alt_name, nullptr, nullptr));
  if (!names || sk_GENERAL_NAME_num(names) != 1 || sk_GENERAL_NAME_value(names, 0)->type != GEN_DIRNAME) {
    faults << QStringLiteral("subject alternative name is not one directory name");
  } else {
    faults << check_name(sk_GENERAL_NAME_value(names, 0)->d.directoryName,
                         {{NID_surname, V_ASN1_UTF8STRING},
                          {NID_userId, V_ASN1_UTF8STRING},
                          {NID_title, V_ASN1_UTF8STRING},
                          {NID_registeredAddress, V_ASN1_UTF8STRING},
                          {NID_businessCategory, V_ASN1_UTF8STRING}},
                         "directory name");
  }
  GENERAL_NAMES_free(names);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  // All faults are gathered first and returned in one reply. A refused request leaves the earlier
  // certificate, token, secret and chain in place.
  if (!faults.isEmpty()) {
    X509_REQ_free(csr);
    problems_ << faults;
    return refused(400, faults.join("; "));
  }
  const QByteArray der = ca_->issue_der_for_key(key, QStringLiteral("compliance"));
  // Starting from a null pointer makes i2d_PUBKEY allocate the buffer, hence the OPENSSL_free. The
  // copy outlives csr and lets issue_production() certify the same key.
  unsigned char* spki = nullptr;
  const int spki_length = i2d_PUBKEY(key, &spki);
  public_key_der_ = QByteArray(reinterpret_cast<const char*>(spki), spki_length);
  OPENSSL_free(spki);
  X509_REQ_free(csr);
  compliance_certificate_ = QString::fromLatin1(der.toBase64());
  compliance_token_ = token_of(der);
  compliance_secret_ = random_secret();
  // A new compliance certificate restarts the chain: the next sample must carry ICV 1 and
  // INITIAL_PIH as its previous hash.
  next_icv_ = 1;
  previous_hash_ = INITIAL_PIH;
  return json_answer(200, {{"requestID", 1234567890123LL},
                           {"dispositionMessage", "ISSUED"},
                           {"binarySecurityToken", compliance_token_},
                           {"secret", compliance_secret_},
                           {"errors", QJsonValue::Null}});
}

// Checks a signed sample against the chain: its counter must be next_icv_ and its PIH the hash of
// the last accepted sample. After ICV 1 is accepted with hash H, the next one needs ICV 2 and PIH
// H.
TestHttpResponse FakeZatcaAuthority::check_sample(const TestHttpRequest& request) {
  if (request.header("Authorization") != basic_pair(compliance_token_, compliance_secret_).toLatin1())
    return refused(401, QStringLiteral("Unauthorized"));
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  // keys() returns the names sorted, so the literal list is in that order; a missing or extra
  // member is noted.
  if (body.keys() != QStringList{"invoice", "invoiceHash", "uuid"}) problem(QStringLiteral("sample body keys"));
  const QString xml = QString::fromUtf8(QByteArray::fromBase64(body.value("invoice").toString().toLatin1()));
  QStringList faults;
  // Requires 36 characters of lower-case hex and hyphens, so the short counter that the ICV
  // reference also keeps in a cbc:UUID element is not taken for the invoice's uuid.
  const QString uuid = first_match(xml, QStringLiteral("<cbc:UUID>([0-9a-f-]{36})</cbc:UUID>"));
  if (uuid != body.value("uuid").toString()) faults << QStringLiteral("uuid %1 is not the XML's").arg(uuid);
  const QString icv = first_match(xml, QStringLiteral("<cbc:ID>ICV</cbc:ID>\\s*<cbc:UUID>(\\d+)</cbc:UUID>"));
  if (icv != QString::number(next_icv_)) faults << QStringLiteral("ICV %1, expected %2").arg(icv).arg(next_icv_);
  // [\s\S] lets the match cross line breaks, and the lazy *? stops at the first embedded object
  // after the PIH id.
  const QString pih = first_match(xml, QStringLiteral("<cbc:ID>PIH</cbc:ID>[\\s\\S]*?>([^<]+)</cbc:EmbeddedDocumentBinaryObject>"));
  if (pih != previous_hash_) faults << QStringLiteral("PIH of ICV %1 is not the previous hash").arg(icv);
  const QString hash = body.value("invoiceHash").toString();
  // Recomputed from the received XML with the program's own generate_invoice_hash(), so this shows
  // that the hash sent belongs to the XML sent.
  if (hash != generate_invoice_hash(xml)) faults << QStringLiteral("invoice hash of ICV %1").arg(icv);
  const QString embedded = first_match(xml, QStringLiteral("<ds:X509Certificate>([^<]+)</ds:X509Certificate>"));
  if (embedded != compliance_certificate_) faults << QStringLiteral("signed with another certificate");
  // A refused sample does not advance the chain, so the same ICV is expected again.
  if (!faults.isEmpty()) {
    problems_ << faults;
    return refused(400, faults.join("; "));
  }
  // Evaluated before the counter moves on. With warn_icv 3, the third sample is answered 202 with
  // WARNING, yet it counts as accepted.
  const bool warned = next_icv_ == warn_icv;
  ++next_icv_;
  previous_hash_ = hash;
  // A name attribute starting with 01 marks a standard invoice, answered with clearanceStatus;
  // others get reportingStatus.
  const bool standard = xml.contains(QStringLiteral("name=\"01"));
  QJsonObject reply{{"validationResults", QJsonObject{{"status", warned ? "WARNING" : "PASS"}}}};
  reply.insert(standard ? "clearanceStatus" : "reportingStatus", standard ? "CLEARED" : "REPORTED");
  return json_answer(warned ? 202 : 200, reply);
}

TestHttpResponse FakeZatcaAuthority::issue_production(const TestHttpRequest& request) {
  if (request.header("Authorization") != basic_pair(compliance_token_, compliance_secret_).toLatin1())
    return refused(401, QStringLiteral("Unauthorized"));
  const QJsonValue id = QJsonDocument::fromJson(request.body).object().value("compliance_request_id");
  // The id was issued as a JSON number but must come back as a string. A number is noted as a
  // problem, and the certificate is still issued.
  if (id != QJsonValue(QStringLiteral("1234567890123"))) problem(QStringLiteral("compliance_request_id is not the text of the id"));
  // d2i_PUBKEY advances the pointer it is given, so it works on a separate one. Before a
  // successful compliance request there are no bytes to read, and the result is a 400.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(public_key_der_.constData());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, public_key_der_.size());
  if (!key) return refused(400, QStringLiteral("no compliance request"));
  const QByteArray der = ca_->issue_der_for_key(key, QStringLiteral("production"), production_valid_seconds);
  // Unlike the key borrowed from the request in issue_compliance(), this one was created here and
  // has to be freed.
  EVP_PKEY_free(key);
  production_certificate_ = QString::fromLatin1(der.toBase64());
  // Each call replaces the production pair, so documents sent with an earlier pair get 401. The
  // compliance pair stays valid.
  production_token_ = token_of(der);
  production_secret_ = random_secret();
  return json_answer(200, {{"requestID", 30368},
                           {"tokenType", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3"},
                           {"dispositionMessage", "ISSUED"},
                           {"binarySecurityToken", production_token_},
                           {"secret", production_secret_},
                           {"errors", QJsonValue::Null}});
}

// Accepts a document on its credentials alone, without looking into the XML or the chain.
// Clearance returns the invoice text exactly as received; a wrong Clearance-Status is noted but
// does not change the reply.
TestHttpResponse FakeZatcaAuthority::document(const QString& call, const TestHttpRequest& request) {
  if (request.header("Authorization") != basic_pair(production_token_, production_secret_).toLatin1())
    return refused(401, QStringLiteral("Unauthorized"));
  const bool clearance = call.contains(QLatin1String("clearance"));
  if (request.header("Clearance-Status") != (clearance ? "1" : "0")) problem(QStringLiteral("Clearance-Status"));
  const QJsonObject body = QJsonDocument::fromJson(request.body).object();
  QJsonObject reply{{"validationResults", QJsonObject{{"status", "PASS"}}}};
  if (clearance) {
    reply.insert("clearanceStatus", "CLEARED");
    reply.insert("clearedInvoice", body.value("invoice"));
  } else {
    reply.insert("reportingStatus", "REPORTED");
  }
  return json_answer(200, reply);
}

}  // namespace tarnu::testing
