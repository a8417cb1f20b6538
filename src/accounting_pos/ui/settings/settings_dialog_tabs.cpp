// The tab pages of the system settings dialog and the actions they start.

#include <QBuffer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>

#include "accounting_pos/app.h"
#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/settings/settings_catalogue.h"
#include "accounting_pos/ui/settings/settings_dialog.h"

namespace tarnu {
namespace {

// Builds the settings dialog's pages and carries out the actions started from their buttons. Each
// page builder creates its widgets, keeps them in members, and passes those that edit a setting
// key through bound(), which files them in editors_ under that key. Limits and choices come from
// shared catalogue functions instead of being written here. Optional modules are reached through
// host objects whose callbacks may be empty, so a control is hidden or an action returns early
// when its callback is absent. The builders have to run before the _show_ helpers and the actions,
// because those write into labels and fields the builders create.
const QString kBranchRegistration = QStringLiteral("settings.branch_registration_title");

}  // namespace

// ---------------------------------------------------------------- store

// A wrapped explanatory line under a group.
QLabel* SettingsDialog::_note(const QString& text) {
  // The label starts without a parent; adding it to a layout installed on a page or group hands it
  // over. A note that is never added to a layout would have no owner.
  auto* note = new QLabel(text);
  note->setObjectName(QStringLiteral("fieldLabel"));
  note->setWordWrap(true);
  return note;
}

// Only currency_decimals and show_logo_in_print are filed in editors_ here. The language, name,
// tax number, phone, currency, address and footer are plain members, so code that walks editors_
// will not meet them and they have to be read and written by name.
QWidget* SettingsDialog::_store_tab() {
  // The page is created without a parent and everything below ends up under it through the
  // layouts, so whoever receives the returned widget takes over the whole tab.
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(10);

  QGroupBox* language_group = _group(tr_text(QStringLiteral("settings.language_group")));
  auto* language_form = new QFormLayout(language_group);
  _prepare_form(language_form);
  language_choice = new QComboBox();
  language_choice->setObjectName(QStringLiteral("compactInput"));
  // Each entry shows the language's name and carries its code as item data. Read the choice back
  // through the data, not the visible text.
  for (const LanguageInfo& language : SUPPORTED_LANGUAGES()) language_choice->addItem(language.name, language.code);
  QLabel* language_note = _note(tr_text(QStringLiteral("settings.restart_note")));
  language_form->addRow(tr_text(QStringLiteral("settings.language")), language_choice);
  language_form->addRow(QString(), language_note);
  layout->addWidget(language_group);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.store_identity")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  store_name = _line(tr_text(QStringLiteral("settings.store_name_hint")));
  tax_number = _line(tr_text(QStringLiteral("settings.tax_number_hint")));
  phone = _line(tr_text(QStringLiteral("settings.phone_hint")));
  currency = _line(tr_text(QStringLiteral("settings.currency_hint")));
  // The key given to bound() and the one given to number_setting() below have to stay the same;
  // otherwise the field would be filed under one setting but limited by the range of another.
  currency_decimals = bound(new FigureSpinBox(), "currency_decimals");
  _prepare_number_input(currency_decimals, 90);
  // The result is dereferenced at once, so this key must exist in the table of number settings.
  // Renaming it there means renaming it here too.
  const NumberSetting& places = *number_setting(QStringLiteral("currency_decimals"));
  currency_decimals->set_bounds(places.lowest, places.highest);
  name_figure_field(currency_decimals, tr_text(QStringLiteral("settings.currency_decimals")));
  address = new QTextEdit();
  address->setObjectName(QStringLiteral("compactInput"));
  // Formatting in pasted text is dropped, so the address stays plain text.
  address->setAcceptRichText(false);
  address->setFixedHeight(95);
  receipt_footer = _line(tr_text(QStringLiteral("settings.footer_hint")));
  // Empty text stands for no logo and matches the placeholder wording the preview label gets just
  // below.
  logo_base64.clear();

  auto* logo_layout = new QHBoxLayout();
  logo_preview = new QLabel(tr_text(QStringLiteral("settings.no_logo")));
  // The fixed size keeps the form from shifting when a picture replaces the placeholder text.
  // Scaled contents stay off so that a picture is not stretched into the square; a wide logo keeps
  // its proportions.
  logo_preview->setFixedSize(120, 120);
  logo_preview->setStyleSheet(QStringLiteral("border: 1px dashed #aaa; background: #fff;"));
  logo_preview->setAlignment(Qt::AlignCenter);
  logo_preview->setScaledContents(false);
  logo_layout->addWidget(logo_preview);
  logo_layout->addSpacing(10);
  auto* logo_btn_layout = new QVBoxLayout();
  auto* logo_btn = new QPushButton(tr_text(QStringLiteral("settings.select_logo")));
  connect(logo_btn, &QPushButton::clicked, this, &SettingsDialog::_select_logo);
  auto* clear_logo_btn = new QPushButton(tr_text(QStringLiteral("settings.clear_logo")));
  connect(clear_logo_btn, &QPushButton::clicked, this, &SettingsDialog::_clear_logo);
  logo_btn_layout->addWidget(logo_btn);
  logo_btn_layout->addWidget(clear_logo_btn);
  logo_btn_layout->addStretch();
  logo_layout->addLayout(logo_btn_layout);
  logo_layout->addStretch();

  show_logo_in_print = bound(new QCheckBox(tr_text(QStringLiteral("settings.show_logo_in_print"))),
                             "show_logo_in_print");

  auto* einvoice_row = new QHBoxLayout();
  einvoice_status = new QLabel();
  einvoice_status->setStyleSheet(QStringLiteral("color:#666;"));
  einvoice_button = new QPushButton(QStringLiteral("الفوترة الإلكترونية…"));
  // The lambda reads _einvoice_tab_index when the button is clicked, not when it is connected. The
  // member starts at -1, so the tab's real position may be stored after this page has been built.
  connect(einvoice_button, &QPushButton::clicked, this, [this] { tabs->setCurrentIndex(_einvoice_tab_index); });
  // Nothing to jump to while the e-invoicing page is not part of the build.
  einvoice_button->setVisible(static_cast<bool>(einvoicing_host().make_page));
  einvoice_row->addWidget(einvoice_status, 1);
  einvoice_row->addWidget(einvoice_button);

  form->addRow(tr_text(QStringLiteral("settings.store_logo")), logo_layout);
  form->addRow(QString(), show_logo_in_print);
  form->addRow(tr_text(QStringLiteral("settings.store_name")), store_name);
  form->addRow(tr_text(QStringLiteral("settings.tax_number")), tax_number);
  form->addRow(QString(), einvoice_row);
  form->addRow(tr_text(QStringLiteral("settings.phone")), phone);
  form->addRow(tr_text(QStringLiteral("settings.currency")), currency);
  // The row receives what _number_stepper() returns, while the member still points at the spin box
  // itself. Read and set values through the member, never through the widget placed in the form.
  form->addRow(tr_text(QStringLiteral("settings.currency_decimals")), _number_stepper(currency_decimals));
  form->addRow(tr_text(QStringLiteral("settings.address")), address);
  form->addRow(tr_text(QStringLiteral("settings.receipt_footer")), receipt_footer);
  layout->addWidget(group);
  layout->addStretch();
  return page;
}

// Works only on the dialog's own state: it fills logo_base64 and the preview and stores nothing.
// Every early return happens before logo_base64 is assigned, so a cancelled choice, an unreadable
// picture or a failed encoding leaves the previous logo in place.
void SettingsDialog::_select_logo() {
  const std::optional<QString> path =
      prompter().open_file_name(this, tr_text(QStringLiteral("settings.choose_logo")), QString(),
                                QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp)"));
  // Both a missing value and an empty path count as no choice.
  if (!path || path->isEmpty()) return;
  QImage image(*path);
  // QImage gives a null image when the file cannot be read or decoded, whatever its extension
  // says.
  if (image.isNull()) return;
  // Limits the longer side to 300 pixels and keeps the proportions, which bounds the size of the
  // stored text. For example, 1200 x 600 becomes 300 x 150, while 200 x 100 is left as it is,
  // since small pictures are not enlarged.
  if (image.width() > 300 || image.height() > 300) {
    image = image.scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // Printing puts the text into a PNG data address: always PNG, whatever was chosen.
  QByteArray bytes;
  // The buffer writes straight into bytes, so the encoded picture can be read from there once
  // save() succeeds. It has to be open for writing before the image is saved into it.
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return;
  // Base64 uses only ASCII characters, so the Latin-1 conversion loses nothing. The text holds the
  // bare encoding without any address prefix.
  logo_base64 = QString::fromLatin1(bytes.toBase64());
  // The preview is made from the reduced image, so it shows the same pixels that were just
  // encoded.
  _show_logo_preview(QPixmap::fromImage(image));
}

// Resets the member and the preview together. Doing only one would leave the dialog showing
// something other than what it holds. As with choosing a logo, nothing is stored at this point.
void SettingsDialog::_clear_logo() {
  logo_base64.clear();
  logo_preview->clear();
  logo_preview->setText(tr_text(QStringLiteral("settings.no_logo")));
}

// ---------------------------------------------------------------- sales and printing

QWidget* SettingsDialog::_sales_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(10);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.sales_group")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  default_tax_rate = bound(new FigureSpinBox(), "default_tax_rate");
  _prepare_number_input(default_tax_rate, 130);
  // The tax rate takes its lowest and highest value and its number of decimal places from one
  // table entry, so a change to the entry reaches this field without an edit here. The key must be
  // present, because the result is dereferenced directly.
  const NumberSetting& rate = *number_setting(QStringLiteral("default_tax_rate"));
  default_tax_rate->set_bounds(rate.lowest, rate.highest);
  name_figure_field(default_tax_rate, tr_text(QStringLiteral("settings.default_tax")));
  default_tax_rate->setDecimals(rate.places);
  default_tax_rate->setSuffix(QStringLiteral(" %"));
  pos_default_payment_method = bound(new QComboBox(), "pos_default_payment_method");
  pos_default_payment_method->setObjectName(QStringLiteral("compactInput"));
  // The visible label is translated, while the item data holds the language-independent word. Look
  // up or save the method by that data; the label changes with the interface language.
  for (const auto& [label_key, word] : PAYMENT_METHOD_CHOICES())
    pos_default_payment_method->addItem(tr_text(label_key), word);
  // Creates a check box and files it under its key in one step, so a box made this way cannot be
  // left out of editors_. The first argument is a translation key, the second the setting key;
  // swapping them would still compile.
  auto check = [this](const char* text_key, const char* key) {
    return bound(new QCheckBox(tr_text(QString::fromLatin1(text_key))), key);
  };
  pos_auto_fill_paid = check("settings.auto_fill_paid", "pos_auto_fill_paid");
  pos_focus_barcode_after_sale = check("settings.focus_barcode", "pos_focus_barcode_after_sale");
  pos_add_item_sound_enabled = check("settings.add_item_sound", "pos_add_item_sound_enabled");
  require_cashier_session = check("settings.require_cashier", "require_cashier_session");
  form->addRow(tr_text(QStringLiteral("settings.default_tax")), default_tax_rate);
  form->addRow(tr_text(QStringLiteral("settings.default_payment")), pos_default_payment_method);
  form->addRow(tr_text(QStringLiteral("settings.paid")), pos_auto_fill_paid);
  form->addRow(tr_text(QStringLiteral("product.barcode_label")), pos_focus_barcode_after_sale);
  form->addRow(tr_text(QStringLiteral("settings.add_item_sound")), pos_add_item_sound_enabled);
  form->addRow(tr_text(QStringLiteral("cashier.title")), require_cashier_session);
  layout->addWidget(group);

  QGroupBox* screen = _group(tr_text(QStringLiteral("settings.pos_ui_group")));
  auto* grid = new QGridLayout(screen);
  pos_touch_buttons_count = bound(new FigureSpinBox(), "pos_touch_buttons_count");
  _prepare_number_input(pos_touch_buttons_count, 110);
  // This limit comes from setting_rule(), not from number_setting() as for the tax rate. The
  // rule's limits are converted to int, which drops any fraction.
  const SettingRule& touch = setting_rule(QStringLiteral("pos_touch_buttons_count"));
  pos_touch_buttons_count->set_bounds(int(touch.minimum), int(touch.maximum));
  name_figure_field(pos_touch_buttons_count, tr_text(QStringLiteral("settings.touch_buttons_count")));
  pos_show_barcode_column = check("settings.show_barcode_col", "pos_show_barcode_column");
  pos_show_price_column = check("settings.show_price_col", "pos_show_price_column");
  pos_show_discount_column = check("settings.show_discount_col", "pos_show_discount_column");
  pos_show_total_column = check("settings.show_total_col", "pos_show_total_column");
  grid->addWidget(new QLabel(tr_text(QStringLiteral("settings.touch_buttons_count"))), 0, 0);
  grid->addWidget(_number_stepper(pos_touch_buttons_count), 0, 1);
  grid->addWidget(pos_show_barcode_column, 1, 0);
  grid->addWidget(pos_show_price_column, 1, 1);
  grid->addWidget(pos_show_discount_column, 2, 0);
  grid->addWidget(pos_show_total_column, 2, 1);
  layout->addWidget(screen);
  layout->addStretch();
  return page;
}

QWidget* SettingsDialog::_printing_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(10);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.sales_invoice_group")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  invoice_print_size = bound(new QComboBox(), "invoice_print_size");
  invoice_print_size->setObjectName(QStringLiteral("compactInput"));
  // These entries carry no item data, unlike the payment methods, so the text itself identifies
  // the size. Translating the entries here would change the value that is read back.
  invoice_print_size->addItems(INVOICE_PRINT_SIZES());
  pos_default_printer = bound(_line(tr_text(QStringLiteral("settings.default_printer_hint"))), "pos_default_printer");
  pos_auto_print_invoice = bound(new QCheckBox(tr_text(QStringLiteral("settings.auto_print_invoice"))),
                                 "pos_auto_print_invoice");
  pos_preview_before_print = bound(new QCheckBox(tr_text(QStringLiteral("settings.preview_before_print"))),
                                   "pos_preview_before_print");
  form->addRow(tr_text(QStringLiteral("settings.invoice_size")), invoice_print_size);
  form->addRow(tr_text(QStringLiteral("settings.default_printer")), pos_default_printer);
  form->addRow(tr_text(QStringLiteral("settings.auto_print")), pos_auto_print_invoice);
  form->addRow(tr_text(QStringLiteral("common.preview")), pos_preview_before_print);
  layout->addWidget(group);

