/*
 * Keeps what the link to the tax authority needs between calls: key, certificate and signed XML in
 * a folder per company and environment, credentials and submissions in the database.
 * reserve_and_record reads the end of the chain, has the caller sign, and stores the XML and a
 * PENDING row; update_submission_status then writes the answer by the row's id. A document that is
 * not signed yet is held as a NOT_SENT row outside the chain, with its data in response_json. A
 * document may have several rows, and the summaries go by the one with the highest id. chain_lock
 * guards the steps that check a document's rows and then write them.
 */
#include "accounting_pos/einvoicing_zatca/storage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/core/ordered_json.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/platform/private_file.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/utils/security.h"

namespace tarnu {

namespace {

// A row `es` that no later row of the same document replaces.
const QString NEWEST_OF_ITS_DOCUMENT = QStringLiteral(
    "NOT EXISTS (SELECT 1 FROM einvoicing_submissions later WHERE later.document_kind = es.document_kind AND "
    "later.document_id = es.document_id AND later.id > es.id)");

// Accepts a name that stays one step below its parent folder. An empty name would mean the parent
// itself, ".." the folder above it, and a separator would open further levels, so "300/1" is
// refused.
bool plain_folder_name(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

void replace_file(const QString& path, const QByteArray& data) {
  if (!put_private_file(path, data))
    throw std::runtime_error(
        QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
}

// Throws when the file cannot be opened, with Qt's own error text; a file that exists but is empty
// gives empty bytes, not an error.
QByteArray read_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
  return file.readAll();
}

// One document is chained at a time in this process; BEGIN IMMEDIATE does
// the same across processes.
std::mutex chain_lock;

// The statuses that hold a place in the chain, written to be appended after "status IN ". FAILED
// and NOT_SENT are left out: such rows neither move the counter on nor stop their document from
// being signed again.
const QString LIVE_STATUSES = QStringLiteral("('REPORTED', 'CLEARED', 'WARNING', 'PENDING')");

// Gives the counter and previous hash for the next document from the live row with the highest icv
// of this company and environment. With live rows 6 and 7 the next is 8, chained to the hash of 7.
// If 8 is then refused and becomes FAILED while nothing follows it, the next document gets 8
// again, still chained to 7.
QVariantMap chain_on(Connection& c, const QString& company_id, const QString& environment) {
  auto row = c.execute(QStringLiteral("SELECT icv, invoice_hash FROM einvoicing_submissions WHERE provider = 'zatca' "
                                      "AND environment = ? AND company_id = ? AND status IN ") +
                           LIVE_STATUSES + QStringLiteral(" ORDER BY icv DESC LIMIT 1"),
                       {environment, company_id})
                 .fetchone();
  // With no live row the chain begins: counter 1 and the fixed initial hash in place of a previous
  // document's.
  if (!row) return {{QStringLiteral("icv"), qint64(1)}, {QStringLiteral("pih"), INITIAL_PIH}};
  return {{QStringLiteral("icv"), (*row)[0].toLongLong() + 1}, {QStringLiteral("pih"), (*row)[1].toString()}};
}

// Throws naming the missing key, so a signer that leaves an entry out stops the recording instead
// of storing an empty column. Only the key's presence is checked: a null value under it passes.
QVariant required(const QVariantMap& map, const char* key) {
  const QString name = QString::fromLatin1(key);
  if (!map.contains(name)) throw std::out_of_range(std::string("signed document without ") + key);
  return map.value(name);
}

}  // namespace

// Marks a row that holds a document without a place in the chain: icv 0 and no hash. It is not
// among the live statuses, so the document can still be signed.
const QString NOT_SENT_STATUS = QStringLiteral("NOT_SENT");

// Counter 12 and number "INV/7" give "12_INV-7.xml".
QString signed_document_file_name(qint64 icv, const QString& document_no) {
  QString name = QString::number(icv) + QLatin1Char('_') + document_no + QStringLiteral(".xml");
  // The number may come from a client device: no separator may lead the file elsewhere.
  name.replace(QLatin1Char('/'), QLatin1Char('-'));
  name.replace(QLatin1Char('\\'), QLatin1Char('-'));
  return name;
}

// PROGRAMDATA is set on Windows and names the folder shared by the machine's users; where it is
// empty or unset, the certificates go below the program's own data folder.
QString certificates_root() {
  const QString program_data = qEnvironmentVariable("PROGRAMDATA");
  if (!program_data.isEmpty()) return QDir(program_data).filePath(QStringLiteral("TarnuPOS/Certificates"));
  return QDir(DATA_DIR()).filePath(QStringLiteral("certificates"));
}

// Building a storage already touches the disk: it creates the folder
// <root>/<company_id>/<environment>. Both names are checked first, the company's after trimming,
// so nothing is created for a name that could lead elsewhere. A bad name throws ZatcaConfigError,
// a folder that cannot be made std::runtime_error.
ZatcaStorage::ZatcaStorage(const QString& company_id, const QString& environment)
    : company_id_(company_id.trimmed()), environment_(environment) {
  if (!plain_folder_name(company_id_))
    throw ZatcaConfigError(QStringLiteral("الرقم الضريبي لا يصلح اسماً لمجلد الشهادات: ") + company_id_);
  if (!plain_folder_name(environment_))
    throw ZatcaConfigError(QStringLiteral("اسم البيئة لا يصلح اسماً لمجلد الشهادات: ") + environment_);
  folder_ = QDir(QDir(certificates_root()).filePath(company_id_)).filePath(environment_);
  if (!make_private_folder(folder_))
    throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder_).toStdString());
}

