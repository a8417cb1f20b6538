/*
 * Builds the page on which a shop watches its customers' loyalty points, edits the rules for
 * earning and redeeming them, and corrects balances by hand. The constructor sets up language,
 * currency and decimals, builds the widgets, fills the rules form, and then loads the tables; each
 * step relies on the one before. Searching, saving rules and adjusting points end in _load_data,
 * which reads the customers first and the points log second. The two tables share _selected_code:
 * picking a customer sets it, and the log query uses it to narrow the history. AdjustPointsDialog
 * collects one manual change, and _adjust_points sends it to the customer service.
 */
#include "accounting_pos/ui/customers/loyalty_page.h"

#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/customers/customer_views.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu {

namespace {
// The selectors after each # match object names given with setObjectName further down, so renaming
// one side alone silently drops the styling. The title rule of loyaltyGroup is written for
// right-to-left text and is rewritten by loyalty_page_style for the other direction.
const char* const kPageStyle =
    "QFrame#loyaltyKpi { background: #ffffff; border: 1px solid #d6ded9; border-radius: 6px; }"
    "QLabel#loyaltyKpiTitle { background: transparent; color: #5b6b62; font-size: 12px; }"
    "QLabel#loyaltyKpiValue { background: transparent; color: #0d6b3f; font-size: 22px; font-weight: 800; }"
    "QGroupBox#loyaltyGroup { background: #f7f9f8; border: 1px solid #d6ded9; border-radius: 6px; margin-top: 14px;"
    " padding: 6px 8px 4px 8px; font-weight: 700; }"
    "QGroupBox#loyaltyGroup::title { subcontrol-origin: margin; subcontrol-position: top right; right: 10px;"
    " padding: 0 6px; color: #15392b; }"
    "QAbstractSpinBox#loyaltyField { background: #ffffff; border: 1px solid #b9c5be;"
    " border-radius: 4px; padding: 2px 8px; min-height: 22px; font-size: 13px; }"
    "QAbstractSpinBox#loyaltyField:disabled { background: #eef1ef; color: #9aa59f; }"
    "QLabel#loyaltyExample { background: #eef7f1; border: 1px solid #c6e3d1; border-radius: 6px; color: #15392b;"
    " padding: 8px 10px; font-size: 12px; }"
    "QLabel#loyaltyUnsaved { background: transparent; color: #b45309; font-size: 12px; font-weight: 700; }"
    "QLabel#loyaltyEmpty { background: #ffffff; border: 1px dashed #c8d2cc; color: #6b7a72; font-size: 13px;"
    " padding: 20px; }"
    "QTableWidget#loyaltyTable { background: #ffffff; alternate-background-color: #f6f9f7; border: 1px solid #cfd8d3;"
    " gridline-color: #e3e9e5; font-size: 12px; selection-background-color: #dff0e6; selection-color: #111111; }"
    // Eight and nine columns share the width: headers keep less side padding.
    "QTableWidget#loyaltyTable QHeaderView { font-size: 12px; }"
    "QTableWidget#loyaltyTable QHeaderView::section { padding: 8px 2px; }";
}  // namespace

QString loyalty_page_style(Qt::LayoutDirection direction) {
  QString sheet = QString::fromUtf8(kPageStyle);
  // The sheet is written for right-to-left, so only left-to-right needs a change: group titles
  // move from the right edge to the left. The replacement searches for the exact text, spaces
  // included; if kPageStyle is reworded there, nothing matches and the titles stay on the right
  // without any error.
  if (direction == Qt::LeftToRight)
    sheet.replace(QStringLiteral("subcontrol-position: top right; right: 10px;"),
                  QStringLiteral("subcontrol-position: top left; left: 10px;"));
  return sheet;
}

