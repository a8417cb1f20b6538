/*
 * Builds a dialog of six tab pages that edits the point-of-sale keys of the system settings.
 * Building a page registers its editors in editors_ under their setting keys; loading and saving
 * then walk the key list and look the editors up, without naming a page or field. The pages
 * therefore have to be built before values are loaded. OK checks the typed figures, hands all
 * values to the settings service in one call and closes only when that succeeds. A factory set at
 * program start lets other code open the dialog without naming this class.
 */
#include "accounting_pos/ui/pos/pos_settings_dialog.h"

#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/pos/pos_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/settings/settings_catalogue.h"
#include "accounting_pos/ui/widgets/classic_frames.h"

namespace tarnu {
namespace {

// The keys in the order they are written.
const QStringList& POS_SETTING_KEYS() {
  // Loading and saving both walk this list, so a key missing here is neither loaded nor written
  // even if a page has an editor for it. In reverse, a key without an editor makes
  // editors_.value(key) give a null pointer to load_editor and editor_value. A new setting needs
  // an entry here and a call to editor, check or spin.
  static const QStringList keys = {
      "pos_default_payment_method", "pos_auto_fill_paid", "pos_focus_barcode_after_sale",
      "pos_add_item_sound_enabled", "pos_price_inquiry_enabled", "pos_touch_buttons_count",
      "pos_customer_display_enabled", "pos_customer_display_port", "pos_customer_display_message",
      "pos_price_inquiry_show_stock", "pos_barcode_scale_enabled", "pos_barcode_scale_prefix",
      "pos_barcode_scale_weight_digits", "pos_barcode_scale_price_digits", "pos_linked_scale_enabled",
      "pos_linked_scale_port", "pos_linked_scale_baudrate", "pos_cash_drawer_enabled",
      "pos_open_drawer_after_cash_sale", "pos_cash_drawer_command", "pos_show_barcode_column",
      "pos_show_price_column", "pos_show_discount_column", "pos_show_total_column", "pos_auto_print_invoice",
      "pos_preview_before_print", "invoice_print_size", "pos_default_printer",
  };
  return keys;
}

QString language_of(const std::shared_ptr<SettingsService>& service) { return device_language(*service); }

}  // namespace

// The parameter has been moved from by the time the translator is made, so language_of reads the
// member settings_service. That works because the class declares it, and so initialises it, before
// translator. The service must not be null, as language_of dereferences it.
PosSettingsDialog::PosSettingsDialog(std::shared_ptr<SettingsService> service, qint64 acting_user,
                                     QWidget* parent)
    : QDialog(parent),
      settings_service(std::move(service)),
      acting_user_id(acting_user),
      translator(language_of(settings_service)) {
  setWindowTitle(tr_text(QStringLiteral("pos_settings.title")));
  setMinimumSize(760, 520);
  setLayoutDirection(translator.direction());
  _build_ui();
  // Open wide enough for all six tab titles (the English ones are long);
  // narrower than that the bar scrolls.
  ensurePolished();
  // The style decides font and padding, so dialog and bar are polished before the size hint is
  // read; measured earlier, the hint could be off.
  tabs->tabBar()->ensurePolished();
  // With a bar hint of 900 the width is 948; with a hint of 600 the sum is only 648 and the
  // minimum of 760 wins.
  resize(std::max(minimumWidth(), tabs->tabBar()->sizeHint().width() + 48), minimumHeight());
  _load_settings();
}

QString PosSettingsDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// The page functions return pages without a parent. addTab hands each to the tab widget, and the
// layout hands that to the dialog, so Qt's parent chain deletes them all with the dialog.
void PosSettingsDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("pos_settings.title")));
  title->setAlignment(Qt::AlignCenter);
  root->addWidget(title);

  tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("classicTabs"));
  tabs->addTab(_general_tab(), tr_text(QStringLiteral("pos_settings.general")));
  tabs->addTab(_customer_display_tab(), tr_text(QStringLiteral("pos_settings.customer_display")));
  tabs->addTab(_scale_tab(), tr_text(QStringLiteral("pos_settings.invoice_preview")));
  tabs->addTab(_cash_drawer_tab(), tr_text(QStringLiteral("pos_settings.cash_drawer")));
  tabs->addTab(_columns_tab(), tr_text(QStringLiteral("pos_settings.columns")));
  tabs->addTab(_printing_tab(), tr_text(QStringLiteral("pos_settings.printing")));
  root->addWidget(tabs, 1);

  auto* actions = new QHBoxLayout();
  save_button = new QPushButton(tr_text(QStringLiteral("common.ok")));
  save_button->setObjectName(QStringLiteral("posFinishButton"));
  connect(save_button, &QPushButton::clicked, this, &PosSettingsDialog::_save);
  close_button = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_button->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
  actions->addWidget(save_button, 1);
  actions->addWidget(close_button);
  root->addLayout(actions);
}