QString ZatcaStorage::private_key_path() const { return QDir(folder_).filePath(QStringLiteral("private.pem")); }
QString ZatcaStorage::certificate_path() const { return QDir(folder_).filePath(QStringLiteral("certificate.pem")); }
QString ZatcaStorage::csr_path() const { return QDir(folder_).filePath(QStringLiteral("csr.pem")); }
QString ZatcaStorage::config_path() const { return QDir(folder_).filePath(QStringLiteral("config.json")); }

void ZatcaStorage::save_private_key(const QByteArray& pem) {
  // Written owner-only beside the old key, then renamed over it: the key is
  // never readable by others and never half written.
  const QString target = private_key_path();
  const QString staged = target + QStringLiteral(".new");
  write_private_file(staged, pem);
  if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
    // The staged copy holds the whole key as well, so it is not left lying beside the target when
    // the rename fails.
    QFile::remove(staged);
    throw std::runtime_error(QStringLiteral("cannot replace %1").arg(target).toStdString());
  }
}

void ZatcaStorage::save_csr(const QByteArray& pem) { replace_file(csr_path(), pem); }

// Stores the certificate as trimmed base64 text. The ASCII check comes before the write, so text
// that is refused leaves the earlier certificate file as it was.
void ZatcaStorage::save_certificate(const QString& cert_b64) {
  const QString text = cert_b64.trimmed();
  for (const QChar c : text)
    if (c.unicode() > 0x7F) throw std::invalid_argument("certificate text is not ASCII");
  replace_file(certificate_path(), text.toLatin1());
}

// Writes the JSON object by hand because the entries are to stay in the order given, while a
// QJsonObject would sort them by key. Two entries give "{", two lines indented by two spaces with
// a comma after the first, and "}" on its own line; an empty list gives "{}".
void ZatcaStorage::save_config(const ConfigEntries& payload) {
  QByteArray json = "{";
  for (qsizetype i = 0; i < payload.size(); ++i) {
    json += i == 0 ? "\n  " : ",\n  ";
    json += json_value_text(QJsonValue(payload[i].first), true) + ": " + json_value_text(payload[i].second, true);
  }
  json += payload.isEmpty() ? "}" : "\n}";
  replace_file(config_path(), json);
}

QByteArray ZatcaStorage::load_private_key_pem() const { return read_file(private_key_path()); }

