#pragma once

// The cashier page: the signed-in user opens and closes his own drawer
// shift; below, every shift with the movements of the chosen one. Holders of
// cashier.sessions_admin also correct and delete shifts.

#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tarnu {

class CashierService;

class CashierPage : public QWidget {
  Q_OBJECT

 public:
  CashierPage(std::shared_ptr<CashierService> cashier_service, const QVariantMap& user,
              QWidget* parent = nullptr);

  std::shared_ptr<CashierService> cashier_service;
  QVariantMap user;
  bool can_admin_sessions = false;
  Translator translator;
  int money_decimals = store_currency_decimals();

  QLabel* session_status = nullptr;
  QLineEdit* opening_amount = nullptr;
  QLineEdit* closing_amount = nullptr;
  QLineEdit* notes_input = nullptr;
  // The next shift's key, kept with an opening whose answer was lost.
  KeyedSave opening_save_{CASHIER_SESSION_KEYS};
  // The open shift the page shows, which Close closes: a close whose answer
  // was lost, pressed again, finds that shift closed and says so.
  qint64 closing_session_id_ = 0;
  bool closing_unconfirmed_ = false;
  QLineEdit* search_input = nullptr;
  QTableWidget* sessions_table = nullptr;
  QTableWidget* movements_table = nullptr;
  // Only for administrators.
  QPushButton* edit_button = nullptr;
  QPushButton* delete_button = nullptr;

  void refresh();
  void _open_session();
  void _close_session();
  void _load_sessions(const QString& term);
  void _load_movements();
  std::optional<qint64> _selected_session_id();
  void _edit_selected_session();
  void _delete_selected_session();
  QString _movement_title(const QString& value) const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  QFrame* _current_session_panel();
  QFrame* _sessions_panel();
  QLabel* _label(const QString& text);
  qint64 _user_id() const;
};

}  // namespace tarnu
