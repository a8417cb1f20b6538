#include "accounting_pos/ui/books/journals_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/widgets/amount_text.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

constexpr double kLargestLineAmount = 999999999.0;

}  // namespace

// ---------------------------------------------------------------- editor

JournalEntryDialog::JournalEntryDialog(std::shared_ptr<JournalService> journal_service, const Translator& translator,
                                       const QVariantMap& user, QWidget* parent, const std::optional<Record>& entry,
                                       bool read_only)
    : QDialog(parent),
      journal_service(std::move(journal_service)),
      translator(translator),
      user(user),
      entry(entry),
      read_only(read_only) {
  accounts = this->journal_service->list_accounts();
  setWindowTitle(_dialog_title());
  setMinimumSize(900, 560);
  setLayoutDirection(translator.direction());
  _build_ui();
}

QString JournalEntryDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QString JournalEntryDialog::_dialog_title() const {
  if (read_only) return QStringLiteral("تفاصيل القيد اليومي");
  if (entry) return QStringLiteral("تعديل القيد اليومي");
  return tr_text(QStringLiteral("journal.add_title"));
}

bool JournalEntryDialog::_may_edit_date() const {
  return !read_only && has_permission(user, QStringLiteral("date.edit"));
}

QDate JournalEntryDialog::_entry_date() const {
  if (!entry) return QDate::currentDate();
  const QDate date =
      QDate::fromString(plain_text(entry->value(QStringLiteral("entry_date"))).left(10), QStringLiteral("yyyy-MM-dd"));
  return date.isValid() ? date : QDate::currentDate();
}

void JournalEntryDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  if (entry) {
    header->addWidget(new QLabel(tr_text(QStringLiteral("journal.entry_no")) + QStringLiteral(":"), this));
    entry_no_label = new QLabel(plain_text(entry->value(QStringLiteral("entry_no"))), this);
    entry_no_label->setObjectName(QStringLiteral("summaryValueLabel"));
    header->addWidget(entry_no_label);
  }
  header->addWidget(new QLabel(tr_text(QStringLiteral("journal.description")) + QStringLiteral(":"), this));
  // Viewed, a description the program wrote reads in the interface language; edited, as stored.
  const QString stored_description = entry ? plain_text(entry->value(QStringLiteral("description"))) : QString();
  desc_edit = new QLineEdit(read_only ? translator.journal_note(stored_description) : stored_description, this);
  desc_edit->setObjectName(QStringLiteral("compactInput"));
  desc_edit->setReadOnly(read_only);
  header->addWidget(desc_edit, 1);
  header->addWidget(new QLabel(tr_text(QStringLiteral("cashier.date")) + QStringLiteral(":"), this));
  date_edit = new QDateEdit(_entry_date(), this);
  date_edit->setObjectName(QStringLiteral("compactInput"));
  date_edit->setCalendarPopup(true);
  date_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  date_edit->setEnabled(_may_edit_date());
  header->addWidget(date_edit);
  layout->addLayout(header);

  table = new QTableWidget(0, 5, this);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({tr_text(QStringLiteral("journal.account")),
                                    tr_text(QStringLiteral("journal.description")),
                                    tr_text(QStringLiteral("journal.debit")), tr_text(QStringLiteral("journal.credit")),
                                    tr_text(QStringLiteral("journal.col_remove"))});
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Account names are long: their column is as wide as the widest choice,
  // the others share what is left.
  QComboBox probe;
  probe.setObjectName(QStringLiteral("compactInput"));
  probe.ensurePolished();
  for (const Record& a : accounts)
    probe.addItem(a.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                  translator.account_name(a.value(QStringLiteral("name_ar")).toString(),
                                          a.value(QStringLiteral("name_en")).toString()));
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  table->horizontalHeader()->resizeSection(0, probe.sizeHint().width() + 8);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(table, 1);

  auto* actions = new QHBoxLayout();
  add_line_btn = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                                 tr_text(QStringLiteral("journal.add_line")), this);
  add_line_btn->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(add_line_btn, &QPushButton::clicked, this, [this] { _add_line(); });
  remove_line_btn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                    tr_text(QStringLiteral("journal.remove_line")), this);
  remove_line_btn->setObjectName(QStringLiteral("posDangerButton"));
  connect(remove_line_btn, &QPushButton::clicked, this, &JournalEntryDialog::_remove_selected_line);
  total_label = new QLabel(this);
  total_label->setObjectName(QStringLiteral("summaryValueLabel"));
  actions->addWidget(add_line_btn);
  actions->addWidget(remove_line_btn);
  actions->addStretch(1);
  actions->addWidget(total_label);
  layout->addLayout(actions);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* close = new QPushButton(read_only ? QStringLiteral("إغلاق") : tr_text(QStringLiteral("settings.cancel")), this);
  close->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  save_btn = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), tr_text(QStringLiteral("journal.save")),
                             this);
  save_btn->setObjectName(QStringLiteral("posFinishButton"));
  connect(save_btn, &QPushButton::clicked, this, &JournalEntryDialog::_save);
  buttons->addWidget(close);
  buttons->addWidget(save_btn);
  layout->addLayout(buttons);

  const QVariantList items = entry ? entry->value(QStringLiteral("items")).toList() : QVariantList();
  if (!items.isEmpty()) {
    for (const QVariant& item : items) _add_line(item.toMap());
  } else {
    _add_line();
    _add_line();
  }
  add_line_btn->setVisible(!read_only);
  remove_line_btn->setVisible(!read_only);
  save_btn->setVisible(!read_only);
  table->setColumnHidden(4, read_only);
  _update_totals();
}