QString ZatcaStorage::load_certificate_b64() const {
  const QByteArray bytes = read_file(certificate_path());
  // The cast matters: where char is signed, a byte above 0x7F is negative and the comparison would
  // let it through.
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) > 0x7F) throw std::runtime_error("certificate file is not ASCII");
  return QString::fromLatin1(bytes).trimmed();
}

// Keeps one row per company and environment: a second onboarding overwrites every stored value of
// the first through the ON CONFLICT branch. The row holds the paths of the certificate and the
// private key, not their contents, so the files have to be saved by their own methods.
void ZatcaStorage::save_credentials(const QString& vat_number, const QString& binary_security_token,
                                    const QString& secret, const QString& request_id,
                                    const QString& certificate_expiry, const QString& status) {
  // Encrypted before the session opens, so a failure here leaves the stored row untouched.
  const QString encrypted = encrypt_value(secret);
  db_session([&](Connection& c) {
    c.execute(QStringLiteral(
                  "INSERT INTO einvoicing_credentials (company_id, provider, vat_number, environment, "
                  "certificate_path, private_key_path, binary_security_token, secret, request_id, "
                  "certificate_expiry, status, updated_at) VALUES (?, 'zatca', ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "CURRENT_TIMESTAMP) ON CONFLICT(company_id, environment) DO UPDATE SET "
                  "vat_number = excluded.vat_number, certificate_path = excluded.certificate_path, "
                  "private_key_path = excluded.private_key_path, "
                  "binary_security_token = excluded.binary_security_token, secret = excluded.secret, "
                  "request_id = excluded.request_id, certificate_expiry = excluded.certificate_expiry, "
                  "status = excluded.status, updated_at = CURRENT_TIMESTAMP"),
              {company_id_, vat_number, environment_, certificate_path(), private_key_path(), binary_security_token,
               encrypted, request_id, certificate_expiry, status});
  });
}

// Changes the status alone and keeps token, secret and expiry. Without a row for this company and
// environment the UPDATE matches nothing and no error is raised.
void ZatcaStorage::update_status(const QString& status) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE einvoicing_credentials SET status = ?, updated_at = CURRENT_TIMESTAMP "
                             "WHERE company_id = ? AND environment = ?"),
              {status, company_id_, environment_});
  });
}

// Returns the whole credentials row with the secret already decrypted, or nullopt when this
// company has none for this environment.
std::optional<QVariantMap> ZatcaStorage::load_credentials() const {
  std::optional<QVariantMap> row = db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT * FROM einvoicing_credentials WHERE company_id = ? AND environment = ? "
                                "AND provider = 'zatca'"),
                 {company_id_, environment_})
        .fetchone_map();
  });
  if (row) {
    const QString stored = row->value(QStringLiteral("secret")).toString();
    try {
      row->insert(QStringLiteral("secret"), decrypt_value(stored));
    } catch (const std::exception&) {
      // When decryption throws, the stored text is handed back as it is, so the rest of the row
      // still loads.
      row->insert(QStringLiteral("secret"), stored);
    }
  }
  return row;
}

QString ZatcaStorage::invoices_folder() const { return QDir(folder_).filePath(QStringLiteral("invoices")); }

// Pass the connection of an open transaction to read the chain as that transaction sees it.
// Without one this is just a look: nothing holds the number, and reserve_and_record reads the
// chain again under its lock.
QVariantMap ZatcaStorage::next_chain(Connection* c) const {
  if (c) return chain_on(*c, company_id_, environment_);
  return db_session([&](Connection& own) { return chain_on(own, company_id_, environment_); });
}