// The pages use this grid with labels in column 0 and editors in column 1. Constructing the layout
// with the page installs it, so the page owns it.
QGridLayout* PosSettingsDialog::_tab_layout(QWidget* page) {
  auto* layout = new QGridLayout(page);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setHorizontalSpacing(10);
  layout->setVerticalSpacing(10);
  return layout;
}

// Tick boxes carry their own text and are put straight into column 1 by the pages; the other
// editors come through here for a label. name_figure_field gets that label for every row, whatever
// the widget's type.
void PosSettingsDialog::_add_row(QGridLayout* layout, int row, const QString& label_text, QWidget* widget) {
  auto* label = new QLabel(label_text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  layout->addWidget(label, row, 0);
  layout->addWidget(widget, row, 1);
  name_figure_field(widget, label_text);
}

// The first key finds the caption, the second is the setting being edited. Both are plain strings,
// so swapping them compiles but registers the box under a name that the key list does not hold.
QCheckBox* PosSettingsDialog::check(const char* text_key, const char* key) {
  return editor(new QCheckBox(tr_text(QString::fromLatin1(text_key))), key);
}

// The limits come from the setting's rule and not from the page, so a key passed here needs a rule
// whose minimum and maximum fit an int. They are in place before _load_settings fills the box.
FigureSpinBox* PosSettingsDialog::spin(const char* key) {
  auto* box = editor(new FigureSpinBox(), key);
  const SettingRule& rule = setting_rule(QString::fromLatin1(key));
  box->set_bounds(int(rule.minimum), int(rule.maximum));
  return box;
}

// ---------------------------------------------------------------- pages

QWidget* PosSettingsDialog::_general_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  default_payment_method = editor(new QComboBox(), "pos_default_payment_method");
  // Each entry shows a translated label and carries the untranslated word as its data, which is
  // the same in every interface language.
  for (const auto& [label_key, word] : PAYMENT_METHOD_CHOICES())
    default_payment_method->addItem(tr_text(label_key), word);
  touch_buttons_count = spin("pos_touch_buttons_count");
  auto_fill_paid = check("settings.auto_fill_paid", "pos_auto_fill_paid");
  focus_barcode_after_sale = check("settings.focus_barcode", "pos_focus_barcode_after_sale");
  add_item_sound_enabled = check("settings.add_item_sound", "pos_add_item_sound_enabled");
  price_inquiry_enabled = check("pos_settings.price_inquiry", "pos_price_inquiry_enabled");
  _add_row(layout, 0, tr_text(QStringLiteral("settings.default_payment")), default_payment_method);
  _add_row(layout, 1, tr_text(QStringLiteral("settings.touch_buttons_count")), touch_buttons_count);
  layout->addWidget(auto_fill_paid, 2, 1);
  layout->addWidget(focus_barcode_after_sale, 3, 1);
  layout->addWidget(add_item_sound_enabled, 4, 1);
  layout->addWidget(price_inquiry_enabled, 5, 1);
  // The empty row takes the spare height and keeps the editors together at the top. Its number has
  // to stay past the last used row when an editor is added; the other pages work the same way.
  layout->setRowStretch(6, 1);
  return page;
}

// The stock option belongs to price inquiry by its key. Which page an editor sits on makes no
// difference to loading or saving, which go by key alone.
QWidget* PosSettingsDialog::_customer_display_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  customer_display_enabled = check("pos_settings.customer_display_enable", "pos_customer_display_enabled");
  customer_display_port = editor(new QLineEdit(), "pos_customer_display_port");
  customer_display_message = editor(new QLineEdit(), "pos_customer_display_message");
  price_inquiry_show_stock = check("pos_settings.show_stock", "pos_price_inquiry_show_stock");
  layout->addWidget(customer_display_enabled, 0, 1);
  _add_row(layout, 1, tr_text(QStringLiteral("pos_settings.customer_display_port")), customer_display_port);
  _add_row(layout, 2, tr_text(QStringLiteral("pos_settings.customer_display_message")), customer_display_message);
  layout->addWidget(price_inquiry_show_stock, 3, 1);
  layout->setRowStretch(4, 1);
  return page;
}

// Rows 0 to 3 are for scale barcodes, rows 4 to 6 for a linked scale. The ticks are not connected
// to the fields under them, so these can be edited, and are saved, while a tick is off.
QWidget* PosSettingsDialog::_scale_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  barcode_scale_enabled = check("settings.enable_scale_barcode", "pos_barcode_scale_enabled");
  barcode_scale_prefix = editor(new QLineEdit(), "pos_barcode_scale_prefix");
  barcode_scale_weight_digits = spin("pos_barcode_scale_weight_digits");
  barcode_scale_price_digits = spin("pos_barcode_scale_price_digits");
  linked_scale_enabled = check("pos_settings.linked_scale", "pos_linked_scale_enabled");
  linked_scale_port = editor(new QLineEdit(), "pos_linked_scale_port");
  linked_scale_baudrate = spin("pos_linked_scale_baudrate");
  layout->addWidget(barcode_scale_enabled, 0, 1);
  _add_row(layout, 1, tr_text(QStringLiteral("settings.scale_prefix")), barcode_scale_prefix);
  _add_row(layout, 2, tr_text(QStringLiteral("settings.weight_digits")), barcode_scale_weight_digits);
  _add_row(layout, 3, tr_text(QStringLiteral("settings.price_digits")), barcode_scale_price_digits);
  layout->addWidget(linked_scale_enabled, 4, 1);
  _add_row(layout, 5, tr_text(QStringLiteral("pos_settings.linked_scale_port")), linked_scale_port);
  _add_row(layout, 6, tr_text(QStringLiteral("pos_settings.baudrate")), linked_scale_baudrate);
  layout->setRowStretch(7, 1);
  return page;
}