  QGroupBox* drawer = _group(tr_text(QStringLiteral("settings.cash_drawer_group")));
  auto* drawer_form = new QFormLayout(drawer);
  _prepare_form(drawer_form);
  // The three drawer editors are independent: no signal ties them together, so unticking this box
  // neither disables nor changes the other two.
  pos_cash_drawer_enabled = bound(new QCheckBox(tr_text(QStringLiteral("settings.enable_cash_drawer"))),
                                  "pos_cash_drawer_enabled");
  pos_open_drawer_after_cash_sale = bound(new QCheckBox(tr_text(QStringLiteral("settings.open_after_cash_sale"))),
                                          "pos_open_drawer_after_cash_sale");
  pos_cash_drawer_command =
      bound(_line(tr_text(QStringLiteral("settings.drawer_command_hint"))), "pos_cash_drawer_command");
  drawer_form->addRow(tr_text(QStringLiteral("settings.enable")), pos_cash_drawer_enabled);
  drawer_form->addRow(tr_text(QStringLiteral("settings.open_after_sale")), pos_open_drawer_after_cash_sale);
  drawer_form->addRow(tr_text(QStringLiteral("settings.open_command")), pos_cash_drawer_command);
  layout->addWidget(drawer);
  layout->addStretch();
  return page;
}

