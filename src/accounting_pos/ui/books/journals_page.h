#pragma once

// The journal: every entry, manual or posted by a document, newest first.
// Manual entries are added, edited and deleted (journals.delete) here;
// automatic ones only open read-only, since they belong to their document.

#include <QDialog>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tarnu {

class JournalService;

class JournalEntryDialog : public QDialog {
  Q_OBJECT

 public:
  JournalEntryDialog(std::shared_ptr<JournalService> journal_service, const Translator& translator,
                     const QVariantMap& user, QWidget* parent = nullptr,
                     const std::optional<Record>& entry = std::nullopt, bool read_only = false);

  std::shared_ptr<JournalService> journal_service;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QVariantMap user;
  std::optional<Record> entry;
  bool read_only = false;
  Records accounts;
  QLabel* entry_no_label = nullptr;
  QLineEdit* desc_edit = nullptr;
  QDateEdit* date_edit = nullptr;
  QTableWidget* table = nullptr;
  QPushButton* add_line_btn = nullptr;
  QPushButton* remove_line_btn = nullptr;
  QLabel* total_label = nullptr;
  QPushButton* save_btn = nullptr;
  // A new entry's key, kept with a save whose answer was lost.
  KeyedSave keyed_save{JOURNAL_KEYS};

  void _add_line(const Record& item = {});
  void _line_amount_changed(FigureSpinBox* changed, FigureSpinBox* other, double value);
  void _remove_button_row(QPushButton* button);
  void _remove_selected_line();
  void _update_totals();
  void _save();
  // Asks first while the new entry's save is unconfirmed.
  void reject() override;
  QDate _entry_date() const;
  QString _dialog_title() const;
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
  FigureSpinBox* _amount_spin(const QVariant& value);
  bool _may_edit_date() const;
};

class JournalsPage : public QWidget {
  Q_OBJECT

 public:
  JournalsPage(std::shared_ptr<JournalService> journal_service, const QVariantMap& user,
               QWidget* parent = nullptr);

  std::shared_ptr<JournalService> journal_service;
  QVariantMap user;
  Translator translator;
  int money_decimals = store_currency_decimals();
  QTableWidget* table = nullptr;

  void refresh();
  void _open_add_dialog();
  void _edit_selected();
  void _view_selected();
  void _delete_selected();
  void _open_current_entry();
  std::optional<Record> _selected_entry(bool show_warning);
  static bool _is_manual(const Record& entry);
  static QString _format_reference(const Record& entry);
  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

 private:
  void _build_ui();
};

}  // namespace tarnu