FigureSpinBox* JournalEntryDialog::_amount_spin(const QVariant& value) {
  auto* spin = new FigureSpinBox(this);
  spin->setObjectName(QStringLiteral("compactInput"));
  // Amounts are typed in the currency's unit, as the entry stores them.
  spin->setDecimals(money_decimals);
  spin->set_bounds(0.0, kLargestLineAmount);
  spin->setSingleStep(1);
  spin->setValue(round_money(to_double(value, 0.0), money_decimals));
  spin->setEnabled(!read_only);
  return spin;
}

void JournalEntryDialog::_add_line(const Record& item) {
  const int row = table->rowCount();
  table->insertRow(row);
  auto* account = new QComboBox(this);
  account->setObjectName(QStringLiteral("compactInput"));
  for (const Record& a : accounts)
    account->addItem(a.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                         translator.account_name(a.value(QStringLiteral("name_ar")).toString(),
                                                 a.value(QStringLiteral("name_en")).toString()),
                     a.value(QStringLiteral("id")));
  if (!item.isEmpty()) {
    const QVariant account_id = item.value(QStringLiteral("account_id"));
    int index = account->findData(account_id);
    if (index < 0 && !account_id.isNull()) {
      // An account no longer active stays this line's choice, so saving keeps it.
      account->addItem(plain_text(item.value(QStringLiteral("account_code"))) + QStringLiteral(" - ") +
                           translator.account_name(plain_text(item.value(QStringLiteral("account_name_ar"))),
                                                   plain_text(item.value(QStringLiteral("account_name_en")))),
                       account_id);
      index = account->count() - 1;
    }
    account->setCurrentIndex(std::max(0, index));
  }
  account->setEnabled(!read_only);
  table->setCellWidget(row, 0, account);

  QString description = plain_text(item.value(QStringLiteral("description")));
  if (description.isEmpty()) description = desc_edit->text();
  auto* cell = new QTableWidgetItem(read_only ? translator.journal_note(description) : description);
  if (read_only) cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
  table->setItem(row, 1, cell);

  FigureSpinBox* debit = _amount_spin(item.value(QStringLiteral("debit"), 0));
  FigureSpinBox* credit = _amount_spin(item.value(QStringLiteral("credit"), 0));
  debit->set_caption(table->horizontalHeaderItem(2)->text());
  credit->set_caption(table->horizontalHeaderItem(3)->text());
  table->setCellWidget(row, 2, debit);
  table->setCellWidget(row, 3, credit);
  connect(debit, &FigureSpinBox::valueChanged, this,
          [this, debit, credit](double value) { _line_amount_changed(debit, credit, value); });
  connect(credit, &FigureSpinBox::valueChanged, this,
          [this, debit, credit](double value) { _line_amount_changed(credit, debit, value); });
  for (FigureSpinBox* amount : {debit, credit})
    connect(amount, &FigureSpinBox::text_edited, this, &JournalEntryDialog::_update_totals);

  auto* remove = new QPushButton(QStringLiteral("×"), this);
  remove->setObjectName(QStringLiteral("posDangerButton"));
  remove->setEnabled(!read_only);
  connect(remove, &QPushButton::clicked, this, [this, remove] { _remove_button_row(remove); });
  table->setCellWidget(row, 4, remove);
  _update_totals();
}