// ---------------------------------------------------------------- inventory

QWidget* SettingsDialog::_inventory_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.inventory_policy")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  allow_negative_stock = bound(new QCheckBox(tr_text(QStringLiteral("settings.allow_negative_stock"))),
                               "allow_negative_stock");
  pos_barcode_scale_enabled = bound(new QCheckBox(tr_text(QStringLiteral("settings.enable_scale_barcode"))),
                                    "pos_barcode_scale_enabled");
  // The 21 is only the hint shown while the field is empty. It is not a value, and an untouched
  // empty field still reads as empty text.
  pos_barcode_scale_prefix = bound(_line(QStringLiteral("21")), "pos_barcode_scale_prefix");
  // Builds a digit-count field from one key, used both to file the editor and to find its rule, so
  // the limits always belong to the setting being edited. The second argument is a translation key
  // for the field's name.
  auto digits = [this](const char* key, const char* label_key) {
    auto* spin = bound(new FigureSpinBox(), key);
    _prepare_number_input(spin, 90);
    const SettingRule& rule = setting_rule(QString::fromLatin1(key));
    spin->set_bounds(int(rule.minimum), int(rule.maximum));
    name_figure_field(spin, tr_text(QString::fromLatin1(label_key)));
    return spin;
  };
  pos_barcode_scale_weight_digits = digits("pos_barcode_scale_weight_digits", "settings.weight_digits");
  pos_barcode_scale_price_digits = digits("pos_barcode_scale_price_digits", "settings.price_digits");
  form->addRow(tr_text(QStringLiteral("settings.negative_stock")), allow_negative_stock);
  form->addRow(tr_text(QStringLiteral("settings.scale_barcode")), pos_barcode_scale_enabled);
  form->addRow(tr_text(QStringLiteral("settings.scale_prefix")), pos_barcode_scale_prefix);
  form->addRow(tr_text(QStringLiteral("settings.weight_digits")), _number_stepper(pos_barcode_scale_weight_digits));
  form->addRow(tr_text(QStringLiteral("settings.price_digits")), _number_stepper(pos_barcode_scale_price_digits));
  layout->addWidget(group);

  // Both the permission and an installed dialog factory are needed. Otherwise the group is not
  // created and inventory_warehouses_button stays null, so other code must test that pointer
  // before using it.
  if (_has_permission(QStringLiteral("warehouses.manage")) && warehouses_dialog_factory()) {
    QGroupBox* warehouses = _group(tr_text(QStringLiteral("settings.manage_warehouses")));
    auto* box = new QVBoxLayout(warehouses);
    inventory_warehouses_button = new QPushButton(tr_text(QStringLiteral("settings.manage_warehouses")));
    inventory_warehouses_button->setObjectName(QStringLiteral("secondaryButton"));
    inventory_warehouses_button->setMinimumHeight(35);
    connect(inventory_warehouses_button, &QPushButton::clicked, this, &SettingsDialog::_open_warehouses_dialog);
    box->addWidget(inventory_warehouses_button);
    layout->addWidget(warehouses);
  }
  layout->addStretch();
  return page;
}

