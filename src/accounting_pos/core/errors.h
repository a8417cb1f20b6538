#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tarnu {

// Root of every exception the system throws on purpose. The message is the
// finished text (Arabic for users) and is kept as UTF-8 for what().
class TarnuException : public std::exception {
 public:
  explicit TarnuException(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.constData(); }

 private:
  QString message_;
  QByteArray utf8_;
};

// A violated business rule or invalid input; screens show message() in a
// warning box. Named kinds that callers react to derive from it.
class UserError : public TarnuException {
 public:
  using TarnuException::TarnuException;
};

// The acting user lacks the right for the operation.
class PermissionDeniedError : public UserError {
 public:
  using UserError::UserError;
};

// The text of a caught exception, for a box or the log: what() of a standard
// exception, a fixed text for anything else.
inline QString exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("خطأ غير معروف");
  }
}

}  // namespace tarnu