namespace {

// Invalid and null variants both become an empty string, so missing record columns can go straight
// into cells and labels.
QString text_or_empty(const QVariant& value) {
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

// The ten rules in the order they are compared and saved.
const QStringList& rule_keys() {
  // Positions matter here: _current_values writes the two check boxes to entries 0 and 1 and its
  // eight number fields to entries 2 to 9. Inserting or moving a key without the same change there
  // would save a figure under another rule's name.
  static const QStringList keys = {
      QStringLiteral("loyalty_enabled"),           QStringLiteral("loyalty_redeem_enabled"),
      QStringLiteral("loyalty_earn_amount"),       QStringLiteral("loyalty_points_per_amount"),
      QStringLiteral("loyalty_min_invoice_total"), QStringLiteral("loyalty_earn_delay_days"),
      QStringLiteral("loyalty_point_value"),       QStringLiteral("loyalty_min_redeem_points"),
      QStringLiteral("loyalty_max_redeem_percent"), QStringLiteral("loyalty_points_expiry_days")};
  return keys;
}

// A rule's value as a number for comparison (booleans as 0/1).
double comparable(const QVariant& value) {
  // Booleans are handled before stored_number so that a check box compares as 1 or 0.
  // _on_settings_changed puts both sides of its comparison through this function.
  if (value.typeId() == QMetaType::Bool) return value.toBool() ? 1.0 : 0.0;
  return stored_number(value);
}

QString grouped_whole(qint64 value) { return format_grouped(static_cast<double>(value), 0); }

}  // namespace

// ---------------------------------------------------------------- frame

LoyaltyPage::LoyaltyPage(std::shared_ptr<CustomerService> customer_service,
                         std::shared_ptr<SettingsService> settings_service, const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      customer_service(std::move(customer_service)),
      settings_service(std::move(settings_service)),
      user(user) {
  // The parameters customer_service and settings_service hide the members of the same name and
  // have already been moved from, so they are empty here. The body has to reach the settings
  // through this->settings_service.
  setObjectName(QStringLiteral("internalPage"));
  const QVariantMap settings = this->settings_service->get_system_settings();
  translator = Translator(device_language(*this->settings_service));
  setLayoutDirection(translator.direction());
  setStyleSheet(loyalty_page_style(translator.direction()));
  // Figures in the number fields use western digits and a decimal point whatever the page language
  // is, and thousands are not separated: 1234.5 shows without a comma. The adjustment dialog takes
  // over the same locale.
  number_locale = QLocale(QLocale::English, QLocale::UnitedStates);
  number_locale.setNumberOptions(QLocale::OmitGroupSeparator);
  // The translator must exist by now because it turns the stored currency text into the one shown.
  // The result is used as field suffix and in the key figures, so it has to be ready before
  // _build_ui; it may be empty, and the places that append it allow for that.
  currency = translator.currency(
      text_or_empty(this->settings_service->get_store_settings().value(QStringLiteral("currency"))).trimmed());
  decimals = decimals_of(settings.contains(QStringLiteral("currency_decimals"))
                             ? settings.value(QStringLiteral("currency_decimals"))
                             : QVariant());
  // The timer is created before _build_ui because _header connects the search box to it. Being
  // single-shot, it loads once after typing pauses for 300 ms instead of querying at each key.
  _search_timer = new QTimer(this);
  _search_timer->setSingleShot(true);
  _search_timer->setInterval(300);
  connect(_search_timer, &QTimer::timeout, this, &LoyaltyPage::_load_data);
  // The order is fixed. _load_settings writes into fields that _build_ui creates, and _load_data
  // values the points with the point_value field, which holds its stored figure only after
  // _load_settings.
  _build_ui();
  _load_settings();
  _load_data();
}

// Falls back to 2 places when the setting is falsy, unreadable or not finite. Other values lose
// their fraction and are held between 0 and 4, so 3.7 gives 3 and 9 gives 4. The finite check
// comes before the cast because converting NaN to int is undefined.
int LoyaltyPage::decimals_of(const QVariant& setting) {
  if (loose::is_falsy(setting)) return 2;
  const auto number = customer_views::strict_number(setting);
  if (!number || !std::isfinite(*number)) return 2;
  return static_cast<int>(std::clamp(std::trunc(*number), 0.0, 4.0));
}

QString LoyaltyPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Formats an amount with the page's currency decimals. A value that does not read as a number is
// shown as zero with those decimals, so a bad record leaves a readable cell rather than an error.
QString LoyaltyPage::_fmt(const QVariant& value) const {
  const auto number = customer_views::strict_number(value);
  if (!number) return format_fixed(0.0, decimals);
  return format_grouped(*number, decimals);
}

// Fills one row with new centred items, which the table then owns. Replacing an item discards the
// old one with its data roles and colours, so callers must set export roles and foregrounds after
// this call. A valid key is stored under Qt::UserRole in column 0, where _selected_customer looks
// for it.
void LoyaltyPage::_set_row(QTableWidget* table, int row, const QVariantList& values, const QVariant& key) {
  for (int column = 0; column < values.size(); ++column) {
    auto* item = new QTableWidgetItem(values[column].isNull() ? QString() : loose::text_form(values[column]));
    item->setTextAlignment(Qt::AlignCenter);
    if (column == 0 && key.isValid()) item->setData(Qt::UserRole, key);
    table->setItem(row, column, item);
  }
}

void LoyaltyPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  root->addWidget(_header());
  root->addLayout(_kpis());
  auto* middle = new QHBoxLayout();
  middle->setSpacing(8);
  // The customers panel has to be built before the transactions panel, whose show-all button
  // connects to customers_table. Stretches of 3 and 2 give the customers about three fifths of the
  // width.
  middle->addWidget(_customers_panel(), 3);
  // The rules form sits in a scroll area so that a low window scrolls it instead of squeezing its
  // fields. The area takes ownership of the panel.
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(_settings_panel());
  middle->addWidget(scroll, 2);
  root->addLayout(middle, 3);
  root->addWidget(_transactions_panel(), 2);
}

QFrame* LoyaltyPage::_header() {
  auto* frame = group_frame();
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(10, 8, 10, 8);
  auto* title = page_title(tr_text(QStringLiteral("loyalty.title")));
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setMinimumWidth(280);
  search_input->setPlaceholderText(tr_text(QStringLiteral("loyalty.search_placeholder")));
  search_input->setClearButtonEnabled(true);
  refresh_button = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), tr_text(QStringLiteral("loyalty.refresh")));
  refresh_button->setObjectName(QStringLiteral("inlineActionButton"));
  export_button =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), tr_text(QStringLiteral("loyalty.export_excel")));
  export_button->setObjectName(QStringLiteral("inlineActionButton"));
  layout->addWidget(title);
  layout->addStretch();
  layout->addWidget(search_input);
  layout->addWidget(refresh_button);
  layout->addWidget(export_button);
  // Each change of the text restarts the running countdown: three keys typed 100 ms apart lead to
  // one load, 300 ms after the third. The overload without arguments is picked so that the timer
  // keeps its own interval. Enter and the refresh button load without waiting.
  connect(search_input, &QLineEdit::textChanged, _search_timer, qOverload<>(&QTimer::start));
  connect(search_input, &QLineEdit::returnPressed, this, &LoyaltyPage::_load_data);
  connect(refresh_button, &QPushButton::clicked, this, &LoyaltyPage::_load_data);
  connect(export_button, &QPushButton::clicked, this, &LoyaltyPage::_export_to_excel);
  return frame;
}

QTableWidget* LoyaltyPage::_table(const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
  table->setObjectName(QStringLiteral("loyaltyTable"));
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Columns share the width; none holds out for more and pushes the last
  // ones out of view.
  table->horizontalHeader()->setMinimumSectionSize(40);
  table->verticalHeader()->setVisible(false);
  table->setAlternatingRowColors(true);
  // Whole rows and one at a time: _selected_customer asks for selected rows and takes the first,
  // which is enough only while no more than one can be picked.
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long names and notes wrap onto a second line instead of being cut.
  table->setWordWrap(true);
  table->setTextElideMode(Qt::ElideNone);
  return table;
}

// Puts a table and a message into one stack, the table at index 0 and the message at index 1. The
// load methods switch by these indexes when their query returns no rows, so the order of the two
// addWidget calls below must hold.
EmptyStateHolder LoyaltyPage::_with_empty_state(QTableWidget* table, const QString& message) {
  EmptyStateHolder result;
  result.holder = new QWidget();
  result.stack = new QStackedLayout(result.holder);
  result.message = new QLabel(message);
  result.message->setObjectName(QStringLiteral("loyaltyEmpty"));
  result.message->setAlignment(Qt::AlignCenter);
  result.message->setWordWrap(true);
  result.stack->addWidget(table);
  result.stack->addWidget(result.message);
  return result;
}

void LoyaltyPage::_load_data() {
  // Customers come first because _load_customers clears _selected_code when the picked customer is
  // no longer listed. The log query that follows then already covers everybody instead of
  // filtering by a customer who is out of view.
  _load_customers();
  _load_transactions();
}