// Signs and records one document as a single step, since its number and previous hash must not
// change between reading and storing. The result has three forms: "existing" with the live row
// when the document is already in the chain, the signer's own map when it reports "failed", or the
// signed document with "submission_id" added. Exceptions from the signer or the file writing pass
// to the caller.
QVariantMap ZatcaStorage::reserve_and_record(const QString& document_kind, qint64 document_id,
                                             const BuildAndSign& build_and_sign) {
  std::lock_guard<std::mutex> lock(chain_lock);
  return db_session([&](Connection& c) -> QVariantMap {
    // SQLite refuses a BEGIN inside an open transaction, so whatever is open on this connection is
    // committed first.
    if (c.in_transaction()) c.commit();
    // Takes the write lock before the reads below. With a plain BEGIN two processes could both
    // read 7 as the last counter and both sign a document as 8.
    c.execute(QStringLiteral("BEGIN IMMEDIATE"));
    auto existing = c.execute(QStringLiteral("SELECT * FROM einvoicing_submissions WHERE provider = 'zatca' AND "
                                             "document_kind = ? AND document_id = ? AND status IN ") +
                                  LIVE_STATUSES + QStringLiteral(" ORDER BY id DESC LIMIT 1"),
                              {document_kind, document_id})
                        .fetchone_map();
    // Signing again would give the same document a second counter and hash, so a repeated call
    // gets the row it already has, newest first.
    if (existing) return {{QStringLiteral("existing"), *existing}};
    // The signer runs while chain_lock and the database's write lock are held. It must not call
    // back into reserve_and_record, record_not_sent or carry_over: the mutex is not recursive. A
    // slow signer also keeps every other writer waiting.
    QVariantMap signed_doc = build_and_sign(chain_on(c, company_id_, environment_));
    // Returned before a file or row is written, so the counter is not used up and the next
    // document receives the same one.
    if (signed_doc.value(QStringLiteral("failed")).toBool()) return signed_doc;
    // The row the document was stored with, still as written then, becomes
    // its record: one row per document, as when it is sent at once.
    const auto newest = c.execute(QStringLiteral("SELECT id, status, response_json FROM einvoicing_submissions "
                                                 "WHERE provider = 'zatca' AND document_kind = ? AND document_id = ? "
                                                 "ORDER BY id DESC LIMIT 1"),
                                  {document_kind, document_id})
                            .fetchone();
    // Only a newest row that still carries the "not sent yet" reason is taken over. A NOT_SENT row
    // with another reason, or a FAILED one, stays as it is and the document gets a new row with a
    // higher id.
    const bool take_over = newest && (*newest)[1].toString() == NOT_SENT_STATUS &&
                           submission_answer_reason((*newest)[2].toString()) == NOT_SENT_YET_REASON;

    const qint64 icv = required(signed_doc, "icv").toLongLong();
    const QString document_no = required(signed_doc, "document_no").toString();
    const QString xml = required(signed_doc, "signed_xml").toString();
    const QString folder = invoices_folder();
    if (!make_private_folder(folder))
      throw std::runtime_error(QStringLiteral("cannot create %1").arg(folder).toStdString());
    const QString path = QDir(folder).filePath(signed_document_file_name(icv, document_no));
    // The file comes before the row, so a PENDING row points to XML that has been written. If the
    // write throws, neither the UPDATE nor the INSERT below is reached.
    replace_file(path, xml.toUtf8());
    if (take_over) {
      // created_at starts afresh as well, so the age that documents_waiting_summary measures
      // counts from the signing and not from when the document was first kept.
      c.execute(QStringLiteral("UPDATE einvoicing_submissions SET company_id = ?, environment = ?, document_no = ?, "
                               "uuid = ?, icv = ?, invoice_hash = ?, submission_type = ?, status = 'PENDING', "
                               "response_json = '{}', qr_code = ?, signed_xml_path = ?, "
                               "created_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP WHERE id = ?"),
                {company_id_, environment_, document_no, required(signed_doc, "uuid"), icv,
                 required(signed_doc, "invoice_hash"), required(signed_doc, "submission_type"),
                 required(signed_doc, "qr_code"), path, (*newest)[0]});
      signed_doc.insert(QStringLiteral("submission_id"), (*newest)[0]);
      return signed_doc;
    }
    Cursor cursor = c.execute(
        QStringLiteral("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, "
                       "document_id, document_no, uuid, icv, invoice_hash, submission_type, status, response_json, "
                       "qr_code, signed_xml_path) VALUES ('zatca', ?, ?, ?, ?, ?, ?, ?, ?, ?, 'PENDING', '{}', ?, ?)"),
        {company_id_, environment_, document_kind, document_id, document_no, required(signed_doc, "uuid"), icv,
         required(signed_doc, "invoice_hash"), required(signed_doc, "submission_type"),
         required(signed_doc, "qr_code"), path});
    // The id is what update_submission_status needs later to write the authority's answer to this
    // very row.
    signed_doc.insert(QStringLiteral("submission_id"), cursor.lastrowid());
    return signed_doc;
  });
}

