#include "accounting_pos/ui/sales/sales_invoices_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

const char* const SALE_TAMPER_TITLE = "sales.tamper_title";

QString sale_tamper_text() {
  return QStringLiteral("⚠️ تم اكتشاف تلاعب في بيانات هذه الفاتورة داخل قاعدة البيانات!\n\n"
                        "لأسباب أمنية، تم حظر عرض أو طباعة أو إلغاء الفاتورة.");
}

QString shown_error(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

void run_logged(const char* action, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    get_logger(QStringLiteral("accounting_pos.ui.sales_pages"))
        .exception(QStringLiteral("خطأ غير متوقع في النظام: ") + QString::fromUtf8(action), error);
  }
}

std::optional<double> decimal_number(const QVariant& value) {
  if (is_numeric_variant(value)) {
    const double number = stored_number(value);
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
  }
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
  const QString text = value.toString().trimmed();
  if (!decimal.match(text).hasMatch()) return std::nullopt;
  return written_number(text);
}

namespace {

const QString kCancelled = QStringLiteral("cancelled");
const QString kTampered = QStringLiteral("tampered");

QString text_or_empty(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : loose::text_form(value);
}

// The status a register row reads, which its status choice also lists:
// altered, cancelled, then what its returns left (partly or wholly
// returned), else completed.
QString status_word(const Record& row) {
  const QString stored = text_or_empty(row.value(QStringLiteral("status")));
  if (stored == kTampered || stored == kCancelled) return stored;
  const QString return_state = text_or_empty(row.value(QStringLiteral("return_state")));
  if (!return_state.isEmpty()) return return_state;
  return stored == QLatin1String("returned") ? stored : QStringLiteral("completed");
}

}  // namespace

