#pragma once

// The idle-lock prompt: names the signed-in user and closes only after the
// sign-in service accepts that user's password. Its one other way out ends
// the program at once. While it is up, every other window of the program is
// covered, so nothing of the work behind it can be read.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "accounting_pos/i18n.h"

class QLineEdit;

namespace tarnu {

class AuthService;
using UserRecord = QVariantMap;

class LockScreenDialog : public QDialog {
  Q_OBJECT

 public:
  // Without a service the dialog builds its own AuthService.
  LockScreenDialog(UserRecord user, const Translator& translator, std::shared_ptr<AuthService> auth_service = nullptr,
                   QWidget* parent = nullptr);
  ~LockScreenDialog() override;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

  UserRecord user;
  Translator translator;
  std::shared_ptr<AuthService> auth_service;
  QLineEdit* password_input = nullptr;

  void _try_unlock();
  void _exit_application();

  // How the process ends when the user leaves from the lock (default: at
  // once, status 0, no shutdown steps). Tests replace it.
  static void set_exit_handler_for_tests(std::function<void(int)> handler);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _build_ui();
  void cover_windows();
  void uncover_windows();

  bool _unlocked = false;
  QList<QPointer<QWidget>> covers_;
};

}  // namespace tarnu