// Writes the answer to the row whatever its present status, and so also decides its place in the
// chain: REPORTED, CLEARED and WARNING keep the counter taken, while FAILED releases it and lets
// the document be signed anew.
void ZatcaStorage::update_submission_status(qint64 submission_id, const QString& status,
                                            const QString& response_json) {
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE einvoicing_submissions SET status = ?, response_json = ?, "
                             "updated_at = CURRENT_TIMESTAMP WHERE id = ?"),
              {status, response_json, submission_id});
  });
}

// Signed documents still without an answer, lowest counter first, so that a resend follows the
// order in which they were chained. Rows of another company number are left to
// pending_under_other_identity.
QList<QVariantMap> ZatcaStorage::pending_submissions() const {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT * FROM einvoicing_submissions WHERE provider = 'zatca' AND environment = ? "
                                "AND company_id = ? AND status = 'PENDING' ORDER BY icv ASC"),
                 {environment_, company_id_})
        .fetchall_maps();
  });
}

bool ZatcaStorage::record_not_sent(const QString& document_kind, qint64 document_id, const QString& document_no,
                                   const QString& reason, const QVariantMap& document) {
  return record_not_sent_document(company_id_, environment_, document_kind, document_id, document_no, reason, document);
}

// A free function, so a document can be kept without building a ZatcaStorage, which would create
// the certificate folder. Returns true when the row is written and false when a live record makes
// it needless. The answer holds the reason under "error", where submission_answer_reason finds it,
// and the document's own data under "document".
bool record_not_sent_document(const QString& company_id, const QString& environment, const QString& document_kind,
                              qint64 document_id, const QString& document_no, const QString& reason,
                              const QVariantMap& document) {
  const QString answer = QString::fromUtf8(
      QJsonDocument(QJsonObject{{QStringLiteral("error"), reason},
                                {QStringLiteral("document"), QJsonObject::fromVariantMap(document)}})
          .toJson(QJsonDocument::Compact));
  // The same lock as in reserve_and_record: otherwise a signing in this process could add its
  // PENDING row between the check for a live record and the write below.
  std::lock_guard<std::mutex> lock(chain_lock);
  return db_session([&](Connection& c) {
    // A document with a live record is on its way already (a till may give
    // up waiting for an answer the main device is still working on): a
    // not-sent row over it would stand in the resend's way for ever.
    const bool live = c.execute(QStringLiteral("SELECT 1 FROM einvoicing_submissions WHERE provider = 'zatca' AND "
                                               "document_kind = ? AND document_id = ? AND status IN ") +
                                    LIVE_STATUSES + QStringLiteral(" LIMIT 1"),
                                {document_kind, document_id})
                          .fetchone()
                          .has_value();
    if (live) return false;
    const auto newest = c.execute(QStringLiteral("SELECT id, status FROM einvoicing_submissions WHERE provider = "
                                                 "'zatca' AND document_kind = ? AND document_id = ? "
                                                 "ORDER BY id DESC LIMIT 1"),
                                  {document_kind, document_id})
                            .fetchone();
    // Repeated failures rewrite the one NOT_SENT row with the latest reason and data, and its
    // created_at stays. When the newest row is FAILED, or there is none, a new row is added and
    // the refusal stays on record.
    if (newest && (*newest)[1].toString() == NOT_SENT_STATUS) {
      c.execute(QStringLiteral("UPDATE einvoicing_submissions SET response_json = ?, document_no = ?, "
                               "company_id = ?, environment = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?"),
                {answer, document_no, company_id, environment, (*newest)[0]});
      return true;
    }
    c.execute(QStringLiteral("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, "
                             "document_id, document_no, uuid, icv, invoice_hash, submission_type, status, "
                             "response_json) VALUES ('zatca', ?, ?, ?, ?, ?, '', 0, '', NULL, ?, ?)"),
              {company_id, environment, document_kind, document_id, document_no, NOT_SENT_STATUS, answer});
    return true;
  });
}