SalesInvoicesPage::SalesInvoicesPage(std::shared_ptr<SalesService> sales_service,
                                     std::shared_ptr<SettingsService> settings_service,
                                     const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      sales_service(std::move(sales_service)),
      settings_service(std::move(settings_service)),
      user(user) {
  settings = this->settings_service->get_store_settings();
  money_decimals = currency_decimals(this->settings_service->get_system_settings());
  translator = Translator(device_language(*this->settings_service));
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_invoices();
}

void SalesInvoicesPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* header = group_frame(this);
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(8, 8, 8, 8);
  header_layout->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("sales.title")));
  title->setAlignment(Qt::AlignCenter);
  header_layout->addWidget(title);

  auto* filters = new QHBoxLayout();
  filters->setSpacing(8);
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("sales.search_placeholder")));
  connect(search_input, &QLineEdit::returnPressed, this, [this] { run_logged("load", [this] { _load_invoices(); }); });

  payment_filter = new QComboBox();
  payment_filter->setObjectName(QStringLiteral("compactInput"));
  for (const auto& [key, data] : QList<QPair<QString, QString>>{{"sales.all_payments", ""},
                                                                {"payment.cash", PAYMENT_CASH},
                                                                {"payment.card", PAYMENT_CARD},
                                                                {"payment.credit", PAYMENT_CREDIT},
                                                                {"payment.mixed", PAYMENT_MIXED}})
    payment_filter->addItem(tr_text(key), data);
  connect(payment_filter, &QComboBox::currentIndexChanged, this,
          [this] { run_logged("load", [this] { _load_invoices(); }); });

  status_filter = new QComboBox();
  status_filter->setObjectName(QStringLiteral("compactInput"));
  for (const auto& [key, data] : QList<QPair<QString, QString>>{{"sales.all_statuses", ""},
                                                                {"sales.completed", "completed"},
                                                                {"sales.partly_returned", "partly_returned"},
                                                                {"sales.returned", "returned"},
                                                                {"sales.cancelled", "cancelled"}})
    status_filter->addItem(tr_text(key), data);
  connect(status_filter, &QComboBox::currentIndexChanged, this,
          [this] { run_logged("load", [this] { _load_invoices(); }); });

  auto* search_button = new QPushButton(tr_text(QStringLiteral("common.search")));
  search_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(search_button, &QPushButton::clicked, this, [this] { run_logged("load", [this] { _load_invoices(); }); });
  auto* refresh_button = new QPushButton(tr_text(QStringLiteral("common.refresh")));
  refresh_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(refresh_button, &QPushButton::clicked, this, [this] { run_logged("refresh", [this] { _refresh(); }); });

  filters->addWidget(status_filter);
  filters->addWidget(payment_filter);
  filters->addWidget(search_input, 1);
  filters->addWidget(search_button);
  filters->addWidget(refresh_button);
  header_layout->addLayout(filters);
  einvoice_waiting_note = new QLabel();
  einvoice_waiting_note->setObjectName(QStringLiteral("einvoiceWaitingNote"));
  einvoice_waiting_note->setWordWrap(true);
  einvoice_waiting_note->setStyleSheet(QStringLiteral("color: #8a1f1f; font-weight: bold;"));
  einvoice_waiting_note->hide();
  header_layout->addWidget(einvoice_waiting_note);
  root->addWidget(header);

  const bool is_admin = _is_admin_user();
  QStringList headers{QStringLiteral("id")};
  // The paper's figures, then what the returns took and what is left.
  for (const char* key : {"pos.invoice_no", "sales.date", "sales.status", "sales.payment_method", "pos.quantity_total",
                          "pos.subtotal", "pos.discount", "pos.tax", "pos.col_total", "sales.returned_amount",
                          "sales.total_after_returns", "pos.paid", "pos.remaining", "sales.warehouse", "customer.title"})
    headers << tr_text(QString::fromLatin1(key));
  if (is_admin) headers << tr_text(QStringLiteral("sales.cancelled_by")) << tr_text(QStringLiteral("sales.cancelled_at"));
  invoices_table = new QTableWidget(0, int(headers.size()), this);
  invoices_table->setObjectName(QStringLiteral("classicDataTable"));
  invoices_table->setHorizontalHeaderLabels(headers);
  invoices_table->setColumnHidden(0, true);
  // Sixteen equal columns cannot hold a date or a long customer name at
  // 1366 pixels: each column takes its content's width, and a scroll bar
  // appears when they do not all fit.
  invoices_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  invoices_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(invoices_table, &QTableWidget::itemSelectionChanged, this, &SalesInvoicesPage::_selected_invoice_changed);
  root->addWidget(invoices_table, 1);

  auto* totals = group_frame(this);
  auto* totals_layout = new QHBoxLayout(totals);
  totals_layout->setContentsMargins(8, 6, 8, 6);
  totals_layout->setSpacing(8);
  summary_subtotal = _bottom_total(tr_text(QStringLiteral("pos.subtotal")));
  summary_discount = _bottom_total(tr_text(QStringLiteral("pos.discount")));
  summary_tax = _bottom_total(tr_text(QStringLiteral("pos.tax")));
  summary_total = _bottom_total(tr_text(QStringLiteral("pos.col_total")));
  summary_returned = _bottom_total(tr_text(QStringLiteral("sales.returned_amount")));
  summary_after_returns = _bottom_total(tr_text(QStringLiteral("sales.total_after_returns")));
  summary_paid = _bottom_total(tr_text(QStringLiteral("pos.paid")));
  summary_remaining = _bottom_total(tr_text(QStringLiteral("pos.remaining")));
  for (TotalFrame* frame : {summary_subtotal, summary_discount, summary_tax, summary_total, summary_returned,
                            summary_after_returns, summary_paid, summary_remaining})
    totals_layout->addWidget(frame);
  root->addWidget(totals);

  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("classicStatusBar"));
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(8, 4, 8, 4);
  bar_layout->setSpacing(6);
  const auto button = [this](const char* key, QStyle::StandardPixmap icon, const char* action, void (SalesInvoicesPage::*slot)()) {
    auto* b = new QPushButton(style()->standardIcon(icon), tr_text(QString::fromLatin1(key)), this);
    b->setObjectName(QStringLiteral("inlineActionButton"));
    connect(b, &QPushButton::clicked, this, [this, action, slot] { run_logged(action, [this, slot] { (this->*slot)(); }); });
    return b;
  };
  auto* show_all = button("sales.show_all", QStyle::SP_DialogResetButton, "refresh", &SalesInvoicesPage::_refresh);
  auto* details = button("sales.open_details", QStyle::SP_FileDialogInfoView, "details",
                         &SalesInvoicesPage::_show_invoice_details);
  auto* cancel = button("sales.delete_invoice", QStyle::SP_DialogCancelButton, "cancel",
                        &SalesInvoicesPage::_delete_selected_invoice);
  cancel->setVisible(_is_admin_user());
  print_size_combo = new QComboBox(this);
  print_size_combo->setObjectName(QStringLiteral("compactInput"));
  print_size_combo->addItems(INVOICE_PRINT_SIZES());
  const QString stored_size = loose::text_form(
      settings_service->get_system_settings().value(QStringLiteral("invoice_print_size"), QStringLiteral("80mm")));
  print_size_combo->setCurrentIndex(std::max<int>(int(INVOICE_PRINT_SIZES().indexOf(stored_size)), 0));
  auto* preview = button("sales.preview_invoice", QStyle::SP_FileDialogContentsView, "preview",
                         &SalesInvoicesPage::_preview_invoice);
  auto* print = button("sales.print_invoice", QStyle::SP_FileDialogDetailedView, "print", &SalesInvoicesPage::_print_invoice);
  auto* close = button("common.close", QStyle::SP_DialogCloseButton, "close", &SalesInvoicesPage::_close_page);
  bar_layout->addWidget(show_all);
  bar_layout->addStretch();
  for (QWidget* widget : QList<QWidget*>{details, cancel, print_size_combo, preview, print, close})
    bar_layout->addWidget(widget);
  root->addWidget(bar);
}