// ---------------------------------------------------------------- key figures and balances

QHBoxLayout* LoyaltyPage::_kpis() {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  // The labels are stored under their translation keys, and _load_customers looks them up by the
  // same literals. A key that differs between the two places would give a null label, which is
  // dereferenced there.
  kpi_labels.clear();
  for (const char* key : {"loyalty.kpi_customers", "loyalty.kpi_points", "loyalty.kpi_value", "loyalty.kpi_redeemed"}) {
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("loyaltyKpi"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(2);
    auto* caption = new QLabel(tr_text(QString::fromLatin1(key)));
    caption->setObjectName(QStringLiteral("loyaltyKpiTitle"));
    auto* value = new QLabel(QStringLiteral("0"));
    value->setObjectName(QStringLiteral("loyaltyKpiValue"));
    layout->addWidget(caption);
    layout->addWidget(value);
    kpi_labels.insert(QString::fromLatin1(key), value);
    row->addWidget(card);
  }
  return row;
}

QFrame* LoyaltyPage::_customers_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* tools = new QHBoxLayout();
  auto* title = page_title(tr_text(QStringLiteral("loyalty.balances_title")));
  adjust_button = new QPushButton(tr_text(QStringLiteral("loyalty.adjust_points")));
  adjust_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(adjust_button, &QPushButton::clicked, this, &LoyaltyPage::_adjust_points);
  tools->addWidget(title);
  tools->addStretch();
  tools->addWidget(adjust_button);
  layout->addLayout(tools);
  QStringList headers;
  for (const char* key : {"loyalty.col_code", "loyalty.col_customer", "loyalty.col_phone", "loyalty.col_branch",
                          "loyalty.col_balance", "loyalty.col_balance_value", "loyalty.col_earned", "loyalty.col_used"})
    headers << tr_text(QString::fromLatin1(key));
  customers_table = _table(headers);
  connect(customers_table, &QTableWidget::itemSelectionChanged, this, &LoyaltyPage::_on_customer_selected);
  // A double click adjusts the customer under the pointer, since its first click has already
  // selected that row.
  connect(customers_table, &QTableWidget::doubleClicked, this, [this](const QModelIndex&) { _adjust_points(); });
  customers_holder = _with_empty_state(customers_table, tr_text(QStringLiteral("loyalty.empty_customers")));
  layout->addWidget(customers_holder.holder, 1);
  return panel;
}

