#pragma once

// The sign-in window: user name, password, the warehouse to work in and the
// interface language. On success it emits login_successful with the user
// record (password change done, warehouse applied); it never closes itself.

#include <QDialog>
#include <QVariantMap>
#include <memory>

#include "accounting_pos/i18n.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarnu {

class AuthService;
class SettingsService;
class UserService;
using UserRecord = QVariantMap;

class LoginWindow : public QDialog {
  Q_OBJECT

 public:
  explicit LoginWindow(std::shared_ptr<AuthService> auth_service,
                       std::shared_ptr<SettingsService> settings_service = nullptr);

  std::shared_ptr<AuthService> auth_service;
  std::shared_ptr<UserService> user_service;
  std::shared_ptr<SettingsService> settings_service;
  Translator translator;

  QLabel* title_label = nullptr;
  QLabel* subtitle_label = nullptr;
  QLabel* heading = nullptr;
  QLineEdit* username_input = nullptr;
  QLineEdit* password_input = nullptr;
  QPushButton* login_button = nullptr;
  QLabel* hint = nullptr;
  QComboBox* warehouse_combo = nullptr;
  QLabel* wh_label = nullptr;
  QComboBox* language_combo = nullptr;
  QLabel* lang_label = nullptr;

  void _login();
  void _change_language();

 signals:
  void login_successful(const QVariantMap& user);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _build_ui();
  void fit_height();
};

}  // namespace tarnu
