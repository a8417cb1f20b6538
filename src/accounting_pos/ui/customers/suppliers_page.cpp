#include "accounting_pos/ui/customers/suppliers_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/purchases/purchase_invoices_page.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

using purchase_screens::fmt;

using purchase_screens::text_of;

void set_centred_row(QTableWidget* table, int row, const QStringList& values) {
  for (int c = 0; c < values.size(); ++c) {
    auto* item = new QTableWidgetItem(values[c]);
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, c, item);
  }
}

const QString kPickFirst = QStringLiteral("الرجاء اختيار مورد من الجدول أولاً");
const QString kNoDeleteRight = QStringLiteral("ليست لديك صلاحية حذف الموردين");

}  // namespace

// ---------------------------------------------------------------- page

SuppliersPage::SuppliersPage(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& user,
                             QWidget* parent)
    : QWidget(parent),
      supplier_service(std::move(supplier_service)),
      user(user),
      translator(purchase_screens::app_language()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_suppliers();
}

QString SuppliersPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void SuppliersPage::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);

  QFrame* panel = purchase_screens::action_panel(
      this, tr_text(QStringLiteral("supplier.title")),
      {{tr_text(QStringLiteral("action.add")), QStyle::SP_FileIcon, [this] { _new_supplier(); }},
       {QStringLiteral("تعديل البيانات"), QStyle::SP_FileDialogDetailedView, [this] { _edit_supplier(); }},
       {tr_text(QStringLiteral("action.delete")), QStyle::SP_DialogCancelButton, [this] { _delete_supplier(); }},
       {QStringLiteral("تحديث الجدول"), QStyle::SP_BrowserReload, [this] { _reload_current(); }},
       {QStringLiteral("كشف الحساب"), QStyle::SP_FileDialogDetailedView, [this] { _show_statement(); }}},
      190, QMargins(8, 8, 8, 8), 8, &action_buttons, QStringLiteral("text-align: center; padding-right: 15px;"));
  root->addWidget(panel);

  auto* content = new QWidget();
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(8);
  auto* header = new QFrame();
  header->setObjectName(QStringLiteral("classicGroupFrame"));
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(10, 8, 10, 8);
  auto* title = new QLabel(QStringLiteral("قائمة الموردين بالشركة"));
  title->setObjectName(QStringLiteral("pageTitleClassic"));
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("supplier.search")));
  search_input->setMinimumWidth(search_input->fontMetrics().horizontalAdvance(search_input->placeholderText()) + 40);
  auto* search_button = new QPushButton(tr_text(QStringLiteral("common.search")));
  search_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(search_input, &QLineEdit::returnPressed, this, &SuppliersPage::_load_suppliers);
  connect(search_button, &QPushButton::clicked, this, &SuppliersPage::_load_suppliers);
  bar->addWidget(title);
  bar->addStretch();
  bar->addWidget(search_input);
  bar->addWidget(search_button);
  content_layout->addWidget(header);

  auto* table_panel = new QFrame();
  table_panel->setObjectName(QStringLiteral("classicGroupFrame"));
  auto* table_layout = new QVBoxLayout(table_panel);
  table_layout->setContentsMargins(8, 8, 8, 8);
  suppliers_table = new QTableWidget(0, 5);
  suppliers_table->setObjectName(QStringLiteral("classicDataTable"));
  suppliers_table->setHorizontalHeaderLabels(
      {QStringLiteral("id"), tr_text(QStringLiteral("field.code")), tr_text(QStringLiteral("field.name")),
       tr_text(QStringLiteral("field.phone")), tr_text(QStringLiteral("field.current_balance"))});
  suppliers_table->setColumnHidden(0, true);
  suppliers_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  suppliers_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(suppliers_table, &QTableWidget::itemSelectionChanged, this, &SuppliersPage::_selected_supplier_changed);
  connect(suppliers_table, &QTableWidget::itemDoubleClicked, this, [this] { _edit_supplier(); });
  table_layout->addWidget(suppliers_table);
  content_layout->addWidget(table_panel, 1);
  root->addWidget(content, 1);
}

void SuppliersPage::_load_suppliers() {
  const Records rows = supplier_service->list_suppliers(search_input->text());
  suppliers_table->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < rows.size(); ++row) {
    const Record& s = rows[row];
    set_centred_row(suppliers_table, row,
                    {text_of(s.value(QStringLiteral("id"))), text_of(s.value(QStringLiteral("code"))),
                     text_of(s.value(QStringLiteral("name"))),
                     customer_views::left_to_right(text_of(s.value(QStringLiteral("phone")))),
                     customer_views::left_to_right(fmt(s.value(QStringLiteral("balance"), 0)))});
  }
  if (rows.isEmpty()) {
    current_supplier_id.reset();
    return;
  }
  suppliers_table->setCurrentCell(0, 1);
  current_supplier_id = suppliers_table->item(0, 0)->text().toLongLong();
}