void JournalEntryDialog::_line_amount_changed(FigureSpinBox* changed, FigureSpinBox* other, double value) {
  Q_UNUSED(changed);
  if (value > 0 && other->value() > 0) {
    const QSignalBlocker blocker(other);
    other->setValue(0);
  }
  // The totals follow the key's own text_edited, once.
}

void JournalEntryDialog::_remove_button_row(QPushButton* button) {
  for (int row = 0; row < table->rowCount(); ++row) {
    if (table->cellWidget(row, 4) == button) {
      table->removeRow(row);
      _update_totals();
      return;
    }
  }
}

void JournalEntryDialog::_remove_selected_line() {
  const int row = table->currentRow();
  if (row < 0) return;
  table->removeRow(row);
  _update_totals();
}

void JournalEntryDialog::_update_totals() {
  // Each line as it will be stored, so the totals shown are the ones the
  // balance check compares.
  // A side with a figure the save would refuse shows no total.
  CompensatedSum debit;
  CompensatedSum credit;
  bool debit_reads = true;
  bool credit_reads = true;
  const auto add = [this](const QWidget* cell, CompensatedSum& sum, bool& reads) {
    const auto* amount = qobject_cast<const FigureSpinBox*>(cell);
    if (!amount) return;
    const std::optional<double> figure = amount->figure();
    if (figure)
      sum.add(round_money(*figure, money_decimals));
    else
      reads = false;
  };
  for (int row = 0; row < table->rowCount(); ++row) {
    add(table->cellWidget(row, 2), debit, debit_reads);
    add(table->cellWidget(row, 3), credit, credit_reads);
  }
  const auto shown = [this](const CompensatedSum& sum, bool reads) {
    return reads ? money_text(sum.value(), money_decimals) : no_total_text();
  };
  total_label->setText(tr_text(QStringLiteral("journal.total"),
                               {{"debit", shown(debit, debit_reads)}, {"credit", shown(credit, credit_reads)}}));
}