// Filters by environment but not by company: an unsigned row is bound to no chain, and
// reserve_and_record writes its own company number when it signs. A NOT_SENT row followed by a
// later row of the same document is skipped, so each document appears once.
QList<QVariantMap> ZatcaStorage::not_sent_submissions() const {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT * FROM einvoicing_submissions es WHERE provider = 'zatca' AND environment = ? "
                                "AND status = ? AND ") +
                     NEWEST_OF_ITS_DOCUMENT + QStringLiteral(" ORDER BY id ASC"),
                 {environment_, NOT_SENT_STATUS})
        .fetchall_maps();
  });
}

// Takes a signed but unanswered row out of its chain and keeps it as a NOT_SENT one under this
// storage's company: uuid, counter, hash, QR code and file path are cleared, since they belong to
// the old signature. The environment stays as it was. The condition on PENDING leaves a row alone
// that has received its answer in the meantime.
void ZatcaStorage::carry_over(qint64 submission_id, const QString& reason, const QVariantMap& document) {
  const QString answer = QString::fromUtf8(
      QJsonDocument(QJsonObject{{QStringLiteral("error"), reason},
                                {QStringLiteral("document"), QJsonObject::fromVariantMap(document)}})
          .toJson(QJsonDocument::Compact));
  std::lock_guard<std::mutex> lock(chain_lock);
  db_session([&](Connection& c) {
    c.execute(QStringLiteral("UPDATE einvoicing_submissions SET company_id = ?, status = ?, uuid = '', icv = 0, "
                             "invoice_hash = '', submission_type = NULL, qr_code = NULL, signed_xml_path = NULL, "
                             "response_json = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? AND status = 'PENDING'"),
              {company_id_, NOT_SENT_STATUS, answer, submission_id});
  });
}

std::optional<QVariantMap> ZatcaStorage::submission_for_document(const QString& document_kind,
                                                                 qint64 document_id) const {
  return newest_submission(document_kind, document_id);
}

// The row with the highest id, whatever its status, so a refused or unsent document is found too.
// An id of 0 gives nullopt without opening a session.
std::optional<QVariantMap> newest_submission(const QString& document_kind, qint64 document_id) {
  if (document_id == 0) return std::nullopt;
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT * FROM einvoicing_submissions WHERE provider = 'zatca' AND document_kind = ? "
                                "AND document_id = ? ORDER BY id DESC LIMIT 1"),
                 {document_kind, document_id})
        .fetchone_map();
  });
}

// Finds the text to show for a stored answer, trying in turn "error", the validation error
// messages, "message" and finally the raw text. Text that is not a JSON object parses to an empty
// one and so falls through to the last step, cut to 800 characters.
QString submission_answer_reason(const QString& response_json) {
  const QJsonObject reply = QJsonDocument::fromJson(response_json.toUtf8()).object();
  const QString error = reply.value(QStringLiteral("error")).toString();
  if (!error.isEmpty()) return error;
  QStringList reasons;
  for (const QJsonValue& item : reply.value(QStringLiteral("validationResults"))
                                    .toObject()
                                    .value(QStringLiteral("errorMessages"))
                                    .toArray()) {
    const QString code = item.toObject().value(QStringLiteral("code")).toString();
    const QString message = item.toObject().value(QStringLiteral("message")).toString();
    // Code "E1" with message "bad total" becomes "E1: bad total"; without a code the message
    // stands alone. Several errors are joined one to a line.
    reasons << (code.isEmpty() ? message : code + QStringLiteral(": ") + message);
  }
  if (!reasons.isEmpty()) return reasons.join(QLatin1Char('\n'));
  const QString message = reply.value(QStringLiteral("message")).toString().trimmed();
  if (!message.isEmpty()) return message;
  return response_json.trimmed().left(800);
}

