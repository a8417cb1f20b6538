/*
 * Builds the settings dialog, fills it from the stored settings and writes it back on Save.
 * Building comes before loading, since loading fills the widgets that building creates. Most
 * system settings travel through the editors_ map, with load_editor and editor_value converting
 * them by key, while the store's own fields and the logo are handled one by one. The e-invoicing
 * page loads, validates and collects its own values, and Save merges these into the same list as
 * the other system settings. The interface language takes a separate way, as it belongs to the
 * device.
 */
#include "accounting_pos/ui/settings/settings_dialog.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/settings/settings_catalogue.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {
namespace {

const QString kManageSettings = QStringLiteral("settings.manage");
const QString kManageWarehouses = QStringLiteral("warehouses.manage");
const QString kEInvoicingTitle = QStringLiteral("الفوترة الإلكترونية");

// The settings the dialog writes, in the order it writes them.
const QStringList& SYSTEM_SETTING_KEYS() {
  // A key added here also needs a rule in the settings catalogue, because load_editor and
  // editor_value look it up there and the lookup throws for an unknown key.
  static const QStringList keys = {
      "default_tax_rate", "currency_decimals", "pos_default_payment_method", "pos_auto_fill_paid",
      "pos_focus_barcode_after_sale", "pos_add_item_sound_enabled", "require_cashier_session",
      "pos_touch_buttons_count", "pos_show_barcode_column", "pos_show_price_column", "pos_show_discount_column",
      "pos_show_total_column", "invoice_print_size", "pos_default_printer", "pos_auto_print_invoice",
      "pos_preview_before_print", "pos_cash_drawer_enabled", "pos_open_drawer_after_cash_sale",
      "pos_cash_drawer_command", "allow_negative_stock", "pos_barcode_scale_enabled", "pos_barcode_scale_prefix",
      "pos_barcode_scale_weight_digits", "pos_barcode_scale_price_digits", "backup_enabled", "audit_logs_enabled",
      "data_retention_days", "idle_lock_minutes", "cloud_sync_enabled", "branch_name", "api_base_url",
      "store_logo_base64", "show_logo_in_print",
  };
  return keys;
}

QString language_of(const std::shared_ptr<SettingsService>& service) { return device_language(*service); }

}  // namespace

// The translator is made from the member settings_service, since the parameter is empty after the
// move. Members are initialised in the order of their declaration, so settings_service has to be
// declared before translator.
SettingsDialog::SettingsDialog(std::shared_ptr<SettingsService> service, UserRecord signed_in, QWidget* parent)
    : QDialog(parent),
      settings_service(std::move(service)),
      user(std::move(signed_in)),
      translator(language_of(settings_service)) {
  setWindowTitle(tr_text(QStringLiteral("settings.title")));
  setMinimumSize(900, 600);
  resize(1150, 650);
  setLayoutDirection(translator.direction());
  _build_ui();
  _load_settings();
}

QString SettingsDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// Administrators pass every check, as everywhere else in the system.
bool SettingsDialog::_has_permission(const QString& code) const { return has_permission(user, code); }

// Shows the refusal itself, so a caller has just to return on false. The constructor does not ask
// for this right: a user without it can open the dialog but is stopped on Save.
bool SettingsDialog::_may_manage_settings() {
  if (_has_permission(kManageSettings)) return true;
  prompter().warning(this, tr_text(QStringLiteral("settings.warning")), tr_text(QStringLiteral("settings.no_permission")));
  return false;
}

void SettingsDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  root->setSpacing(10);

  auto* header = group_frame();
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(14, 10, 14, 10);
  auto* title = page_title(tr_text(QStringLiteral("settings.title")));
  auto* subtitle = new QLabel(tr_text(QStringLiteral("settings.subtitle")));
  subtitle->setObjectName(QStringLiteral("fieldLabel"));
  header_layout->addWidget(title);
  header_layout->addWidget(subtitle);
  header_layout->addStretch();
  // The button needs both the user's right and a registered warehouses dialog; without the latter
  // there would be nothing to open.
  if (_has_permission(kManageWarehouses) && warehouses_dialog_factory()) {
    header_warehouses_button = new QPushButton(tr_text(QStringLiteral("settings.manage_warehouses")));
    header_warehouses_button->setObjectName(QStringLiteral("secondaryButton"));
    connect(header_warehouses_button, &QPushButton::clicked, this, &SettingsDialog::_open_warehouses_dialog);
    header_layout->addWidget(header_warehouses_button);
  }
  root->addWidget(header);

  tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("classicTabs"));
  // "Sales & Tax": a tab title takes "&" as a shortcut marker unless doubled.
  auto title_of = [this](const char* key) { return tr_text(QString::fromLatin1(key)).replace('&', "&&"); };
  tabs->addTab(_scroll_tab(_store_tab()), title_of("settings.tab.store"));
  tabs->addTab(_scroll_tab(_sales_tab()), title_of("settings.tab.sales"));
  tabs->addTab(_scroll_tab(_printing_tab()), title_of("settings.tab.printing"));
  tabs->addTab(_scroll_tab(_inventory_tab()), title_of("settings.tab.inventory"));
  tabs->addTab(_scroll_tab(_backup_tab()), title_of("settings.tab.backup"));
  tabs->addTab(_scroll_tab(_cloud_tab()), title_of("settings.tab.cloud"));
  // Keeps the position addTab returns, 6 here after the six tabs above, so that inserting or
  // moving a tab does not leave a wrong fixed number behind.
  _einvoice_tab_index = tabs->addTab(_scroll_tab(_integrations_tab()), kEInvoicingTitle);
  root->addWidget(tabs, 1);

  buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Save)->setText(tr_text(QStringLiteral("settings.save")));
  buttons->button(QDialogButtonBox::Cancel)->setText(tr_text(QStringLiteral("settings.cancel")));
  // Save is wired to _save and not to accept(), so the dialog closes after a successful write and
  // stays open when an entry is refused. Cancel closes it without writing.
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::_save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  root->addWidget(buttons);
}

QWidget* SettingsDialog::_integrations_tab() {
  const EInvoicingHost& host = einvoicing_host();
  // Reads the box when called, so the page sees a tax number that is typed but not yet saved,
  // trimmed as _save trims it. The null test covers a call made before the box exists.
  auto current_tax_number = [this] { return tax_number ? tax_number->text().trimmed() : QString(); };
  // The member is non-null once this function has run, even when the host has no factory or the
  // factory returns null. _load_settings and _save rely on that and call the page without a test.
  zatca_integration_tab =
      host.make_page
          ? host.make_page(settings_service, to_int(user.value(QStringLiteral("id")), 0), current_tax_number)
          : nullptr;
  // Without the e-invoicing module the tab stays empty and saves nothing.
  if (!zatca_integration_tab) zatca_integration_tab = new EInvoicingPage();
  return zatca_integration_tab;
}

// ---------------------------------------------------------------- building blocks

QScrollArea* SettingsDialog::_scroll_tab(QWidget* widget) {
  auto* area = new QScrollArea();
  // Lets the page follow the width of the tab; otherwise it would keep its own size inside the
  // scroll area.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(widget);
  return area;
}

QGroupBox* SettingsDialog::_group(const QString& title) {
  auto* box = new QGroupBox(title);
  // The style rule below selects the box by this object name, so the two must stay the same.
  box->setObjectName(QStringLiteral("classicGroup"));
  box->setLayoutDirection(translator.direction());
  // The shared rule places the title at the top right, which a right-to-left
  // box mirrors to the left; "left" is mirrored to the reading start instead.
  box->setStyleSheet(QStringLiteral("QGroupBox#classicGroup::title { subcontrol-position: top left; right: 0px; left: 10px; }"));
  return box;
}

void SettingsDialog::_prepare_form(QFormLayout* form) {
  form->setContentsMargins(14, 18, 14, 14);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(9);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFormAlignment(Qt::AlignTop);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setRowWrapPolicy(QFormLayout::DontWrapRows);
}