void SuppliersPage::_selected_supplier_changed() {
  const int row = suppliers_table->currentRow();
  const QTableWidgetItem* item = row < 0 ? nullptr : suppliers_table->item(row, 0);
  if (!item) {
    current_supplier_id.reset();
    return;
  }
  current_supplier_id = item->text().toLongLong();
}

void SuppliersPage::_new_supplier() {
  SupplierDialog dialog(supplier_service, supplier_service->new_supplier_template(), user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_suppliers();
}

void SuppliersPage::_edit_supplier() {
  if (!current_supplier_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), kPickFirst);
    return;
  }
  SupplierDialog dialog(supplier_service, supplier_service->load_supplier(*current_supplier_id), user, translator, this);
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_suppliers();
}

void SuppliersPage::_reload_current() {
  search_input->clear();
  _load_suppliers();
}

void SuppliersPage::_delete_supplier() {
  if (!has_permission(user, QStringLiteral("suppliers.delete"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), kNoDeleteRight);
    return;
  }
  if (!current_supplier_id) return;
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("supplier.delete_confirm"))))
    return;
  try {
    // The deletion and its audit row are one unit of work.
    supplier_service->delete_supplier(*current_supplier_id, user);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("message.delete_failed")), customer_views::error_text(error));
    return;
  }
  _load_suppliers();
}

void SuppliersPage::_show_statement() {
  if (!current_supplier_id) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), kPickFirst);
    return;
  }
  const Record supplier = supplier_service->load_supplier(*current_supplier_id);
  SupplierStatementDialog dialog(text_of(supplier.value(QStringLiteral("name"))),
                                 supplier.value(QStringLiteral("transactions")).toList(), translator, this);
  prompter().exec_dialog(dialog);
}

// ---------------------------------------------------------------- form

SupplierDialog::SupplierDialog(std::shared_ptr<SupplierService> supplier_service, const QVariantMap& supplier_data,
                               const QVariantMap& user, const Translator& translator, QWidget* parent)
    : QDialog(parent),
      supplier_service(std::move(supplier_service)),
      supplier_data(supplier_data),
      user(user),
      translator(translator),
      current_supplier_id(supplier_data.value(QStringLiteral("id"))) {
  setWindowTitle(tr_text(QStringLiteral("supplier.title")));
  setLayoutDirection(translator.direction());
  _build_ui();
  _populate_data();
}

QString SupplierDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QLabel* SupplierDialog::_field_label(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(QStringLiteral("fieldLabel"));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLineEdit* SupplierDialog::_input(const QString& value) {
  auto* input = new QLineEdit(value, this);
  input->setObjectName(QStringLiteral("compactInput"));
  return input;
}

void SupplierDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 20, 20, 20);
  root->setSpacing(16);
  heading = new QLabel(loose::is_falsy(current_supplier_id) ? QStringLiteral("إضافة مورد جديد")
                                                            : tr_text(QStringLiteral("supplier.title")),
                       this);
  heading->setObjectName(QStringLiteral("pageTitleClassic"));
  heading->setAlignment(Qt::AlignCenter);
  root->addWidget(heading);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  root->addWidget(line);

  code_input = _input();
  code_input->setReadOnly(true);
  code_input->setStyleSheet(QStringLiteral("background-color: #f8f9fa; color: #6c757d; font-weight: bold;"));
  name_input = _input();
  phone_input = _input();
  tax_number_input = _input();
  opening_balance_input = _input(QStringLiteral("0.000"));
  credit_limit_input = _input(QStringLiteral("0.000"));
  balance_label = new QLabel(QStringLiteral("0.000"), this);
  balance_label->setObjectName(QStringLiteral("summaryValueLabel"));
  balance_label->setAlignment(Qt::AlignCenter);
  is_active_check = new QCheckBox(tr_text(QStringLiteral("field.active")), this);
  is_active_check->setObjectName(QStringLiteral("classicCheck"));
  is_active_check->setChecked(true);

  auto* fields = new QHBoxLayout();
  fields->setSpacing(20);
  auto column = [this](const QList<QPair<QString, QWidget*>>& rows) {
    auto* form = new QFormLayout();
    form->setSpacing(12);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (const auto& [label, field] : rows) form->addRow(_field_label(label), field);
    return form;
  };
  fields->addLayout(column({{tr_text(QStringLiteral("supplier.code")), code_input},
                            {tr_text(QStringLiteral("supplier.name")), name_input},
                            {tr_text(QStringLiteral("field.phone")), phone_input},
                            {tr_text(QStringLiteral("field.tax_number")), tax_number_input}}));
  fields->addLayout(column({{tr_text(QStringLiteral("field.opening_balance")), opening_balance_input},
                            {tr_text(QStringLiteral("field.credit_limit")), credit_limit_input},
                            {tr_text(QStringLiteral("field.current_balance")), balance_label},
                            {QStringLiteral(" "), is_active_check}}));
  root->addLayout(fields);

  address_input = new QTextEdit(this);
  notes_input = new QTextEdit(this);
  for (QTextEdit* edit : {address_input, notes_input}) {
    edit->setObjectName(QStringLiteral("compactTextEdit"));
    edit->setFixedHeight(50);
  }
  auto* texts = new QFormLayout();
  texts->setSpacing(12);
  texts->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  texts->addRow(_field_label(tr_text(QStringLiteral("field.address"))), address_input);
  texts->addRow(_field_label(tr_text(QStringLiteral("field.notes"))), notes_input);
  root->addLayout(texts);
  root->addStretch();

  save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("حفظ البيانات"), this);
  save_button->setObjectName(QStringLiteral("posFinishButton"));
  close_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                 tr_text(QStringLiteral("common.close")), this);
  close_button->setObjectName(QStringLiteral("posDangerButton"));
  for (QPushButton* b : {save_button, close_button}) b->setCursor(Qt::PointingHandCursor);
  connect(save_button, &QPushButton::clicked, this, &SupplierDialog::_save_supplier);
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch();
  buttons->addWidget(save_button);
  buttons->addWidget(close_button);
  root->addLayout(buttons);
}