QWidget* PosSettingsDialog::_cash_drawer_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  cash_drawer_enabled = check("settings.enable_cash_drawer", "pos_cash_drawer_enabled");
  open_drawer_after_cash_sale = check("settings.open_after_cash_sale", "pos_open_drawer_after_cash_sale");
  cash_drawer_command = editor(new QLineEdit(), "pos_cash_drawer_command");
  layout->addWidget(cash_drawer_enabled, 0, 1);
  layout->addWidget(open_drawer_after_cash_sale, 1, 1);
  _add_row(layout, 2, tr_text(QStringLiteral("settings.open_command")), cash_drawer_command);
  layout->setRowStretch(3, 1);
  return page;
}

QWidget* PosSettingsDialog::_columns_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  show_barcode_column = check("pos_settings.show_barcode_number", "pos_show_barcode_column");
  show_price_column = check("settings.show_price_col", "pos_show_price_column");
  show_discount_column = check("settings.show_discount_col", "pos_show_discount_column");
  show_total_column = check("settings.show_total_col", "pos_show_total_column");
  layout->addWidget(show_barcode_column, 0, 1);
  layout->addWidget(show_price_column, 1, 1);
  layout->addWidget(show_discount_column, 2, 1);
  layout->addWidget(show_total_column, 3, 1);
  layout->setRowStretch(4, 1);
  return page;
}

QWidget* PosSettingsDialog::_printing_tab() {
  auto* page = new QWidget();
  QGridLayout* layout = _tab_layout(page);
  auto_print_invoice = check("settings.auto_print_invoice", "pos_auto_print_invoice");
  preview_before_print = check("settings.preview_before_print", "pos_preview_before_print");
  invoice_print_size = editor(new QComboBox(), "invoice_print_size");
  // The same sizes as the system settings: "A5" must survive a save here.
  invoice_print_size->addItems(INVOICE_PRINT_SIZES());
  // The name is typed as text, not picked from the printers installed on this device.
  default_printer = editor(new QLineEdit(), "pos_default_printer");
  layout->addWidget(auto_print_invoice, 0, 1);
  layout->addWidget(preview_before_print, 1, 1);
  _add_row(layout, 2, tr_text(QStringLiteral("settings.invoice_size")), invoice_print_size);
  _add_row(layout, 3, tr_text(QStringLiteral("pos_settings.default_printer_name")), default_printer);
  layout->setRowStretch(4, 1);
  return page;
}

// ---------------------------------------------------------------- load and save

void PosSettingsDialog::_load_settings() {
  // One read serves all editors, so they show the same state of the settings. Calling this again
  // overwrites edits that are not saved.
  const QVariantMap settings = settings_service->get_system_settings();
  for (const QString& key : POS_SETTING_KEYS()) load_editor(editors_.value(key), key, settings, translator);
}

void PosSettingsDialog::_save() {
  // Checked before anything is collected, so a refused figure stops the save with its reason and
  // the dialog stays open with what was typed.
  if (const auto why = typed_figures_refusal(*this, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), *why);
    return;
  }
  try {
    // Collecting is inside the try as well, so an error while an editor is read is reported like a
    // refused save.
    QList<QPair<QString, QVariant>> values;
    for (const QString& key : POS_SETTING_KEYS())
      values.append({key, editor_value(editors_.value(key), key, translator)});
    settings_service->save_system_settings(acting_user_id, values);
  } catch (const std::exception& e) {
    // A refusal writes none of them; OK again writes them all.
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), translator.refusal(QString::fromUtf8(e.what())));
    return;
  }
  accept();
}

namespace {
// The constant exists for the side effect of its initialiser, which hands the factory over while
// static objects are set up. A dialog made without a parent is left to the caller to delete.
[[maybe_unused]] const bool pos_settings_registered = [] {
  set_pos_settings_dialog_factory(
      [](std::shared_ptr<SettingsService> service, qint64 acting_user_id, QWidget* parent) -> QDialog* {
        return new PosSettingsDialog(std::move(service), acting_user_id, parent);
      });
  return true;
}();
}  // namespace

}  // namespace tarnu