QLineEdit* SettingsDialog::_line(const QString& placeholder) {
  auto* line = new QLineEdit();
  line->setObjectName(QStringLiteral("compactInput"));
  line->setPlaceholderText(placeholder);
  line->setMinimumWidth(360);
  return line;
}

void SettingsDialog::_prepare_number_input(FigureSpinBox* widget, int width) {
  widget->setObjectName(QStringLiteral("compactInput"));
  widget->setLayoutDirection(Qt::LeftToRight);
  widget->setAlignment(Qt::AlignCenter);
  // The built-in arrows are hidden because _number_stepper puts its own minus and plus buttons
  // beside the box.
  widget->setButtonSymbols(FigureSpinBox::NoButtons);
  widget->setFixedWidth(width);
}

QWidget* SettingsDialog::_number_stepper(FigureSpinBox* widget) {
  auto* holder = new QWidget();
  // Without a fixed direction an Arabic dialog would mirror the row and put plus on the left and
  // minus on the right.
  holder->setLayoutDirection(Qt::LeftToRight);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);
  auto make = [](const QString& text) {
    auto* button = new QPushButton(text);
    button->setFixedSize(28, 24);
    button->setObjectName(QStringLiteral("inlineActionButton"));
    // The shared rule's side padding leaves no room for the sign at this width.
    button->setStyleSheet(QStringLiteral("padding: 0px;"));
    return button;
  };
  QPushButton* minus = make(QStringLiteral("-"));
  QPushButton* plus = make(QStringLiteral("+"));
  // The buttons call the box's own step slots, which leaves the step size and the limits to the
  // box.
  connect(minus, &QPushButton::clicked, widget, &FigureSpinBox::stepDown);
  connect(plus, &QPushButton::clicked, widget, &FigureSpinBox::stepUp);
  layout->addWidget(minus);
  layout->addWidget(widget);
  layout->addWidget(plus);
  layout->addStretch();
  return holder;
}

// ---------------------------------------------------------------- load and save

