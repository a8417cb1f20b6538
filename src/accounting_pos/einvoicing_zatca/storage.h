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

#include <optional>

namespace tarnu {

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

 private:
  QString company_id_;
  QString environment_;
  QString folder_;
};

}  // namespace tarnu