void JournalEntryDialog::_save() {
  if (read_only) return;
  if (const auto why = typed_figures_refusal(*table, translator)) {
    prompter().warning(this, windowTitle(), *why);
    return;
  }
  Records lines;
  for (int row = 0; row < table->rowCount(); ++row) {
    auto* account = qobject_cast<QComboBox*>(table->cellWidget(row, 0));
    auto* debit = qobject_cast<FigureSpinBox*>(table->cellWidget(row, 2));
    auto* credit = qobject_cast<FigureSpinBox*>(table->cellWidget(row, 3));
    if (!account || !debit || !credit) continue;
    const QTableWidgetItem* cell = table->item(row, 1);
    lines.append({{"account_id", account->count() ? account->currentData() : QVariant()},
                  {"description", cell ? cell->text().trimmed() : QString()},
                  {"debit", debit->value()},
                  {"credit", credit->value()}});
  }
  // The date is the user's only with date.edit, whatever the field shows:
  // otherwise a new entry is dated now and an edited one keeps its date.
  const QString date = _may_edit_date() ? date_edit->date().toString(QStringLiteral("yyyy-MM-dd")) : QString();
  try {
    if (entry) {
      journal_service->update_journal_entry(to_int(user.value(QStringLiteral("id")), 0),
                                            to_int(entry->value(QStringLiteral("id")), 0), desc_edit->text(),
                                            lines, date);
    } else {
      const Record said{{QStringLiteral("description"), desc_edit->text()}, {QStringLiteral("date"), date}};
      const Record stored = keyed_save.save(said, lines, [&](const Record& keyed, const Records& items) {
        return journal_service->create_journal_entry(to_int(user.value(QStringLiteral("id")), 0), desc_edit->text(),
                                                     items, date, document_key(keyed));
      });
      // The number as stored, also for an entry stored by an earlier try.
      const std::optional<Record> saved = journal_service->get_entry(stored_whole(stored.value(QStringLiteral("id"))));
      prompter().information(this, tr_text(QStringLiteral("message.saved")),
                             tr_text(QStringLiteral("journal.saved"),
                                     {{QStringLiteral("number"),
                                       saved ? saved->value(QStringLiteral("entry_no")) : QVariant()}}));
    }
  } catch (const std::exception& error) {
    // The form and its key stay: saving again finishes an unconfirmed save.
    keyed_save.tell_failure(this, translator, error, QStringLiteral("common.warning"),
                            translator.refusal(error_text(error)));
    return;
  }
  accept();
}

void JournalEntryDialog::reject() {
  if (keyed_save.may_leave(this, translator)) QDialog::reject();
}

// ---------------------------------------------------------------- page

JournalsPage::JournalsPage(std::shared_ptr<JournalService> journal_service, const QVariantMap& user, QWidget* parent)
    : QWidget(parent), journal_service(std::move(journal_service)), user(user), translator(screen_translator()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
}

QString JournalsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void JournalsPage::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  auto* title = page_title(tr_text(QStringLiteral("journal.title")));
  header->addWidget(title);
  header->addStretch(1);
  const auto action = [this, header](const QString& text, QStyle::StandardPixmap icon, const char* name,
                                     void (JournalsPage::*handler)()) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(style()->standardIcon(icon));
    connect(button, &QPushButton::clicked, this, handler);
    header->addWidget(button);
  };
  action(tr_text(QStringLiteral("journal.new")), QStyle::SP_FileDialogNewFolder, "posFinishButton",
         &JournalsPage::_open_add_dialog);
  action(QStringLiteral("تعديل القيد"), QStyle::SP_DialogSaveButton, "posSecondaryButton", &JournalsPage::_edit_selected);
  action(QStringLiteral("عرض التفاصيل"), QStyle::SP_FileDialogContentsView, "posSecondaryButton",
         &JournalsPage::_view_selected);
  action(QStringLiteral("حذف القيد"), QStyle::SP_DialogCancelButton, "posDangerButton", &JournalsPage::_delete_selected);
  layout->addLayout(header);

  table = new QTableWidget(0, 8);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("journal.entry_no")),
                                    tr_text(QStringLiteral("cashier.date")), tr_text(QStringLiteral("journal.description")),
                                    tr_text(QStringLiteral("journal.reference")), QStringLiteral("البنود"),
                                    tr_text(QStringLiteral("journal.debit")), tr_text(QStringLiteral("journal.credit"))});
  table->setColumnHidden(0, true);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  connect(table, &QTableWidget::cellDoubleClicked, this, [this] { _open_current_entry(); });
  layout->addWidget(table, 1);
  refresh();
}

bool JournalsPage::_is_manual(const Record& entry) {
  const QString type = plain_text(entry.value(QStringLiteral("reference_type"))).trimmed().toLower();
  return type.isEmpty() || type == QLatin1String("manual");
}

QString JournalsPage::_format_reference(const Record& entry) {
  const QString type = plain_text(entry.value(QStringLiteral("reference_type"))).trimmed();
  if (type.isEmpty() || type == QLatin1String("manual")) return QStringLiteral("يدوي");
  const qint64 id = to_int(entry.value(QStringLiteral("reference_id")), 0);
  return id != 0 ? type + QStringLiteral(" #") + QString::number(id) : type;
}