// Reads the customers that match the search, refreshes the four key figures and rebuilds the table
// while keeping the picked customer selected where possible. The rows come from loyalty_summary,
// but the figures come from loyalty_totals, so adding up the visible rows need not give the totals
// shown above them.
void LoyaltyPage::_load_customers() {
  const QString term = search_input->text();
  const Records summary = customer_service->loyalty_summary(term);
  // The figures cover every customer the search matches, not only the
  // listed rows.
  const Record totals = customer_service->loyalty_totals(term);
  QVariantList rows;
  for (const Record& record : summary) {
    // The cash customer is left out of the list, here as in _adjust_points, so it can neither be
    // picked in the table nor offered for a manual change.
    if (to_int(record.value(QStringLiteral("id")), 0) != CASH_CUSTOMER_ID) rows.append(record);
  }
  // The worth of a point is read from the form field as it stands, not from the settings. With
  // 0.01 in the field, a balance of 250 points is shown as 2.50 when the page uses two decimals.
  const double value_of_point = field_value(point_value);
  _customers = rows;
  const qint64 total = to_int(totals.value(QStringLiteral("total_points")), 0);
  kpi_labels.value(QStringLiteral("loyalty.kpi_customers"))
      ->setText(QString::number(to_int(totals.value(QStringLiteral("holders")), 0)));
  kpi_labels.value(QStringLiteral("loyalty.kpi_points"))->setText(grouped_whole(total));
  // The trim removes the space left at the end when no currency is set.
  kpi_labels.value(QStringLiteral("loyalty.kpi_value"))
      ->setText((_fmt(static_cast<double>(total) * value_of_point) + QLatin1Char(' ') + currency).trimmed());
  kpi_labels.value(QStringLiteral("loyalty.kpi_redeemed"))
      ->setText(grouped_whole(to_int(totals.value(QStringLiteral("used_points")), 0)));

  // The customer is remembered by code because row numbers change with each search. An empty code
  // means nobody was picked, and then no row is matched below, not even one whose own code is
  // empty.
  const QString selected = _selected_code;
  bool found = false;
  {
    // With signals live, clearSelection would run _on_customer_selected, which would wipe
    // _selected_code and query the log in the middle of the rebuild. Blocking them lets the
    // selection be dropped and restored quietly; _load_data reads the log afterwards.
    const QSignalBlocker blocker(customers_table);
    customers_table->clearSelection();
    customers_table->setRowCount(static_cast<int>(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
      const QVariantMap r = rows[i].toMap();
      const qint64 balance = customer_views::whole_or_zero(r.value(QStringLiteral("loyalty_points_balance")));
      const QString phone = text_or_empty(r.value(QStringLiteral("phone")));
      _set_row(customers_table, i,
               {text_or_empty(r.value(QStringLiteral("code"))), translator.seeded_name(text_or_empty(r.value(QStringLiteral("name")))),
                customer_views::left_to_right(phone), translator.seeded_name(text_or_empty(r.value(QStringLiteral("warehouse_name")))),
                balance, _fmt(static_cast<double>(balance) * value_of_point),
                customer_views::whole_or_zero(r.value(QStringLiteral("earned_points"))),
                customer_views::whole_or_zero(r.value(QStringLiteral("used_points")))},
               r);
      // The cell shows the phone prepared for left-to-right display, while the plain number is
      // kept beside it under the export role. Columns 2 and 5 here follow the order of the values
      // above, so moving a column means changing these indexes too.
      customers_table->item(i, 2)->setData(EXPORT_TEXT_ROLE, phone);
      customers_table->item(i, 5)->setData(EXPORT_DECIMALS_ROLE, decimals);
      if (!selected.isEmpty() && text_or_empty(r.value(QStringLiteral("code"))) == selected) {
        customers_table->setCurrentCell(i, 0);
        found = true;
      }
    }
    // Without a match no cell may stay current.
    if (!found) customers_table->setCurrentItem(nullptr);
  }
  customers_table->resizeRowsToContents();
  // A repaint of the selection the blocked signals did not announce.
  customers_table->viewport()->update();
  customers_holder.stack->setCurrentIndex(rows.isEmpty() ? 1 : 0);
  // The picked customer has dropped out of the search result, so the log goes back to all
  // customers at its next load.
  if (!selected.isEmpty() && !found) _selected_code.clear();
}

// Returns the whole record that _load_customers stored in column 0 of the selected row, or an
// empty map when nothing is selected. Callers test isEmpty instead of expecting a null. It is the
// record as last loaded, so its balance is as old as the table.
QVariantMap LoyaltyPage::_selected_customer() const {
  const QModelIndexList rows = customers_table->selectionModel()->selectedRows();
  if (rows.isEmpty()) return {};
  const QTableWidgetItem* item = customers_table->item(rows.first().row(), 0);
  return item ? item->data(Qt::UserRole).toMap() : QVariantMap();
}

// ---------------------------------------------------------------- rules form

FigureSpinBox* LoyaltyPage::_number_field(int field_decimals, double minimum, double maximum, const QString& suffix) {
  auto* field = new FigureSpinBox();
  field->setDecimals(field_decimals);
  // A whole-number field cannot hold a fractional minimum, so the bound is rounded up: 0.5 becomes
  // 1. Rounding down to 0 would admit a value below the allowed minimum. The decimals are set
  // first.
  field->set_bounds(field_decimals == 0 ? std::ceil(minimum) : minimum, maximum);
  if (!suffix.isEmpty()) field->setSuffix(suffix);
  field->setObjectName(QStringLiteral("loyaltyField"));
  field->setLocale(number_locale);
  field->setButtonSymbols(FigureSpinBox::NoButtons);
  field->setAlignment(Qt::AlignCenter);
  field->setMinimumWidth(130);
  return field;
}

// A missing field counts as 0.
double LoyaltyPage::field_value(const FigureSpinBox* field) { return field ? field->value() : 0.0; }

void LoyaltyPage::set_field_value(FigureSpinBox* field, double value) {
  if (!field) return;
  // Whole-number fields drop the fraction rather than round, so 2.9 becomes 2. The result is then
  // held within the field's own bounds, which means that a stored figure outside them is shown as
  // the nearest allowed one.
  const double held = field->decimals() == 0 ? std::trunc(value) : value;
  field->setValue(std::clamp(held, field->lowest(), field->highest()));
}

// Places label and field pairs from row start downwards; both groups pass 1 because row 0 holds
// their check box. The grid's widget takes ownership of the fields. Each field is also named after
// its translated label, through name_figure_field.
void LoyaltyPage::_add_rows(QGridLayout* grid, int start, const QList<QPair<QString, QWidget*>>& rows) {
  for (int offset = 0; offset < rows.size(); ++offset) {
    auto* label = new QLabel(tr_text(rows[offset].first));
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setWordWrap(true);
    grid->addWidget(label, start + offset, 0);
    grid->addWidget(rows[offset].second, start + offset, 1);
    name_figure_field(rows[offset].second, label->text());
  }
  grid->setColumnStretch(0, 1);
  grid->setVerticalSpacing(4);
}

QFrame* LoyaltyPage::_settings_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(10, 8, 10, 10);
  layout->setSpacing(6);
  auto* title = page_title(tr_text(QStringLiteral("loyalty.rules_title")));
  layout->addWidget(title);

  const QString money = currency.isEmpty() ? QString() : QStringLiteral(" ") + currency;
  const QString pts = tr_text(QStringLiteral("loyalty.unit_points"));
  const QString days = tr_text(QStringLiteral("loyalty.unit_days"));
  // Each field holds what the settings service takes for its key.
  const auto field = [&](const char* key, const QString& suffix) {
    // The result of number_setting is dereferenced without a test, so each key passed to this
    // helper must be one it knows. Places and lowest value depend on the currency decimals, which
    // is why decimals has to be set before the panel is built.
    const NumberSetting& held = *number_setting(QString::fromLatin1(key));
    return _number_field(held.places_at(decimals), held.lowest_at(decimals), held.highest, suffix);
  };

  loyalty_enabled = new QCheckBox(tr_text(QStringLiteral("loyalty.enable")));
  earn_amount = field("loyalty_earn_amount", money);
  points_per_amount = field("loyalty_points_per_amount", pts);
  min_invoice_total = field("loyalty_min_invoice_total", money);
  earn_delay_days = field("loyalty_earn_delay_days", days);
  auto* earn = new QGroupBox(tr_text(QStringLiteral("loyalty.earn_group")));
  earn->setObjectName(QStringLiteral("loyaltyGroup"));
  auto* earn_form = new QGridLayout(earn);
  earn_form->addWidget(loyalty_enabled, 0, 0, 1, 2);
  _add_rows(earn_form, 1,
            {{QStringLiteral("loyalty.earn_amount_label"), earn_amount},
             {QStringLiteral("loyalty.points_per_amount_label"), points_per_amount},
             {QStringLiteral("loyalty.min_invoice_total_label"), min_invoice_total},
             {QStringLiteral("loyalty.earn_delay_days_label"), earn_delay_days}});
  layout->addWidget(earn);

  redeem_enabled = new QCheckBox(tr_text(QStringLiteral("loyalty.allow_redeem")));
  point_value = field("loyalty_point_value", money);
  min_redeem_points = field("loyalty_min_redeem_points", pts);
  max_redeem_percent = field("loyalty_max_redeem_percent", QStringLiteral(" %"));
  expiry_days = field("loyalty_points_expiry_days", days);
  // At its lowest value the expiry field shows words instead of a number. The preview matches this
  // by mentioning an expiry only above 0.
  expiry_days->set_text_at_lowest(tr_text(QStringLiteral("loyalty.no_expiry")));
  auto* redeem = new QGroupBox(tr_text(QStringLiteral("loyalty.redeem_group")));
  redeem->setObjectName(QStringLiteral("loyaltyGroup"));
  auto* redeem_form = new QGridLayout(redeem);
  redeem_form->addWidget(redeem_enabled, 0, 0, 1, 2);
  _add_rows(redeem_form, 1,
            {{QStringLiteral("loyalty.point_value_label"), point_value},
             {QStringLiteral("loyalty.min_redeem_points_label"), min_redeem_points},
             {QStringLiteral("loyalty.max_redeem_percent_label"), max_redeem_percent},
             {QStringLiteral("loyalty.expiry_days_label"), expiry_days}});
  layout->addWidget(redeem);

  preview_label = new QLabel();
  preview_label->setObjectName(QStringLiteral("loyaltyExample"));
  preview_label->setWordWrap(true);
  layout->addWidget(preview_label);
  layout->addStretch();

  auto* actions = new QHBoxLayout();
  unsaved_label = new QLabel(tr_text(QStringLiteral("loyalty.unsaved")));
  unsaved_label->setObjectName(QStringLiteral("loyaltyUnsaved"));
  unsaved_label->hide();
  save_button = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), tr_text(QStringLiteral("loyalty.save_rules")));
  save_button->setObjectName(QStringLiteral("posFinishButton"));
  connect(save_button, &QPushButton::clicked, this, &LoyaltyPage::_save_settings);
  actions->addWidget(unsaved_label);
  actions->addStretch();
  actions->addWidget(save_button);
  layout->addLayout(actions);

  // The lists let _on_settings_changed enable or disable each group as a whole. They are filled
  // before the signals below are connected, as that slot walks through them.
  earn_fields = {earn_amount, points_per_amount, min_invoice_total, earn_delay_days};
  redeem_fields = {point_value, min_redeem_points, max_redeem_percent, expiry_days};
  for (QCheckBox* box : {loyalty_enabled, redeem_enabled})
    connect(box, &QCheckBox::toggled, this, &LoyaltyPage::_on_settings_changed);
  // Every key counts: a text that reads as no figure is an unsaved change too.
  for (FigureSpinBox* field : earn_fields + redeem_fields)
    connect(field, &FigureSpinBox::text_edited, this, &LoyaltyPage::_on_settings_changed);
  return panel;
}

