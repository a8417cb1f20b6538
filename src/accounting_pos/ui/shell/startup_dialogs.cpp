#include "accounting_pos/ui/shell/startup_dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include "accounting_pos/app.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/repositories/account_repository.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

DatabaseRetryChoice ask_database_retry(const QString& message) {
  // The shop's language is in the database this box says cannot be reached:
  // the device's own choice speaks for it.
  const QString chosen = chosen_device_language();
  const Translator translator(chosen.isEmpty() ? interface_language() : chosen);
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setWindowTitle(translator.text(QStringLiteral("network.retry_title")));
  // The network's own words about the failure go to the log.
  box.setText(translator.refusal(message));
  box.setLayoutDirection(translator.direction());
  QPushButton* retry = box.addButton(translator.text(QStringLiteral("network.retry")), QMessageBox::AcceptRole);
  QPushButton* network = box.addButton(translator.text(QStringLiteral("network.settings")), QMessageBox::ActionRole);
  QPushButton* leave = box.addButton(translator.text(QStringLiteral("network.exit")), QMessageBox::RejectRole);
  box.setDefaultButton(retry);  // Enter tries again
  box.setEscapeButton(leave);
  box.exec();
  if (box.clickedButton() == retry) return DatabaseRetryChoice::Retry;
  if (box.clickedButton() == network) return DatabaseRetryChoice::NetworkSettings;
  return DatabaseRetryChoice::Exit;
}

bool connect_database(const std::function<DatabaseRetryChoice(const QString&)>& ask) {
  for (;;) {
    QString message;
    try {
      // Preparing the database also adds any missing standard account.
      initialize_database();
      return true;
    } catch (const ServerUnavailableError& e) {
      message = e.message();
    } catch (const ServerVersionMismatch& e) {
      message = e.message();
    }
    const LocalNetworkHooks& hooks = local_network_hooks();
    switch (ask(message)) {
      case DatabaseRetryChoice::Retry:
        if (hooks.reset_pool) hooks.reset_pool();
        break;
      case DatabaseRetryChoice::NetworkSettings:
        if (hooks.run_setup_dialog) hooks.run_setup_dialog();
        break;
      case DatabaseRetryChoice::Exit:
        return false;
    }
  }
}

}  // namespace tarnu