void SettingsDialog::_open_warehouses_dialog() {
  const WarehousesDialogFactory& factory = warehouses_dialog_factory();
  // The conditions are checked again here, so this method does not depend on which button called
  // it or on when the page was built.
  if (!factory || !_has_permission(QStringLiteral("warehouses.manage"))) return;
  // The unique_ptr deletes the dialog when this method ends, even though the factory is also given
  // this dialog as an argument. Should it be a Qt child, that is still sound, because a destroyed
  // child removes itself from its parent. The factory may return null, in which case nothing
  // opens.
  std::unique_ptr<QDialog> dialog(factory(std::make_shared<InventoryService>(), user, this));
  if (dialog) prompter().exec_dialog(*dialog);
}

// ---------------------------------------------------------------- backup and security

QWidget* SettingsDialog::_backup_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.backup_data_group")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  backup_enabled = bound(new QCheckBox(tr_text(QStringLiteral("settings.auto_backup_on_close"))), "backup_enabled");
  audit_logs_enabled = bound(new QCheckBox(tr_text(QStringLiteral("settings.enable_audit"))), "audit_logs_enabled");
  // Despite its name, this helper builds the idle-lock minutes field as well as the retention
  // days. The special text replaces the number at the lowest allowed value: with a minimum of 0,
  // the field would show the wording for "off" instead of 0.
  auto days = [this](const char* key, const char* special_key, const char* label_key) {
    auto* spin = bound(new FigureSpinBox(), key);
    _prepare_number_input(spin, 150);
    const SettingRule& rule = setting_rule(QString::fromLatin1(key));
    spin->set_bounds(int(rule.minimum), int(rule.maximum));
    spin->set_text_at_lowest(tr_text(QString::fromLatin1(special_key)));
    name_figure_field(spin, tr_text(QString::fromLatin1(label_key)));
    return spin;
  };
  data_retention_days = days("data_retention_days", "settings.no_auto_delete", "settings.retention_days");
  form->addRow(tr_text(QStringLiteral("settings.auto_backup")), backup_enabled);
  form->addRow(tr_text(QStringLiteral("settings.audit_log")), audit_logs_enabled);
  form->addRow(tr_text(QStringLiteral("settings.retention_days")), _number_stepper(data_retention_days));
  layout->addWidget(group);

  QGroupBox* security = _group(tr_text(QStringLiteral("settings.security_group")));
  auto* security_form = new QFormLayout(security);
  _prepare_form(security_form);
  idle_lock_minutes = days("idle_lock_minutes", "settings.idle_lock_disabled", "settings.idle_lock_minutes");
  security_form->addRow(tr_text(QStringLiteral("settings.idle_lock_minutes")), _number_stepper(idle_lock_minutes));
  layout->addWidget(security);

  const LanHost& lan = lan_host();
  lan_group = _group(tr_text(QStringLiteral("settings.lan_group")));
  auto* lan_layout = new QVBoxLayout(lan_group);
  lan_mode_label = new QLabel();
  lan_mode_label->setWordWrap(true);
  lan_button = new QPushButton(tr_text(QStringLiteral("settings.lan_settings")));
  connect(lan_button, &QPushButton::clicked, this, &SettingsDialog::_open_lan_dialog);
  lan_layout->addWidget(lan_mode_label);
  lan_layout->addWidget(lan_button, 0, Qt::AlignLeft);
  layout->addWidget(lan_group);
  // Without the local-network module there is no mode to show and nothing to open.
  lan_button->setVisible(static_cast<bool>(local_network_hooks().run_setup_dialog));
  // The group appears if either the mode or the setup dialog is available. With only a mode
  // reader, the label shows and the button is hidden; with only the setup dialog, the button shows
  // beside an empty label; with neither, the whole group is hidden.
  lan_group->setVisible(lan.current_mode || local_network_hooks().run_setup_dialog);
  // Has to come after lan_mode_label is created, since the helper writes to that label without
  // testing it.
  _show_lan_mode();

  layout->addWidget(_note(tr_text(QStringLiteral("settings.restore_note"))));
  layout->addStretch();
  return page;
}