// Takes a snapshot of the form keyed by rule. It serves three purposes: the baseline after
// loading, the comparison after each edit, and the values sent on saving.
QVariantMap LoyaltyPage::_current_values() const {
  QVariantMap values;
  // The order must equal entries 2 to 9 of rule_keys, because the loop below stores field i under
  // key i + 2: point_value at index 4 goes to entry 6, loyalty_point_value.
  const QList<const FigureSpinBox*> fields = {earn_amount,     points_per_amount, min_invoice_total,
                                                 earn_delay_days, point_value,       min_redeem_points,
                                                 max_redeem_percent, expiry_days};
  values.insert(rule_keys()[0], loyalty_enabled->isChecked());
  values.insert(rule_keys()[1], redeem_enabled->isChecked());
  for (int i = 0; i < fields.size(); ++i) {
    const FigureSpinBox* box = fields[i];
    // Fields without decimals give an integer and the others a double, so a number of days is
    // saved as 30 and not as a fraction.
    const QVariant value = box->decimals() == 0 ? QVariant(box->whole()) : QVariant(box->value());
    values.insert(rule_keys()[i + 2], value);
  }
  return values;
}

void LoyaltyPage::_load_settings() {
  const QVariantMap s = settings_service->get_system_settings();
  // A stored 0 is a rule (0 points per amount stops earning); only a
  // missing or unreadable row falls back to the default.
  const auto number = [&s](const QString& key, double fallback) {
    if (!s.contains(key)) return fallback;
    const auto value = customer_views::strict_number(s.value(key));
    return value && std::isfinite(*value) ? *value : fallback;
  };
  // A switch with no stored row counts as on, so both earning and redeeming start enabled until a
  // setting says otherwise.
  const auto flag = [&s](const QString& key) { return !s.contains(key) || is_truthy(s.value(key)); };
  loyalty_enabled->setChecked(flag(QStringLiteral("loyalty_enabled")));
  redeem_enabled->setChecked(flag(QStringLiteral("loyalty_redeem_enabled")));
  set_field_value(earn_amount, number(QStringLiteral("loyalty_earn_amount"), 1));
  set_field_value(points_per_amount, number(QStringLiteral("loyalty_points_per_amount"), 1));
  set_field_value(min_invoice_total, number(QStringLiteral("loyalty_min_invoice_total"), 0));
  set_field_value(earn_delay_days, number(QStringLiteral("loyalty_earn_delay_days"), 0));
  set_field_value(point_value, number(QStringLiteral("loyalty_point_value"), 0.01));
  set_field_value(min_redeem_points, number(QStringLiteral("loyalty_min_redeem_points"), 100));
  set_field_value(max_redeem_percent, number(QStringLiteral("loyalty_max_redeem_percent"), 50));
  set_field_value(expiry_days, number(QStringLiteral("loyalty_points_expiry_days"), 0));
  // The baseline is read back from the form, not taken from the stored rows. A stored 2.7 days
  // shows as 2 and is also remembered as 2, so merely opening the page does not report an unsaved
  // change. Setting the boxes above may already have run _on_settings_changed against the old
  // baseline, so it is called once more afterwards.
  _saved_values = _current_values();
  _on_settings_changed();
}

// Runs after each edit, load and save to bring the form into line: which fields are enabled,
// whether anything is unsaved, and what the example says. It compares with the baseline, so
// changing a figure and typing the old one again turns the save button off.
void LoyaltyPage::_on_settings_changed() {
  const bool enabled = loyalty_enabled->isChecked();
  for (FigureSpinBox* field : earn_fields) field->setEnabled(enabled);
  redeem_enabled->setEnabled(enabled);
  // Redeem fields need both switches. Turning the programme off only greys the redeem box and
  // leaves its tick, so the choice is still there, and still saved, when the programme is turned
  // on again.
  for (FigureSpinBox* field : redeem_fields) field->setEnabled(enabled && redeem_enabled->isChecked());
  const QVariantMap current = _current_values();
  bool dirty = current.size() != _saved_values.size();
  // The loop stops at the first difference. A key absent from the baseline counts as a change.
  for (auto it = current.cbegin(); !dirty && it != current.cend(); ++it)
    dirty = !_saved_values.contains(it.key()) || comparable(_saved_values.value(it.key())) != comparable(it.value());
  // A field holding a text the save refuses is unsaved, so the save tells why.
  bool all_read = true;
  for (const FigureSpinBox* field : earn_fields + redeem_fields)
    if (!field->figure()) all_read = false;
  dirty = dirty || !all_read;
  save_button->setEnabled(dirty);
  unsaved_label->setVisible(dirty);
  // No example is worked from a figure the save would refuse.
  if (!all_read) {
    preview_label->setText(no_total_text());
    return;
  }
  _update_preview();
}

