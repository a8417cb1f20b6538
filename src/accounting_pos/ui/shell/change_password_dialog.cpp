/*
 * Asks twice for a new password and hands both entries to the user service, which decides whether
 * they are acceptable. The constructor builds the form and wires the save button, pressed by click
 * or Enter, to _save(). A refusal is shown in the error label and leaves the dialog open, so it
 * ends as accepted only once the service has taken the change.
 */
#include "accounting_pos/ui/shell/change_password_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/ui/widgets/enter_stays.h"

namespace tarnu {

ChangePasswordDialog::ChangePasswordDialog(std::shared_ptr<UserService> service, qint64 id, QWidget* parent)
    : QDialog(parent), user_service(std::move(service)), user_id(id) {
  setWindowTitle(QStringLiteral("تغيير كلمة المرور"));
  setModal(true);
  setMinimumWidth(380);

  auto* layout = new QVBoxLayout(this);
  // Its captions are fixed Arabic; what it asks of the user reads in the interface language.
  auto* info = new QLabel(Translator(interface_language()).text(QStringLiteral("login.change_password_note")), this);
  info->setWordWrap(true);
  layout->addWidget(info);

  password = new QLineEdit(this);
  password->setObjectName(QStringLiteral("newPasswordInput"));
  password->setEchoMode(QLineEdit::Password);
  confirm = new QLineEdit(this);
  confirm->setObjectName(QStringLiteral("confirmPasswordInput"));
  confirm->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout();
  form->addRow(QStringLiteral("كلمة المرور الجديدة"), password);
  form->addRow(QStringLiteral("تأكيد كلمة المرور"), confirm);
  layout->addLayout(form);

  // Empty until _save() writes a refusal into it; word wrap lets a long sentence grow downwards.
  error = new QLabel(QString(), this);
  error->setObjectName(QStringLiteral("passwordError"));
  error->setStyleSheet(QStringLiteral("color: #b42318;"));
  error->setWordWrap(true);
  layout->addWidget(error);

  auto* buttons = new QHBoxLayout();
  // The two generic buttons speak the interface language, as every box's do.
  const Translator shown(interface_language());
  auto* save = new QPushButton(shown.text(QStringLiteral("action.save")), this);
  save->setObjectName(QStringLiteral("savePasswordButton"));
  // Goes to _save() rather than accept(), since the service must agree before the dialog may
  // close.
  connect(save, &QPushButton::clicked, this, &ChangePasswordDialog::_save);
  auto* cancel = new QPushButton(shown.text(QStringLiteral("action.cancel")), this);
  cancel->setObjectName(QStringLiteral("cancelPasswordButton"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in either field saves, once both are filled.
  enter_presses_when_filled(save, {password, confirm});
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

// The two entries are not compared here: both go to the service, and a UserError it throws is the
// refusal. Any other exception leaves this method uncaught.
void ChangePasswordDialog::_save() {
  try {
    // The signed-in user changes his own password.
    user_service->change_password(user_id, password->text(), confirm->text(), user_id);
  } catch (const UserError& e) {
    error->setText(Translator(interface_language()).refusal(e.message()));
    // Both fields keep their text, so the user can correct the entry and save again.
    return;
  }
  accept();
}

}  // namespace tarnu