void SettingsDialog::_show_lan_mode() {
  const LanHost& lan = lan_host();
  // Without a mode reader the label keeps whatever text it had.
  if (!lan.current_mode) return;
  const QString mode = lan.current_mode();
  // The mode by its name in the interface language; one the table lacks by the module's own title.
  const QString key = QStringLiteral("settings.lan_mode.") + mode;
  // There is one more fallback after the module's own title: a mode unknown to both tables is
  // shown under the title of "standalone". Adding a mode therefore needs an entry in at least one
  // table, or users will read the wrong name.
  const QString title = TRANSLATIONS().contains(key)
                            ? tr_text(key)
                            : lan.mode_titles.value(mode, lan.mode_titles.value(QStringLiteral("standalone")));
  lan_mode_label->setText(tr_text(QStringLiteral("settings.lan_mode"), {{QStringLiteral("mode"), title}}));
}

void SettingsDialog::_open_lan_dialog() {
  const LocalNetworkHooks& hooks = local_network_hooks();
  // The missing dialog is tested first, so the permission warning appears only when there is
  // something to open.
  if (!hooks.run_setup_dialog || !_may_manage_settings()) return;
  hooks.run_setup_dialog();
  // However it was closed, the mode may have changed.
  _show_lan_mode();
}

// ---------------------------------------------------------------- cloud