// Explains the rules by a worked sale. Earning 1 point per 30 on an invoice of 100 gives 3.33, cut
// to 3 points, worth 0.03 at 0.01 each. Lines on minimum total, delay and expiry follow only when
// those figures are above 0. _on_settings_changed calls it only when the fields all read as
// figures.
void LoyaltyPage::_update_preview() {
  if (!loyalty_enabled->isChecked()) {
    preview_label->setText(tr_text(QStringLiteral("loyalty.disabled_hint")));
    return;
  }
  double amount = field_value(earn_amount);
  // An earn amount of 0 would divide by zero two lines below, so the example uses 1 instead.
  if (amount == 0.0) amount = 1.0;
  // The sample invoice grows with the earn amount so that the example yields something: with 250
  // per point step, an invoice of 100 would earn nothing at one point per step, while 2500 earns
  // 10.
  const double invoice = amount <= 100.0 ? 100.0 : amount * 10.0;
  const qint64 earned = static_cast<qint64>(std::trunc(invoice / amount * field_value(points_per_amount)));
  QStringList lines;
  lines << tr_text(QStringLiteral("loyalty.example_format"),
                   {{QStringLiteral("invoice"), _fmt(invoice)},
                    {QStringLiteral("currency"), currency},
                    {QStringLiteral("points"), QString::number(earned)},
                    {QStringLiteral("value"), _fmt(static_cast<double>(earned) * field_value(point_value))}});
  if (field_value(min_invoice_total) > 0)
    lines << tr_text(QStringLiteral("loyalty.example_min_format"),
                     {{QStringLiteral("minimum"), _fmt(field_value(min_invoice_total))},
                      {QStringLiteral("currency"), currency}});
  if (field_value(earn_delay_days) > 0)
    lines << tr_text(QStringLiteral("loyalty.example_delay_format"),
                     {{QStringLiteral("days"), static_cast<qint64>(field_value(earn_delay_days))}});
  if (redeem_enabled->isChecked() && field_value(expiry_days) > 0)
    lines << tr_text(QStringLiteral("loyalty.example_expiry_format"),
                     {{QStringLiteral("days"), static_cast<qint64>(field_value(expiry_days))}});
  preview_label->setText(lines.join(QLatin1Char('\n')));
}

// Checks the typed texts, saves the rules and makes the saved values the new baseline. When the
// check or the service refuses, a warning is shown and the method returns with form and baseline
// untouched, so the entries stay marked as unsaved and can be corrected.
void LoyaltyPage::_save_settings() {
  if (const auto why = typed_figures_refusal(*this, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("loyalty.save_failed_title")), *why);
    return;
  }
  const QVariantMap values = _current_values();
  try {
    QList<QPair<QString, QVariant>> rules;
    // The rules go out in the order of rule_keys, which a walk over the map would not give, since
    // QMap sorts by key.
    for (const QString& key : rule_keys()) rules.append({key, values.value(key)});
    settings_service->save_system_settings(to_int(user.value(QStringLiteral("id")), 0), rules);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("loyalty.save_failed_title")),
                       translator.refusal(customer_views::error_text(error)));
    return;
  }
  // The baseline moves only after the service call has returned without an exception; then
  // _on_settings_changed finds no difference and turns off the button and the unsaved note.
  _saved_values = values;
  _on_settings_changed();
  prompter().information(this, tr_text(QStringLiteral("loyalty.saved_title")), tr_text(QStringLiteral("loyalty.saved_msg")));
  // A new point value changes the worth of the listed balances, so the tables are read again.
  _load_data();
}

// ---------------------------------------------------------------- points log

QFrame* LoyaltyPage::_transactions_panel() {
  auto* frame = group_frame();
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 8, 8, 8);
  transactions_title = page_title(tr_text(QStringLiteral("loyalty.transactions_title")));
  show_all_button = new QPushButton(tr_text(QStringLiteral("loyalty.show_all")));
  show_all_button->setObjectName(QStringLiteral("inlineActionButton"));
  // Clearing the selection is enough: the table reports the change, and _on_customer_selected then
  // empties _selected_code, resets the title, hides this button and reloads the log.
  connect(show_all_button, &QPushButton::clicked, customers_table, &QTableWidget::clearSelection);
  show_all_button->hide();
  type_filter = new QComboBox();
  type_filter->setObjectName(QStringLiteral("compactInput"));
  // The first entry carries no type, so the query receives an empty text for it. The other entries
  // carry the codes that are passed to the service as they stand.
  type_filter->addItem(tr_text(QStringLiteral("loyalty.all_transactions")), QVariant());
  type_filter->addItem(tr_text(QStringLiteral("loyalty.earn_sales")), QStringLiteral("earn"));
  type_filter->addItem(tr_text(QStringLiteral("loyalty.return_deduct")), QStringLiteral("return"));
  type_filter->addItem(tr_text(QStringLiteral("loyalty.manual_add")), QStringLiteral("manual_add"));
  type_filter->addItem(tr_text(QStringLiteral("loyalty.manual_deduct")), QStringLiteral("manual_deduct"));
  type_filter->addItem(tr_text(QStringLiteral("loyalty.redeem")), QStringLiteral("redeem"));
  // Connected only after the entries are in: adding the first one changes the current index from
  // -1 to 0, and the handler would then load into transactions_table before it is created below.
  connect(type_filter, &QComboBox::currentIndexChanged, this, [this](int) { _load_transactions(); });
  auto* caption = new QLabel(tr_text(QStringLiteral("loyalty.transaction_type")));
  caption->setObjectName(QStringLiteral("fieldLabel"));
  auto* tools = new QHBoxLayout();
  tools->addWidget(transactions_title);
  tools->addWidget(show_all_button);
  tools->addStretch();
  tools->addWidget(caption);
  tools->addWidget(type_filter);
  layout->addLayout(tools);
  QStringList headers;
  for (const char* key : {"loyalty.col_date", "loyalty.col_code", "loyalty.col_customer", "loyalty.col_type",
                          "loyalty.col_points", "loyalty.col_balance_after", "loyalty.col_reference",
                          "loyalty.col_branch", "loyalty.col_note"})
    headers << tr_text(QString::fromLatin1(key));
  transactions_table = _table(headers);
  transactions_holder = _with_empty_state(transactions_table, tr_text(QStringLiteral("loyalty.empty_transactions")));
  layout->addWidget(transactions_holder.holder, 1);
  return frame;
}