// ---------------------------------------------------------------- register

void SalesInvoicesPage::_load_invoices() {
  QVariant warehouse = user.value(QStringLiteral("default_warehouse_id"));
  if (loose::is_falsy(warehouse)) warehouse = 1;
  const Records rows = sales_service->list_invoices(search_input->text(), to_int(warehouse, 1));
  const QString payment = payment_filter->currentData().toString();
  const QString status = status_filter->currentData().toString();
  Records kept;
  for (const Record& row : rows) {
    if (!payment.isEmpty() && text_or_empty(row.value(QStringLiteral("payment_method"))) != payment) continue;
    if (!status.isEmpty() && status_word(row) != status) continue;
    kept.append(row);
  }

  const bool is_admin = _is_admin_user();
  const std::optional<qint64> chosen = current_invoice_id;
  {
    const QSignalBlocker blocker(invoices_table);
    invoices_table->clearSelection();
    invoices_table->setRowCount(int(kept.size()));
  }
  // Every row shown counts, cancelled and altered ones too, so that each
  // total is the sum of its column (a cancelled sale brings its figures as
  // its cancellation left them: nothing paid, nothing remaining).
  const QStringList summed{"subtotal", "discount", "tax", "total", "returned", "total_after_returns", "paid", "remaining"};
  CompensatedSum sums[8];
  int chosen_row = kept.isEmpty() ? -1 : 0;
  for (int row = 0; row < kept.size(); ++row) {
    const Record& invoice = kept[row];
    const QString stored_status = text_or_empty(invoice.value(QStringLiteral("status")));
    QString status_text = tr_text(QStringLiteral("sales.") + status_word(invoice));
    for (int i = 0; i < summed.size(); ++i) sums[i].add(_to_float(invoice.value(summed[i])));
    // The authority refused the e-invoice on its content: said in the row,
    // with the authority's reasons on the status cell.
    const QString einvoice = text_or_empty(invoice.value(QStringLiteral("einvoice_status")));
    const bool refused = einvoice == QLatin1String("FAILED");
    // Held back before signing: said in the row, with the reason.
    const bool not_sent = einvoice == NOT_SENT_STATUS;
    if (refused) status_text += QStringLiteral(" — ") + tr_text(QStringLiteral("sales.einvoice_refused"));
    if (not_sent) status_text += QStringLiteral(" — ") + tr_text(QStringLiteral("sales.einvoice_not_sent"));
    QVariantList values{invoice.value(QStringLiteral("id")),
                        invoice.value(QStringLiteral("invoice_no")),
                        invoice.value(QStringLiteral("invoice_date")),
                        status_text,
                        translator.payment_word(text_or_empty(invoice.value(QStringLiteral("payment_method")))),
                        _qty(invoice.value(QStringLiteral("items_count"), 0)),
                        _money(invoice.value(QStringLiteral("subtotal"), 0)),
                        _money(invoice.value(QStringLiteral("discount"), 0)),
                        _money(invoice.value(QStringLiteral("tax"), 0)),
                        _money(invoice.value(QStringLiteral("total"))),
                        _money(invoice.value(QStringLiteral("returned"), 0)),
                        _money(invoice.value(QStringLiteral("total_after_returns"), 0)),
                        _money(invoice.value(QStringLiteral("paid"))),
                        _money(invoice.value(QStringLiteral("remaining"))),
                        translator.seeded_name(text_or_empty(invoice.value(QStringLiteral("warehouse_name")))),
                        translator.seeded_name(text_or_empty(invoice.value(QStringLiteral("customer_name"))))};
    if (is_admin) {
      const bool cancelled = stored_status == kCancelled;
      values << (cancelled ? text_or_empty(invoice.value(QStringLiteral("cancelled_by_name"))) : QString())
             << (cancelled ? utc_text_to_local(text_or_empty(invoice.value(QStringLiteral("cancelled_at")))) : QString());
    }
    {
      const QSignalBlocker blocker(invoices_table);
      _set_row(invoices_table, row, values);
      if (refused || not_sent) {
        QTableWidgetItem* cell = invoices_table->item(row, 3);
        cell->setForeground(QColor(0x8a, 0x1f, 0x1f));
        const QString answer = text_or_empty(invoice.value(QStringLiteral("einvoice_response")));
        // The reasons as the authority gave them (or why it was held back),
        // the same text the box after the sale gives.
        const QString reason = submission_answer_reason(answer);
        cell->setToolTip(not_sent ? einvoice_kept_reason_text(translator, reason) : translator.einvoice_reason(reason));
      }
    }
    if (chosen && to_int(invoice.value(QStringLiteral("id"))) == *chosen) chosen_row = row;
  }
  _show_einvoice_waiting();
  const QList<TotalFrame*> frames{summary_subtotal,      summary_discount, summary_tax,      summary_total,
                                  summary_returned,      summary_after_returns, summary_paid, summary_remaining};
  for (int i = 0; i < frames.size(); ++i) _set_bottom_total(frames[i], sums[i].value());

  // The actions always name a listed sale: the one chosen before when it is
  // still listed, else the newest, else none.
  if (chosen_row >= 0) {
    invoices_table->selectRow(chosen_row);
  } else {
    invoices_table->clearSelection();
  }
  _selected_invoice_changed();
}