void SettingsDialog::_show_logo_preview(const QPixmap& pixmap) {
  // The longer side becomes 118 and the other follows, so a 236 by 118 logo is scaled to 118 by
  // 59. Only this copy is scaled; the stored logo stays in logo_base64.
  logo_preview->setPixmap(pixmap.scaled(118, 118, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  logo_preview->setText(QString());
}

void SettingsDialog::_load_settings() {
  const Record store = settings_service->get_store_settings();
  const QVariantMap system = settings_service->get_system_settings();
  try {
    // The page gets the store record directly because the tax number box, which its callback
    // reads, is filled only further down.
    zatca_integration_tab->load(system, store);
  } catch (const std::exception&) {
    // The page shows what it reached; the rest of the dialog still loads.
  }

  // A field the record lacks gives an invalid QVariant, which reads as an empty text.
  auto field = [&store](const char* name) { return store.value(QString::fromLatin1(name)).toString(); };
  store_name->setText(field("store_name"));
  tax_number->setText(field("tax_number"));
  phone->setText(field("phone"));
  address->setPlainText(field("address"));
  // The translated default is put in the box as real text, so the next save stores it.
  const QString stored_currency = field("currency");
  currency->setText(stored_currency.isEmpty() ? tr_text(QStringLiteral("settings.currency_sar")) : stored_currency);
  receipt_footer->setText(field("receipt_footer"));

  // Kept as loaded even when it does not decode to an image: the preview is then skipped, and an
  // untouched logo is saved back unchanged.
  logo_base64 = system.value(QStringLiteral("store_logo_base64")).toString();
  if (!logo_base64.isEmpty()) {
    QPixmap pixmap;
    if (pixmap.loadFromData(QByteArray::fromBase64(logo_base64.toUtf8()))) _show_logo_preview(pixmap);
  }

  if (const auto& authority = einvoicing_host().active_authority_name) {
    const QString name = authority(system);
    einvoice_status->setText(name.isEmpty() ? QStringLiteral("الجهة الضريبية: لا يوجد (فواتير عادية)")
                                            : QStringLiteral("الجهة الضريبية: ") + name);
  }

  // A key without an editor is passed over here, as happens with the logo, which was read above.
  for (const QString& key : SYSTEM_SETTING_KEYS()) {
    if (QWidget* editor = editors_.value(key)) load_editor(editor, key, system, translator);
  }
  // findData gives -1 for a language the list lacks, and the maximum with 0 turns that into the
  // first entry.
  language_choice->setCurrentIndex(std::max(0, language_choice->findData(translator.language())));
  _show_branch_state();
}

void SettingsDialog::_save() {
  if (!_may_manage_settings()) return;
  // Comes before the reading of the number boxes and before the first write, so a refused figure
  // leaves the stored settings as they were.
  if (const auto why = typed_figures_refusal(*this, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")), *why);
    return;
  }
  try {
    // The page is checked before the first write too. Its message is thrown so that it reaches the
    // user through the same catch as a failed save; an empty message counts as no objection.
    if (const std::optional<QString> error = zatca_integration_tab->validate(); error && !error->isEmpty()) {
      throw UserError(*error);
    }
    settings_service->save_store_settings(to_int(user.value(QStringLiteral("id")), 0), Record{
        {QStringLiteral("store_name"), store_name->text().trimmed()},
        {QStringLiteral("tax_number"), tax_number->text().trimmed()},
        {QStringLiteral("phone"), phone->text().trimmed()},
        {QStringLiteral("address"), address->toPlainText().trimmed()},
        {QStringLiteral("currency"), currency->text().trimmed()},
        {QStringLiteral("receipt_footer"), receipt_footer->text().trimmed()},
    });

    QList<QPair<QString, QVariant>> values;
    // Replaces the value of a key already in the list but keeps its place: with a=1, b=2, putting
    // a=3 gives a=3, b=2. A new key goes to the end, so the writing order stays predictable.
    auto put = [&values](const QString& key, const QVariant& value) {
      for (auto& entry : values) {
        if (entry.first == key) {
          entry.second = value;
          return;
        }
      }
      values.append({key, value});
    };
    for (const QString& key : SYSTEM_SETTING_KEYS()) {
      QWidget* editor = editors_.value(key);
      // A key without an editor is saved as the logo, so any key other than store_logo_base64 in
      // the list must have its entry in editors_.
      put(key, editor ? editor_value(editor, key, translator) : QVariant(logo_base64));
    }
    // Merged last, so the page's value wins when a key is also among the dialog's own.
    for (const auto& [key, value] : zatca_integration_tab->collect()) put(key, value);
    settings_service->save_system_settings(to_int(user.value(QStringLiteral("id")), 0), values);
    // Kept on this device alone: the other devices keep their own language.
    // Left untouched, a device that has not chosen goes on with the shop's.
    const QString language = language_choice->currentData().toString();
    // Comes after both saves, so a failed save leaves the device's language alone. This dialog
    // keeps its translator, and the message below still appears in the old language.
    if (language != translator.language()) choose_device_language(language);
  } catch (const std::exception& e) {
    // Keys written before the failure stay written; saving again repairs the rest.
    prompter().warning(this, tr_text(QStringLiteral("settings.warning")), translator.refusal(QString::fromUtf8(e.what())));
    // Returning before accept() keeps the dialog open with the entries still in place for another
    // try.
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("settings.saved_title")),
                         tr_text(QStringLiteral("settings.saved_message")));
  accept();
}

// ---------------------------------------------------------------- registration

TARNU_REGISTER_DIALOG("settings", [](MainWindow& window) -> QDialog* {
  // The main window is the parent, so Qt deletes the dialog with it at the latest. The service is
  // shared with the window, while the user record is passed by value.
  return new SettingsDialog(window.settings_service, window.user, &window);
})

}  // namespace tarnu
