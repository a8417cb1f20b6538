#pragma once

// Asked at sign-in when an account must change its password: the new
// password must pass the password policy of the user service, which then
// stores it and clears the account's flag. Fixed Arabic texts.

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;

namespace tarnu {

class UserService;

class ChangePasswordDialog : public QDialog {
  Q_OBJECT

 public:
  ChangePasswordDialog(std::shared_ptr<UserService> user_service, qint64 user_id, QWidget* parent = nullptr);

  std::shared_ptr<UserService> user_service;
  qint64 user_id;
  QLineEdit* password = nullptr;
  QLineEdit* confirm = nullptr;
  QLabel* error = nullptr;

  void _save();
};

}  // namespace tarnu