void SupplierDialog::_populate_data() {
  const QVariantMap& s = supplier_data;
  code_input->setText(text_of(s.value(QStringLiteral("code"))));
  name_input->setText(text_of(s.value(QStringLiteral("name"))));
  phone_input->setText(text_of(s.value(QStringLiteral("phone"))));
  tax_number_input->setText(text_of(s.value(QStringLiteral("tax_number"))));
  address_input->setPlainText(text_of(s.value(QStringLiteral("address"))));
  opening_balance_input->setText(fmt(s.value(QStringLiteral("opening_balance"), 0)));
  credit_limit_input->setText(fmt(s.value(QStringLiteral("credit_limit"), 0)));
  balance_label->setText(fmt(s.value(QStringLiteral("balance"), 0)));
  is_active_check->setChecked(!s.contains(QStringLiteral("is_active")) ||
                              !loose::is_falsy(s.value(QStringLiteral("is_active"))));
  notes_input->setPlainText(text_of(s.value(QStringLiteral("notes"))));
}

QVariantMap SupplierDialog::_collect_supplier() const {
  return {
      {QStringLiteral("id"), current_supplier_id},
      {QStringLiteral("code"), code_input->text()},
      {QStringLiteral("name"), name_input->text()},
      {QStringLiteral("phone"), phone_input->text()},
      {QStringLiteral("tax_number"), tax_number_input->text()},
      {QStringLiteral("address"), address_input->toPlainText()},
      {QStringLiteral("opening_balance"), purchase_screens::to_float(opening_balance_input->text())},
      {QStringLiteral("credit_limit"), purchase_screens::to_float(credit_limit_input->text())},
      {QStringLiteral("is_active"), is_active_check->isChecked()},
      {QStringLiteral("notes"), notes_input->toPlainText()},
  };
}

void SupplierDialog::_save_supplier() {
  try {
    QVariantMap supplier = _collect_supplier();
    supplier_service->save_supplier(supplier);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), customer_views::error_text(error));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("supplier.saved")));
  accept();
}

// ---------------------------------------------------------------- statement

SupplierStatementDialog::SupplierStatementDialog(const QString& supplier_name, const QVariantList& transactions,
                                                 const Translator& translator, QWidget* parent)
    : QDialog(parent), translator(translator) {
  setWindowTitle(QStringLiteral("كشف حساب المورد \u2014 ") + supplier_name);
  resize(800, 500);
  setLayoutDirection(translator.direction());
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(15, 15, 15, 15);
  root->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("كشف الحساب للمورد: ") + supplier_name);
  title->setObjectName(QStringLiteral("pageTitleClassic"));
  title->setAlignment(Qt::AlignCenter);
  root->addWidget(title);
  table = new QTableWidget(static_cast<int>(transactions.size()), 6);
  table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers;
  for (const char* key : {"sales.date", "field.type", "field.reference", "field.debit", "field.credit", "field.notes"})
    headers << tr_text(QString::fromLatin1(key));
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  for (int row = 0; row < transactions.size(); ++row) {
    const QVariantMap t = transactions[row].toMap();
    const QVariant reference_id = t.value(QStringLiteral("reference_id"));
    set_centred_row(table, row,
                    {text_of(t.value(QStringLiteral("transaction_date"))),
                     text_of(t.value(QStringLiteral("transaction_type"))),
                     text_of(t.value(QStringLiteral("reference_type"))) + QStringLiteral(" #") +
                         (loose::is_falsy(reference_id) ? QString() : text_of(reference_id)),
                     fmt(t.value(QStringLiteral("debit"), 0)), fmt(t.value(QStringLiteral("credit"), 0)),
                     text_of(t.value(QStringLiteral("notes")))});
  }
  root->addWidget(table, 1);
  auto* close = new QPushButton(tr_text(QStringLiteral("common.close")));
  close->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  root->addWidget(close, 0, Qt::AlignCenter);
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("suppliers", [](tarnu::MainWindow& w) -> QWidget* {
  if (!w.supplier_service) return nullptr;
  return new tarnu::SuppliersPage(w.supplier_service, w.user);
})