void SalesInvoicesPage::_show_einvoice_waiting() {
  const QString text = einvoice_waiting_text(translator);
  einvoice_waiting_note->setText(text);
  einvoice_waiting_note->setVisible(!text.isEmpty());
}

void SalesInvoicesPage::_selected_invoice_changed() {
  const QList<QTableWidgetItem*> selected = invoices_table->selectedItems();
  if (selected.isEmpty()) {
    current_invoice_id.reset();
    return;
  }
  const QTableWidgetItem* id_item = invoices_table->item(selected.first()->row(), 0);
  if (!id_item) return;
  // A row without an id names no invoice: nothing stays chosen from before.
  if (const qint64 id = cell_id(id_item)) current_invoice_id = id;
  else current_invoice_id.reset();
}

void SalesInvoicesPage::_refresh() {
  search_input->clear();
  payment_filter->setCurrentIndex(0);
  status_filter->setCurrentIndex(0);
  _load_invoices();
}

// ---------------------------------------------------------------- details

void SalesInvoicesPage::_show_invoice_details() {
  const auto invoice = _get_invoice_data();
  if (!invoice) return;
  QDialog dialog(this);
  dialog.setWindowTitle(tr_text(QStringLiteral("sales.open_details")));
  dialog.setLayoutDirection(translator.direction());
  dialog.resize(820, 520);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* title = new QLabel(tr_text(QStringLiteral("pos.invoice_no")) + QStringLiteral(": ") +
                           text_or_empty(invoice->value(QStringLiteral("invoice_no"))));
  title->setObjectName(QStringLiteral("pageTitleClassic"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);

  // Paid and remaining as the list shows them: what is left after the
  // sale's returns (the stored sale keeps what was signed).
  Record left = *invoice;
  const Record returns = sales_service->get_returns_for_invoice(to_int(invoice->value(QStringLiteral("id"))));
  for (const char* key : {"returns_count", "returned_total", "returned_tax", "refunded"})
    left.insert(QString::fromLatin1(key), returns.value(QString::fromLatin1(key)));
  list_after_returns(left, money_decimals, true);
  const bool returned = to_int(returns.value(QStringLiteral("returns_count")), 0) > 0;

  auto* info = group_frame(&dialog);
  auto* grid = new QGridLayout(info);
  QList<QPair<QString, QString>> pairs{
      {"sales.date", text_or_empty(invoice->value(QStringLiteral("invoice_date")))},
      {"sales.payment_method", translator.payment_word(text_or_empty(invoice->value(QStringLiteral("payment_method"))))},
      {"pos.subtotal", _money(invoice->value(QStringLiteral("subtotal"), 0))},
      {"pos.discount", _money(invoice->value(QStringLiteral("discount"), 0))},
      {"pos.tax", _money(invoice->value(QStringLiteral("tax"), 0))},
      {"pos.col_total", _money(invoice->value(QStringLiteral("total"), 0))},
      {"pos.paid", _money(left.value(QStringLiteral("paid"), 0))},
      {"pos.remaining", _money(left.value(QStringLiteral("remaining"), 0))},
  };
  // The paper's figures stay; the returns are named beside them.
  if (returned) {
    pairs.append({"sales.returned_amount", _money(returns.value(QStringLiteral("returned_total"), 0))});
    pairs.append({"sales.total_after_returns", _money(left.value(QStringLiteral("total"), 0))});
  }
  if (_is_admin_user() && invoice->value(QStringLiteral("status")).toString() == kCancelled) {
    pairs.append({"sales.cancelled_by", text_or_empty(invoice->value(QStringLiteral("cancelled_by_name")))});
    pairs.append({"sales.cancelled_at", utc_text_to_local(text_or_empty(invoice->value(QStringLiteral("cancelled_at"))))});
  }
  for (int i = 0; i < pairs.size(); ++i) {
    grid->addWidget(_field_label(tr_text(pairs[i].first)), i / 4, (i % 4) * 2);
    grid->addWidget(_value_label(pairs[i].second), i / 4, (i % 4) * 2 + 1);
  }
  layout->addWidget(info);

  auto* table = new QTableWidget(0, returned ? 6 : 5, &dialog);
  table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers;
  for (const char* key : {"pos.col_item", "pos.quantity", "pos.col_price", "pos.discount", "pos.col_total"})
    headers << tr_text(QString::fromLatin1(key));
  if (returned) headers << tr_text(QStringLiteral("sales.returned_quantity"));
  // What the returns took of each product, spread over its lines in order.
  QHash<qint64, double> taken;
  const QVariantMap returned_items = returns.value(QStringLiteral("items")).toMap();
  for (auto it = returned_items.constBegin(); it != returned_items.constEnd(); ++it)
    taken.insert(stored_whole(it.key()), stored_number(it.value().toMap().value(QStringLiteral("quantity"))));
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  const QVariantList items = invoice->value(QStringLiteral("items")).toList();
  table->setRowCount(int(items.size()));
  for (int row = 0; row < items.size(); ++row) {
    const QVariantMap line = items[row].toMap();
    QVariantList cells{translator.line_product_name(line),
                       _qty(line.value(QStringLiteral("quantity"), 0)), _money(line.value(QStringLiteral("unit_price"), 0)),
                       _money(line.value(QStringLiteral("discount"), 0)), _money(line.value(QStringLiteral("line_total"), 0))};
    if (returned) {
      const qint64 product = to_int(line.value(QStringLiteral("product_id")));
      const double share = std::min(taken.value(product), std::max(_to_float(line.value(QStringLiteral("quantity"))), 0.0));
      taken[product] -= share;
      cells << _qty(share);
    }
    _set_row(table, row, cells);
  }
  layout->addWidget(table, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  auto* close = new QPushButton(tr_text(QStringLiteral("common.close")), &dialog);
  close->setObjectName(QStringLiteral("inlineActionButton"));
  connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  prompter().exec_dialog(dialog);
}

// ---------------------------------------------------------------- cancellation and tamper guard

std::optional<QVariantMap> SalesInvoicesPage::_get_invoice_data() {
  if (!current_invoice_id || *current_invoice_id == 0) {
    prompter().information(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("sales.select_invoice")));
    return std::nullopt;
  }
  const QVariantMap invoice = sales_service->get_invoice(*current_invoice_id);
  if (!invoice.isEmpty() && invoice.value(QStringLiteral("is_tampered")).toBool()) {
    prompter().critical(this, tr_text(QString::fromUtf8(SALE_TAMPER_TITLE)), translator.refusal(sale_tamper_text()));
    return std::nullopt;
  }
  return invoice;
}

void SalesInvoicesPage::_delete_selected_invoice() {
  if (!_is_admin_user()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("sales.delete_failed")));
    return;
  }
  const auto invoice = _get_invoice_data();
  if (!invoice) return;
  if (invoice->value(QStringLiteral("status")).toString() == kCancelled) {
    // Cancelled already (a cancellation whose answer was lost among them): the list shows it so.
    _load_invoices();
    prompter().information(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("sales.cancelled")));
    return;
  }
  const QString number = text_or_empty(invoice->value(QStringLiteral("invoice_no")));
  if (!prompter().question(this, tr_text(QStringLiteral("sales.confirm_delete_title")),
                           tr_text(QStringLiteral("sales.confirm_delete_msg"), {{"invoice_no", number}})))
    return;
  const bool done = change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.cancel"),
       tr_text(QStringLiteral("kept_change.sales_invoices"), {{QStringLiteral("number"), number}}).trimmed(),
       QStringLiteral("sales.delete_failed")},
      [&] {
        sales_service->cancel_sale_invoice(to_int(invoice->value(QStringLiteral("id"))),
                                           to_int(user.value(QStringLiteral("id")), 0));
      },
      [this](const std::exception& error) { return translator.refusal(shown_error(error)); },
      [this] { _load_invoices(); });
  if (done)
    prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("sales.delete_success")));
}