void JournalsPage::refresh() {
  const Records entries = journal_service->list_entries();
  table->setRowCount(int(entries.size()));
  for (int row = 0; row < entries.size(); ++row) {
    const Record& e = entries[row];
    set_table_row(table, row,
                  {e.value(QStringLiteral("id")), e.value(QStringLiteral("entry_no")),
                   plain_text(e.value(QStringLiteral("entry_date"))).left(10),
                   translator.journal_note(plain_text(e.value(QStringLiteral("description")))), _format_reference(e),
                   to_int(e.value(QStringLiteral("items_count")), 0),
                   amount_display(e.value(QStringLiteral("total_debit"), 0), money_decimals),
                   amount_display(e.value(QStringLiteral("total_credit"), 0), money_decimals)});
    table->item(row, 0)->setData(Qt::UserRole, to_int(e.value(QStringLiteral("id")), 0));
    table->item(row, 3)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
}

std::optional<Record> JournalsPage::_selected_entry(bool show_warning) {
  const QString warning = tr_text(QStringLiteral("common.warning"));
  const int row = table->currentRow();
  const QTableWidgetItem* id_item = row < 0 ? nullptr : table->item(row, 0);
  if (!id_item) {
    if (show_warning) prompter().warning(this, warning, translator.refusal(QStringLiteral("اختر قيدًا أولاً")));
    return std::nullopt;
  }
  auto entry = journal_service->get_entry(cell_id(id_item));
  if (!entry && show_warning) prompter().warning(this, warning, translator.refusal(QStringLiteral("لم يتم العثور على القيد")));
  return entry;
}

void JournalsPage::_open_add_dialog() {
  JournalEntryDialog dialog(journal_service, translator, user, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) refresh();
}

void JournalsPage::_edit_selected() {
  const auto entry = _selected_entry(true);
  if (!entry) return;
  if (!_is_manual(*entry)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("هذا قيد آلي مرتبط بفاتورة أو سند. يمكن التحكم به من العملية الأصلية فقط.")));
    return;
  }
  JournalEntryDialog dialog(journal_service, translator, user, this, entry);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) refresh();
}

void JournalsPage::_view_selected() {
  const auto entry = _selected_entry(true);
  if (!entry) return;
  JournalEntryDialog dialog(journal_service, translator, user, this, entry, true);
  prompter().exec_dialog(dialog);
}

void JournalsPage::_delete_selected() {
  const QString warning = tr_text(QStringLiteral("common.warning"));
  if (!has_permission(user, QStringLiteral("journals.delete"))) {
    prompter().warning(this, warning, translator.refusal(QStringLiteral("ليست لديك صلاحية حذف القيود اليدوية")));
    return;
  }
  const auto entry = _selected_entry(true);
  if (!entry) return;
  if (!_is_manual(*entry)) {
    prompter().warning(this, warning,
                       translator.refusal(QStringLiteral("لا يمكن حذف قيد آلي. احذف أو عدل العملية الأصلية المرتبطة به.")));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           translator.refusal(QStringLiteral("هل تريد حذف القيد اليدوي المحدد؟"))))
    return;
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.journal_entries"),
               {{QStringLiteral("number"), entry->value(QStringLiteral("entry_no"))}})
           .trimmed(),
       QStringLiteral("message.delete_failed")},
      // The entry and its audit row are deleted and written in one unit of work.
      [&] {
        journal_service->delete_journal_entry(to_int(entry->value(QStringLiteral("id")), 0),
                                              to_int(user.value(QStringLiteral("id")), 0));
      },
      [this](const std::exception& error) { return translator.refusal(error_text(error)); }, [this] { refresh(); });
}

void JournalsPage::_open_current_entry() {
  const auto entry = _selected_entry(false);
  if (!entry) return;
  if (_is_manual(*entry)) {
    _edit_selected();
  } else {
    _view_selected();
  }
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("journals", [](tarnu::MainWindow& w) -> QWidget* {
  return new tarnu::JournalsPage(w.journal_service, w.user);
});