QWidget* SettingsDialog::_cloud_tab() {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);

  QGroupBox* group = _group(tr_text(QStringLiteral("settings.cloud_group")));
  auto* form = new QFormLayout(group);
  _prepare_form(form);
  cloud_sync_enabled = bound(new QCheckBox(tr_text(QStringLiteral("settings.enable_cloud_future"))),
                             "cloud_sync_enabled");
  // The code is for display only: it is read-only and not filed in editors_. Its text comes from
  // _show_branch_state(), as does that of branch_role.
  branch_code = _line(QString());
  branch_code->setReadOnly(true);
  // This field serves two purposes. It edits the branch_name setting, and _register_branch() sends
  // its current text, whether or not the dialog has been saved.
  branch_name = bound(_line(tr_text(QStringLiteral("settings.branch_name"))), "branch_name");
  branch_role = new QLabel();
  branch_role->setWordWrap(true);
  register_branch_button = new QPushButton(QStringLiteral("تسجيل هذا الفرع في السحابة"));
  connect(register_branch_button, &QPushButton::clicked, this, &SettingsDialog::_register_branch);
  register_branch_button->setVisible(static_cast<bool>(branch_host().register_branch));
  api_base_url = bound(_line(tr_text(QStringLiteral("settings.api_url_hint"))), "api_base_url");
  form->addRow(tr_text(QStringLiteral("settings.cloud_sync")), cloud_sync_enabled);
  form->addRow(tr_text(QStringLiteral("settings.branch_name")), branch_name);
  form->addRow(tr_text(QStringLiteral("settings.branch_code")), branch_code);
  form->addRow(QString(), branch_role);
  form->addRow(QString(), register_branch_button);
  form->addRow(tr_text(QStringLiteral("settings.server_url")), api_base_url);
  layout->addWidget(group);

  layout->addWidget(_note(tr_text(QStringLiteral("settings.cloud_note"))));
  layout->addStretch();
  return page;
}