void SalesInvoicesPage::_close_page() { hide(); }

// ---------------------------------------------------------------- preview and print

std::unique_ptr<QPrinter> SalesInvoicesPage::_printer() const { return invoice_printer(print_size_combo->currentText()); }

void SalesInvoicesPage::_render_invoice(QPrinter& printer, const QVariantMap& invoice) {
  render_invoice(printer, invoice, settings, print_size_combo->currentText());
}

void SalesInvoicesPage::_preview_invoice() {
  const auto invoice = _get_invoice_data();
  if (!invoice) return;
  auto printer = _printer();
  QPrintPreviewDialog dialog(printer.get(), this);
  const QVariantMap record = *invoice;
  set_up_invoice_preview(dialog, print_size_combo->currentText(), tr_text(QStringLiteral("sales.preview_title")),
                         translator.direction(), [this, record](QPrinter& target) {
                           run_logged("preview", [&] { _render_invoice(target, record); });
                         });
  prompter().exec_dialog(dialog);
}

void SalesInvoicesPage::_print_invoice() {
  const auto invoice = _get_invoice_data();
  if (!invoice) return;
  auto printer = _printer();
  QPrintDialog dialog(printer.get(), this);
  propose_print_file(dialog, QStringLiteral("invoice.pdf"));
  if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
  // Qt's print dialog puts the chosen printer's default page back (letter
  // for a PDF); the reprint keeps the size picked on the page, as the till's.
  apply_paper_size(*printer, print_size_combo->currentText());
  _render_invoice(*printer, *invoice);
}

