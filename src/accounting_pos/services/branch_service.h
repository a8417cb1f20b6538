#pragma once

// The cloud branch link: this installation's branch identity, the client of
// the cloud server's branch endpoints, and registration of the branch.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrlQuery>
#include <QVariant>

#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/branch_identity.h"

namespace tarnu {

// The server answered with status 400 or more; the message is the server's.
class CloudError : public UserError {
 public:
  CloudError(QString message, int status_code = 0, QJsonObject payload = {})
      : UserError(std::move(message)), status_code(status_code), payload(std::move(payload)) {}
  int status_code;
  QJsonObject payload;
};

// The server could not be reached. Not a user error: callers show it anyway.
class CloudConnectionError : public TarnuException {
 public:
  explicit CloudConnectionError(QString cause);
  const QString& cause() const { return cause_; }

 private:
  QString cause_;
};

// One HTTPS exchange with the cloud server per call, with this branch's
// credentials. Holds only its two values, so any thread may use it.
class CloudClient {
 public:
  explicit CloudClient(std::optional<BranchInfo> branch = std::nullopt, int timeout = 30);

  static QString base_url();
  QList<QPair<QByteArray, QByteArray>> headers() const;
  // `json` goes as the body, `params` as the query string. Returns the
  // decoded reply (an empty object for an empty or non-JSON body).
  QJsonValue request(const QByteArray& method, const QString& path, bool auth = true,
                     const std::optional<QJsonValue>& json = std::nullopt,
                     const QUrlQuery& params = QUrlQuery()) const;

  const BranchInfo branch;
  const int timeout;
};

class BranchService {
 public:
  BranchInfo current() const { return current_branch(); }
  // `register` in the cloud's terms (the word is reserved in C++).
  QVariantMap register_branch(const QString& name);
  bool _prepare_secondary_catalog();
  QList<QJsonValue> list_branches();

  // Pulls the main branch's catalogue changes since the stored cursors.
  QVariantMap pull_catalog();
  struct Applied {
    int applied = 0;
    int deleted = 0;
    int conflicts = 0;
  };
  Applied _apply_catalog(const QList<QJsonObject>& records, const QList<QJsonObject>& deletions);
};

// Hands the branch steps (catalogue pull, transfer synchronisation) to the
// full cloud synchronisation run.
void install_branch_sync_steps();

// The changed-rows cursor to store: its stamp moved back by the overlap,
// position 0; anything that is not "stamp|position" stays as it is.
QString _rewind_cursor(const QString& cursor);

}  // namespace tarnu
