#pragma once

// The tax authority's e-invoicing API played on 127.0.0.1 over real HTTPS:
// the five calls under the three environments' paths. It checks what a real
// authority checks of our requests (one-time password, signing request,
// credentials, sample chain), issues certificates from its own authority in
// the authority's token form and records every request.

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "support/tls_test_server.h"

namespace tarnu::testing {

class FakeZatcaAuthority {
 public:
  // Starts the server in `folder` and points the client's gateway and trust
  // at it; the destructor restores both.
  explicit FakeZatcaAuthority(const QString& folder);
  ~FakeZatcaAuthority();

  // What a call is, from the path: "compliance", "compliance/invoices",
  // "production/csids", "invoices/reporting/single", "invoices/clearance/single".
  using Script = std::function<std::optional<TestHttpResponse>(const QString& call, const TestHttpRequest&)>;

  QString otp = QStringLiteral("123456");
  // The authority's form: base64 of the certificate's base64 text. Off: the
  // certificate's base64 text itself.
  bool wrap_tokens = true;
  long production_valid_seconds = 30L * 24 * 3600;
  // The sample with this ICV passes with warnings (202).
  qint64 warn_icv = 0;
  // Answers in place of the authority for the failure cases (nullopt: the
  // authority answers as usual).
  Script script;

  // A script that answers the `count`-th request of `call` with this JSON
  // reply and lets the authority answer everything else.
  static Script answer_on(const QString& call, int status, const QByteArray& body, int count = 1);

  QList<TestHttpRequest> requests() const;
  QStringList calls() const;     // the call of each recorded request, in order
  QStringList problems() const;  // every check a request failed
  // The certificates last issued, as base64 of their DER.
  QString compliance_certificate() const;
  QString production_certificate() const;
  QString production_token() const;
  QString production_secret() const;
  QString compliance_token() const;
  TestCertificateAuthority& authority() { return *ca_; }
  TlsTestServer& server() { return *server_; }

 private:
  TestHttpResponse answer(const TestHttpRequest& request);
  TestHttpResponse issue_compliance(const QString& environment, const TestHttpRequest& request);
  TestHttpResponse check_sample(const TestHttpRequest& request);
  TestHttpResponse issue_production(const TestHttpRequest& request);
  TestHttpResponse document(const QString& call, const TestHttpRequest& request);
  void problem(const QString& text);
  QString token_of(const QByteArray& der) const;

  std::unique_ptr<TestCertificateAuthority> ca_;
  std::unique_ptr<TlsTestServer> server_;
  mutable QMutex mutex_;
  QList<TestHttpRequest> requests_;
  QStringList calls_;
  QStringList problems_;
  QByteArray public_key_der_;  // of the last accepted signing request
  QString compliance_certificate_, compliance_token_, compliance_secret_;
  QString production_certificate_, production_token_, production_secret_;
  qint64 next_icv_ = 1;
  QString previous_hash_;
};

}  // namespace tarnu::testing
