#pragma once

// The tax-authority link's local store for one VAT number and one
// environment: the certificate folder (signing key, certificate, signing
// request, onboarding configuration) and the credentials row with its
// secret encrypted.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tarnu {

class Connection;

// PROGRAMDATA/TarnuPOS/Certificates when that variable is set and not empty,
// else DATA_DIR/certificates.
QString certificates_root();

// Keys and values of config.json, in the order they are written.
using ConfigEntries = QList<QPair<QString, QJsonValue>>;

class ZatcaStorage {
 public:
  // Makes the folder with its parents. A company id or environment that is
  // not a plain folder name (empty, ".", "..", a separator) throws ZatcaConfigError.
  ZatcaStorage(const QString& company_id, const QString& environment);

  const QString& company_id() const { return company_id_; }
  const QString& environment() const { return environment_; }
  const QString& folder() const { return folder_; }
  QString private_key_path() const;
  QString certificate_path() const;
  QString csr_path() const;
  QString config_path() const;

  // Each save replaces its file in one step. The key file is owner-only from
  // its first byte.
  void save_private_key(const QByteArray& pem);
  void save_csr(const QByteArray& pem);
  // Trimmed, ASCII only (std::invalid_argument otherwise).
  void save_certificate(const QString& cert_b64);
  // Indented by 2, non-ASCII as is.
  void save_config(const ConfigEntries& payload);

  // Missing or unreadable files throw std::runtime_error.
  QByteArray load_private_key_pem() const;
  QString load_certificate_b64() const;

  void save_credentials(const QString& vat_number, const QString& binary_security_token, const QString& secret,
                        const QString& request_id, const QString& certificate_expiry, const QString& status);
  void update_status(const QString& status);
  // The row with its secret decrypted (kept as stored when it does not decrypt).
  std::optional<QVariantMap> load_credentials() const;

  // ---- counter chain and submission records ----
  // {icv, pih} of the next document: one past the highest live counter of
  // this company and environment, or 1 and INITIAL_PIH. Runs on `c` when
  // given, inside whatever transaction it holds.
  QVariantMap next_chain(Connection* c = nullptr) const;
  // Under the process chain lock and one BEGIN IMMEDIATE transaction: answers
  // {existing: row} when the document has a live record; otherwise calls
  // build_and_sign with the chain, and unless it answers failed = true,
  // writes its signed_xml to invoices/<icv>_<document_no>.xml and records a
  // PENDING row, adding submission_id. build_and_sign must not call back.
  using BuildAndSign = std::function<QVariantMap(const QVariantMap& chain)>;
  QVariantMap reserve_and_record(const QString& document_kind, qint64 document_id, const BuildAndSign& build_and_sign);
  void update_submission_status(qint64 submission_id, const QString& status, const QString& response_json);
  // PENDING rows of this company and environment, by ascending counter.
  QList<QVariantMap> pending_submissions() const;
  // Newest row of the document whatever its status, company or environment.
  std::optional<QVariantMap> submission_for_document(const QString& document_kind, qint64 document_id) const;
  // Folder of the signed documents.
  QString invoices_folder() const;

  // A document that was not signed (the builder, the local check or the
  // order of documents held it back) is kept as a NOT_SENT row with the
  // reason and the document itself, so that a resend can make it again.
  // It takes no place in the chain. A document whose newest row is already
  // NOT_SENT has that row brought up to date instead; one with a live record
  // is left alone (false).
  bool record_not_sent(const QString& document_kind, qint64 document_id, const QString& document_no,
                       const QString& reason, const QVariantMap& document);
  // Documents of this environment whose newest row is NOT_SENT, oldest
  // first, under whichever VAT number they were kept: they carry no
  // signature and no counter yet, so they go under the current one.
  QList<QVariantMap> not_sent_submissions() const;
  // A PENDING row signed under another VAT number becomes this store's
  // NOT_SENT row of `document`, keeping its place in the order of rows.
  void carry_over(qint64 submission_id, const QString& reason, const QVariantMap& document);

 private:
  QString company_id_;
  QString environment_;
  QString folder_;
};

// The stored QR text of a document's newest live record that has one; empty
// for id 0 or when none. Needs no store, so it works on client devices too.
QString get_qr_code_for_document(const QString& document_kind, qint64 document_id);

// ZatcaStorage::record_not_sent without the certificate folder: a client
// device keeps its sale's row in the main device's database this way.
bool record_not_sent_document(const QString& company_id, const QString& environment, const QString& document_kind,
                              qint64 document_id, const QString& document_no, const QString& reason,
                              const QVariantMap& document);

// Status of a document held back before it was signed.
extern const QString NOT_SENT_STATUS;

// True when the books hold the document as undone: a cancelled sale, a
// return no longer completed. Such a document is never signed. Needs no store.
bool document_cancelled(const QString& document_kind, qint64 document_id);

// A standing sale with no row of its own though the shop's e-invoicing had
// begun before it (an earlier sale has one): the device that made it could
// not write its row, and its e-invoice is owed all the same.
bool sale_owed_without_row(qint64 sale_id);

// Documents of `environment` whose newest row is PENDING under another VAT
// number than `company_id`, never accepted, oldest counter first: signed
// under the shop's earlier identity, they are made again under the current one.
QList<QVariantMap> pending_under_other_identity(const QString& company_id, const QString& environment);

// The environment the shop works in: zatca_environment, "simulation" when unset.
QString zatca_environment_setting(const QVariantMap& system_settings);

// Documents of the shop's environment whose newest row is PENDING or
// NOT_SENT and older than `older_than_seconds`, credit notes of a refused
// sale left out: `count`, and `reason`, the last answer (or local refusal)
// of the one most recently tried. Needs no store.
QVariantMap documents_waiting_summary(qint64 older_than_seconds = 3600);

// The same documents kept under other environments, which no resend of the
// shop's environment sends: (environment, count) by environment name.
QList<QPair<QString, qint64>> documents_waiting_elsewhere();

// The readable reason of a stored answer: its `error` member, the
// authority's messages (code: text), its `message`, else the text itself.
QString submission_answer_reason(const QString& response_json);

// The document's newest row whatever its status, company or environment;
// none for id 0. Needs no store.
std::optional<QVariantMap> newest_submission(const QString& document_kind, qint64 document_id);

// Documents whose newest row the authority refused: `count`, and of the
// one refused last its `document_no` and `reason` (the authority's rule
// codes and messages). Needs no store.
QVariantMap refused_documents_summary();


// File name of a signed document: "<icv>_<document_no>.xml" with path
// separators turned into "-".
QString signed_document_file_name(qint64 icv, const QString& document_no);

}  // namespace tarnu