// ---------------------------------------------------------------- utilities

QLabel* SalesInvoicesPage::_field_label(const QString& text) const {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

QLabel* SalesInvoicesPage::_value_label(const QString& text) const {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("summaryValueLabel"));
  label->setAlignment(Qt::AlignCenter);
  // The style's minimum width would otherwise cut a date short.
  label->ensurePolished();
  label->setMinimumWidth(std::max(label->minimumWidth(), label->sizeHint().width()));
  return label;
}

TotalFrame* SalesInvoicesPage::_bottom_total(const QString& title) { return make_total_frame(title, money_decimals, this); }

void SalesInvoicesPage::_set_bottom_total(TotalFrame* frame, const QVariant& value) const {
  frame->value_label->setText(_money(value));
}

void SalesInvoicesPage::_set_row(QTableWidget* table, int row, const QVariantList& values) {
  for (int column = 0; column < values.size(); ++column) {
    auto* item = new QTableWidgetItem(text_or_empty(values[column]));
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(row, column, item);
  }
}

QString SalesInvoicesPage::_fmt(const QVariant& value, int decimals) {
  const auto number = decimal_number(value);
  return format_fixed(number ? *number : 0.0, decimals);
}

QString SalesInvoicesPage::_qty(const QVariant& value) { return format_quantity(decimal_number(value).value_or(0.0)); }

double SalesInvoicesPage::_to_float(const QVariant& value) {
  if (loose::is_falsy(value)) return 0.0;
  return decimal_number(value).value_or(0.0);
}

bool SalesInvoicesPage::_is_admin_user() const { return has_permission(user, QStringLiteral("sales.cancel_invoice")); }

QString SalesInvoicesPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("sales_invoices", [](tarnu::MainWindow& w) -> QWidget* {
  if (!w.sales_service || !w.settings_service) return nullptr;
  return new tarnu::SalesInvoicesPage(w.sales_service, w.settings_service, w.user);
})