// Fills the log from three filters at once: the search text, the chosen type and the picked
// customer's code. It runs after _load_customers, on a change of type, and whenever the picked
// customer changes.
void LoyaltyPage::_load_transactions() {
  // The picked customer goes into the query, so its history is not cut by
  // the newest rows of everybody else.
  const Records rows = customer_service->list_points_transactions(
      search_input->text(), type_filter->currentData().toString(), _selected_code);
  const QHash<QString, QString> type_labels = customer_views::points_type_labels(translator);
  const QHash<QString, QString> reference_labels = {
      {QStringLiteral("sales_invoice"), tr_text(QStringLiteral("loyalty.ref_sales_invoice"))},
      {QStringLiteral("sales_return"), tr_text(QStringLiteral("loyalty.ref_sales_return"))},
      {QStringLiteral("manual"), tr_text(QStringLiteral("loyalty.ref_manual"))}};
  transactions_table->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    const Record& r = rows[i];
    const QString reference_type = text_or_empty(r.value(QStringLiteral("reference_type")));
    // A known type gets its translated label, and an unknown one is shown as stored. The number is
    // added only when there is one, so a sales invoice with id 12 ends in #12, while a manual
    // entry without an id shows the label alone.
    QString reference = reference_labels.value(reference_type, reference_type);
    const QVariant reference_id = r.value(QStringLiteral("reference_id"));
    if (!loose::is_falsy(reference_id)) reference += QStringLiteral(" #") + loose::text_form(reference_id);
    const qint64 points = customer_views::whole_or_zero(r.value(QStringLiteral("points")));
    const QString stamp = customer_views::local_stamp(r.value(QStringLiteral("transaction_date")));
    const QString type = text_or_empty(r.value(QStringLiteral("transaction_type")));
    // The mark keeps the sign on the left of the number in right-to-left text.
    const QString points_text = QStringLiteral("\u200E") + (points > 0 ? QStringLiteral("+") : QString()) +
                                QString::number(points);
    _set_row(transactions_table, i,
             {customer_views::left_to_right(stamp),
              text_or_empty(r.value(QStringLiteral("customer_code"))),
              translator.seeded_name(text_or_empty(r.value(QStringLiteral("customer_name")))), type_labels.value(type, type), points_text,
              customer_views::whole_or_zero(r.value(QStringLiteral("balance_after"))), reference,
              translator.seeded_name(text_or_empty(r.value(QStringLiteral("warehouse_name")))),
              translator.points_note(text_or_empty(r.value(QStringLiteral("notes"))))});
    // The stamp is kept without the display handling of the cell. Columns 0 and 4 are fixed
    // positions in the value list above and must move with it.
    transactions_table->item(i, 0)->setData(EXPORT_TEXT_ROLE, stamp);
    // The workbook gets the points as a number Excel can add up.
    transactions_table->item(i, 4)->setData(EXPORT_TEXT_ROLE, QString::number(points));
    // Only a positive number is green; zero is painted red together with the deductions.
    transactions_table->item(i, 4)->setForeground(points > 0 ? QColor(Qt::darkGreen) : QColor(Qt::darkRed));
  }
  transactions_table->resizeRowsToContents();
  transactions_holder.stack->setCurrentIndex(rows.isEmpty() ? 1 : 0);
}

// Follows the table's selection, both when a row is picked and when the selection is cleared.
// _selected_code has to be set before _load_transactions, which reads it.
void LoyaltyPage::_on_customer_selected() {
  const QVariantMap customer = _selected_customer();
  _selected_code = customer.isEmpty() ? QString() : text_or_empty(customer.value(QStringLiteral("code")));
  if (!customer.isEmpty()) {
    transactions_title->setText(tr_text(QStringLiteral("loyalty.transactions_for"),
                                        {{QStringLiteral("name"), text_or_empty(customer.value(QStringLiteral("name")))}}));
  } else {
    transactions_title->setText(tr_text(QStringLiteral("loyalty.transactions_title")));
  }
  show_all_button->setVisible(!customer.isEmpty());
  _load_transactions();
}

// ---------------------------------------------------------------- manual adjustment

AdjustPointsDialog::AdjustPointsDialog(LoyaltyPage* page, const QVariantList& customers, const QVariant& selected_id)
    : QDialog(page), page(page) {
  setWindowTitle(page->tr_text(QStringLiteral("loyalty.adjust_points")));
  setLayoutDirection(page->layoutDirection());
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  customer = new QComboBox();
  customer->setEditable(true);
  // The combo box is editable so that a name can be typed, but typed text must not become an
  // entry, because an entry without a customer record behind it would have no id to book against.
  customer->setInsertPolicy(QComboBox::NoInsert);
  for (const QVariant& entry : customers) {
    const QVariantMap map = entry.toMap();
    customer->addItem(page->translator.seeded_name(text_or_empty(map.value(QStringLiteral("name")))) + QStringLiteral("  (") +
                          text_or_empty(map.value(QStringLiteral("code"))) + QStringLiteral(")"),
                      map);
  }
  // Preselects the customer picked on the page. With no id given, the combo box keeps its first
  // entry as current.
  if (!selected_id.isNull()) {
    const qint64 wanted = to_int(selected_id, 0);
    for (int i = 0; i < customer->count(); ++i) {
      if (to_int(customer->itemData(i).toMap().value(QStringLiteral("id")), 0) == wanted) {
        customer->setCurrentIndex(i);
        break;
      }
    }
  }
  balance_label = new QLabel();
  points = new FigureSpinBox();
  points->setObjectName(QStringLiteral("loyaltyField"));
  points->setLocale(page->number_locale);
  // The page's field look has no arrow styling; the keys still step.
  points->setButtonSymbols(FigureSpinBox::NoButtons);
  points->setSuffix(page->tr_text(QStringLiteral("loyalty.unit_points")));
  note = new QLineEdit();
  form->addRow(page->tr_text(QStringLiteral("loyalty.col_customer")) + QStringLiteral(":"), customer);
  form->addRow(QString(), balance_label);
  form->addRow(page->tr_text(QStringLiteral("loyalty.adjust_amount")), points);
  form->addRow(page->tr_text(QStringLiteral("loyalty.adjust_note")), note);
  name_figure_field(points, page->tr_text(QStringLiteral("loyalty.adjust_amount")));
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  name_standard_buttons(*buttons, page->translator);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // A refused adjustment keeps the dialog open with what was typed.
    if (const auto why = refusal()) {
      prompter().warning(this, windowTitle(), *why);
      return;
    }
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Connected after the list is filled and the customer preselected, so those steps do not reach
  // the handler. The direct call below then sets the balance text and the bounds for the starting
  // customer.
  connect(customer, &QComboBox::currentIndexChanged, this, [this](int) { _on_customer_changed(); });
  _on_customer_changed();
}