namespace {

// Documents whose newest row waits (PENDING or NOT_SENT): a credit note
// whose sale the authority refused waits for nothing and is left out, and
// so is a sale the books hold as cancelled (it is never signed).
const QString WAITING_DOCUMENTS = QStringLiteral(
    "FROM einvoicing_submissions es WHERE provider = 'zatca' AND status IN ('PENDING', 'NOT_SENT') AND ") +
    NEWEST_OF_ITS_DOCUMENT + QStringLiteral(" AND NOT (es.document_kind = 'sales_invoice' AND es.status = 'NOT_SENT' AND EXISTS "
    "(SELECT 1 FROM sales_invoices si WHERE si.id = es.document_id AND si.status = 'cancelled')) "
    "AND NOT (es.document_kind = 'sales_return' AND COALESCE((SELECT sale.status "
    "FROM sales_returns r JOIN einvoicing_submissions sale ON sale.document_kind = 'sales_invoice' "
    "AND sale.document_id = r.invoice_id WHERE r.id = es.document_id ORDER BY sale.id DESC LIMIT 1), '') "
    "= 'FAILED')");

QString current_environment() { return zatca_environment_setting(SettingsRepository().get_system_settings()); }

}  // namespace

// The two kinds are judged differently: a credit note counts as cancelled under any status other
// than "completed", a sale only under "cancelled". Any kind but "sales_return" is looked up as a
// sale. An id that is not positive or has no row gives false.
bool document_cancelled(const QString& document_kind, qint64 document_id) {
  if (document_id <= 0) return false;
  const bool credit_note = document_kind == QLatin1String("sales_return");
  return db_session([&](Connection& c) {
    return c
        .execute(credit_note ? QStringLiteral("SELECT 1 FROM sales_returns WHERE id = ? AND status <> 'completed'")
                             : QStringLiteral("SELECT 1 FROM sales_invoices WHERE id = ? AND status = 'cancelled'"),
                 {document_id})
        .fetchone()
        .has_value();
  });
}

// True for an uncancelled sale that has no submission row at all although an earlier sale has one.
// If the first sale with a row is 10, sale 11 without one is owed, but sale 5 is not: it came
// before the first recorded one.
bool sale_owed_without_row(qint64 sale_id) {
  if (sale_id <= 0) return false;
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT 1 FROM sales_invoices si WHERE si.id = ? AND si.status <> 'cancelled' "
                                "AND NOT EXISTS (SELECT 1 FROM einvoicing_submissions es WHERE es.provider = 'zatca' "
                                "AND es.document_kind = 'sales_invoice' AND es.document_id = si.id) "
                                "AND EXISTS (SELECT 1 FROM einvoicing_submissions es WHERE es.provider = 'zatca' "
                                "AND es.document_kind = 'sales_invoice' AND es.document_id < si.id)"),
                 {sale_id})
        .fetchone()
        .has_value();
  });
}

// Finds documents signed under another company number in the same environment whose answer is
// still open. Each company counts its own chain, so two of them can hold the same icv; the id then
// settles the order.
QList<QVariantMap> pending_under_other_identity(const QString& company_id, const QString& environment) {
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT * FROM einvoicing_submissions es WHERE provider = 'zatca' AND environment = ? "
                                "AND company_id <> ? AND status = 'PENDING' AND ") +
                     NEWEST_OF_ITS_DOCUMENT + QStringLiteral(" ORDER BY icv ASC, id ASC"),
                 {environment, company_id})
        .fetchall_maps();
  });
}

// A missing, null or empty setting all give "simulation", so production is used only when it is
// named.
QString zatca_environment_setting(const QVariantMap& system_settings) {
  const QVariant value = system_settings.value(QStringLiteral("zatca_environment"));
  const QString text = value.isNull() ? QString() : value.toString();
  return text.isEmpty() ? QStringLiteral("simulation") : text;
}