// Refreshes the read-only code and the role line from the branch host. It does not touch the name
// field, so a name being typed survives the refresh.
void SettingsDialog::_show_branch_state() {
  const BranchHost& host = branch_host();
  if (!host.current_branch) return;
  const BranchState branch = host.current_branch();
  // An unregistered branch gets fixed wording in both places and returns early, so its code and
  // main-branch flag are not consulted.
  if (!branch.registered) {
    branch_code->setText(tr_text(QStringLiteral("settings.branch_not_registered")));
    branch_role->setText(tr_text(QStringLiteral("settings.branch_role_unregistered")));
    return;
  }
  branch_code->setText(branch.code);
  if (branch.is_main) {
    branch_role->setText(tr_text(QStringLiteral("settings.branch_role_main")));
  } else {
    // A secondary branch names its main branch in the role text. When the host supplies no name, a
    // translated default fills the gap so the sentence is never left with a hole.
    const QString main_name =
        branch.main_name.isEmpty() ? tr_text(QStringLiteral("settings.branch_main_default")) : branch.main_name;
    branch_role->setText(tr_text(QStringLiteral("settings.branch_role_secondary"), {{"main", main_name}}));
  }
}

void SettingsDialog::_register_branch() {
  const BranchHost& host = branch_host();
  // A missing callback ends the action silently, while a missing permission is explained by
  // _may_manage_settings(). Both are settled before the name is read or the host is called.
  if (!host.register_branch || !_may_manage_settings()) return;
  // Surrounding spaces are removed, so a name made only of spaces counts as empty and is refused
  // before the host is contacted.
  const QString name = branch_name->text().trimmed();
  if (name.isEmpty()) {
    prompter().warning(this, translator.text(kBranchRegistration), translator.refusal(QStringLiteral("اكتب اسم الفرع أولاً.")));
    return;
  }
  // Declared outside the try block because the success message below still needs it.
  QVariantMap result;
  try {
    result = host.register_branch(name);
    _show_branch_state();
  } catch (const std::exception& e) {
    // The host reports failure by throwing. Its message is read as UTF-8 and shown to the user,
    // and the return keeps the success message from appearing.
    prompter().warning(this, translator.text(kBranchRegistration), translator.refusal(QString::fromUtf8(e.what())));
    return;
  }
  // A key absent from the result reads as false here, so a host that omits is_main has its branch
  // described as secondary.
  const bool is_main = result.value(QStringLiteral("is_main")).toBool();
  const QString role = is_main ? QStringLiteral("الفرع الرئيسي") : QStringLiteral("فرع تابع للفرع الرئيسي");
  QString message = QStringLiteral("تم تسجيل الفرع برمز ") + result.value(QStringLiteral("code")).toString() +
                    QStringLiteral(" (") + role + QStringLiteral(").");
  // At most one addition follows the basic message, and the conflict warning takes precedence.
  // With is_main and the conflict flag both false, the text says that the main branch's items and
  // prices arrive with the next sync. With a conflict, that promise is replaced by advice to
  // contact support before syncing. A main branch without a conflict gets neither.
  if (result.value(QStringLiteral("local_products_conflict")).toBool()) {
    message += QStringLiteral(
        "\n\nتنبيه: يوجد في هذا الفرع أصناف لها حركات بيع أو شراء، وقد تتعارض أرقامها مع أصناف الفرع الرئيسي. "
        "راجع الدعم الفني قبل المزامنة.");
  } else if (!is_main) {
    message += QStringLiteral("\nستصل أصناف الفرع الرئيسي وأسعاره مع المزامنة التالية.");
  }
  prompter().information(this, translator.text(kBranchRegistration), translator.refusal(message));
}

}  // namespace tarnu