// Cancel, Escape and closing the window all arrive here, so this is the one place where leaving
// can be held back. While keyed_save does not allow it, the dialog stays open.
void AdjustPointsDialog::reject() {
  if (keyed_save.may_leave(this, page->translator)) QDialog::reject();
}

// The map is empty when no entry is current. The balance then reads as 0 in _on_customer_changed,
// and _adjust_points asks for a customer.
QVariantMap AdjustPointsDialog::selected() const {
  if (customer->currentIndex() < 0) return {};
  return customer->itemData(customer->currentIndex()).toMap();
}

// Returns the reason why the input cannot be saved, or nothing when it can. Typed figures are
// checked first and then the note, which must hold more than spaces, so a manual change always
// carries a reason.
std::optional<QString> AdjustPointsDialog::refusal() const {
  if (auto past = typed_figures_refusal(*this, page->translator)) return past;
  if (note->text().trimmed().isEmpty()) return page->tr_text(QStringLiteral("loyalty.adjust_reason_needed"));
  return std::nullopt;
}

void AdjustPointsDialog::_on_customer_changed() {
  const qint64 balance = customer_views::whole_or_zero(selected().value(QStringLiteral("loyalty_points_balance")));
  balance_label->setText(page->tr_text(QStringLiteral("loyalty.adjust_current"), {{QStringLiteral("points"), balance}}));
  // What was typed stays: a number past the new customer's balance is refused on OK.
  points->set_bounds(static_cast<int>(-std::clamp<qint64>(balance, 0, MOST_POINTS_ADJUSTED)),
                     static_cast<int>(MOST_POINTS_ADJUSTED));
}

// Lets the user choose a customer and an amount, and books the change through the service. The
// same dialog object lives through all rounds of the loop, because its keyed_save has to remember
// an attempt whose outcome is not confirmed.
void LoyaltyPage::_adjust_points() {
  // The customer picked as the button was pressed: the list may follow its
  // search while the summary is read.
  const QVariantMap current = _selected_customer();
  QVariantList customers;
  // The list is read without the search term, so the dialog offers customers whom the current
  // search hides.
  for (const Record& record : customer_service->loyalty_summary(QString())) {
    if (to_int(record.value(QStringLiteral("id")), 0) != CASH_CUSTOMER_ID) customers.append(record);
  }
  QVariant selected_id;
  if (!current.isEmpty()) {
    selected_id = current.value(QStringLiteral("id"));
    // The picked customer is always offered, also outside the listed top balances.
    bool listed = false;
    for (const QVariant& entry : customers)
      listed = listed || to_int(entry.toMap().value(QStringLiteral("id")), 0) == to_int(selected_id, 0);
    if (!listed) customers.append(current);
  }
  const QString title = tr_text(QStringLiteral("loyalty.adjust_points"));
  if (customers.isEmpty()) {
    prompter().information(this, title, tr_text(QStringLiteral("loyalty.no_customers")));
    return;
  }
  AdjustPointsDialog dialog(this, customers, selected_id);
  // An unconfirmed change keeps the form, its key and all, until it is saved
  // again or given up.
  for (;;) {
    if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
    const QVariantMap customer = dialog.selected();
    if (customer.isEmpty()) {
      prompter().warning(this, title, tr_text(QStringLiteral("loyalty.select_customer_first")));
      return;
    }
    // The check is repeated here so that the save does not depend on the dialog's OK handler
    // having run.
    if (const auto why = dialog.refusal()) {
      prompter().warning(this, title, *why);
      return;
    }
    // The record describes the change as entered and is rebuilt in each round, so edits made after
    // a failed attempt are included. It holds the same customer, points, note and warehouse that
    // the callback below hands to adjust_points.
    const Record said{{QStringLiteral("customer_id"), customer.value(QStringLiteral("id"))},
                      {QStringLiteral("points"), dialog.points->whole()},
                      {QStringLiteral("note"), dialog.note->text()},
                      {QStringLiteral("warehouse_id"), user.value(QStringLiteral("default_warehouse_id"))}};
    try {
      dialog.keyed_save.save(said, [&](const Record& keyed) {
        // The service receives the key taken from the record that save passes in, not from said.
        // The returned id is wrapped in a record because save works with records.
        return Record{{QStringLiteral("id"), customer_service->adjust_points(
                                                 to_int(user.value(QStringLiteral("id")), 0),
                                                 to_int(customer.value(QStringLiteral("id")), 0), dialog.points->whole(),
                                                 dialog.note->text(), user.value(QStringLiteral("default_warehouse_id")),
                                                 document_key(keyed))}};
      });
      break;
    } catch (const std::exception& error) {
      dialog.keyed_save.tell_failure(this, translator, error, QStringLiteral("loyalty.adjust_points"),
                                     translator.refusal(customer_views::error_text(error)));
      // A failure known to have booked nothing further ends the adjustment here. When the outcome
      // is unconfirmed, the loop shows the same form again instead, with its entries intact.
      if (!dialog.keyed_save.unconfirmed()) return;
    }
  }
  // Reached only through the break after a successful save, so the tables show the new balance
  // before the message appears.
  _load_data();
  prompter().information(this, title, tr_text(QStringLiteral("loyalty.adjust_done")));
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("loyalty", [](tarnu::MainWindow& w) -> QWidget* {
  // Without both services the page cannot be built, as its constructor uses them at once, so the
  // factory returns null. The page is created without a parent, which leaves placing and owning it
  // to the caller.
  if (!w.customer_service || !w.settings_service) return nullptr;
  return new tarnu::LoyaltyPage(w.customer_service, w.settings_service, w.user);
})