// Counts the waiting documents at least this old and gives the reason of the one updated last.
// Expects zero or more seconds: 3600 becomes the SQLite modifier "-3600 seconds", while a negative
// number would give a double minus that SQLite cannot read, and nothing would match.
QVariantMap documents_waiting_summary(qint64 older_than_seconds) {
  const QString environment = current_environment();
  return db_session([&](Connection& c) {
    // Only what the resend of the shop's environment can send: documents
    // kept under another one do not go across.
    const QString waiting = WAITING_DOCUMENTS + QStringLiteral(" AND es.environment = ? AND created_at <= datetime('now', ?)");
    // A document held back since then keeps the time it was first refused.
    const QVariantList age{environment, QStringLiteral("-%1 seconds").arg(older_than_seconds)};
    const qint64 count = c.execute(QStringLiteral("SELECT COUNT(*) ") + waiting, age).scalar().toLongLong();
    QString reason;
    // With nothing waiting the reason stays empty and the second query is spared. Both queries
    // share the same condition and values, so the reason comes from a counted document.
    if (count > 0)
      reason = submission_answer_reason(
          c.execute(QStringLiteral("SELECT response_json ") + waiting +
                        QStringLiteral(" ORDER BY updated_at DESC, id DESC LIMIT 1"),
                    age)
              .scalar()
              .toString());
    return QVariantMap{{QStringLiteral("count"), count}, {QStringLiteral("reason"), reason}};
  });
}

// The counterpart of documents_waiting_summary for the environments not in use now: one pair of
// environment name and count for each that has waiting documents, in name order and without an age
// limit. An empty list means nothing is left behind elsewhere.
QList<QPair<QString, qint64>> documents_waiting_elsewhere() {
  const QString environment = current_environment();
  return db_session([&](Connection& c) {
    QList<QPair<QString, qint64>> left;
    for (const Row& row : c.execute(QStringLiteral("SELECT es.environment, COUNT(*) ") + WAITING_DOCUMENTS +
                                        QStringLiteral(" AND es.environment <> ? GROUP BY es.environment "
                                                       "ORDER BY es.environment"),
                                    {environment})
                              .fetchall())
      left.append({row[0].toString(), row[1].toLongLong()});
    return left;
  });
}

// Covers all environments and companies. A document counts while its newest row is FAILED; once it
// is signed again, the later row takes it out of the count. "document_no" and "reason" describe
// the refusal updated last and are present only when there is one, so check "count" first.
QVariantMap refused_documents_summary() {
  return db_session([&](Connection& c) {
    const QString refused =
        QStringLiteral("FROM einvoicing_submissions es WHERE provider = 'zatca' AND status = 'FAILED' AND ") +
        NEWEST_OF_ITS_DOCUMENT;
    const qint64 count = c.execute(QStringLiteral("SELECT COUNT(*) ") + refused).scalar().toLongLong();
    QVariantMap summary{{QStringLiteral("count"), count}};
    if (const auto newest = c.execute(QStringLiteral("SELECT document_no, response_json ") + refused +
                                          QStringLiteral(" ORDER BY updated_at DESC, id DESC LIMIT 1"))
                                .fetchone()) {
      summary.insert(QStringLiteral("document_no"), (*newest)[0].toString());
      summary.insert(QStringLiteral("reason"), submission_answer_reason((*newest)[1].toString()));
    }
    return summary;
  });
}

// Takes the QR code from the newest live row that has one. A PENDING row qualifies, so the code is
// available before the authority has answered, while the code of a refused document is not given
// out.
QString get_qr_code_for_document(const QString& document_kind, qint64 document_id) {
  if (document_id == 0) return {};
  return db_session([&](Connection& c) {
    return c
        .execute(QStringLiteral("SELECT qr_code FROM einvoicing_submissions WHERE provider = 'zatca' AND "
                                "document_kind = ? AND document_id = ? AND qr_code IS NOT NULL AND qr_code != '' "
                                "AND status IN ") +
                     LIVE_STATUSES + QStringLiteral(" ORDER BY id DESC LIMIT 1"),
                 {document_kind, document_id})
        .scalar()
        .toString();
  });
}

}  // namespace tarnu
