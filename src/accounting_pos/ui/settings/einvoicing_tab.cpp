/*
 * Lets the user pick a tax authority, switch it on or off, and edit the extra panel of the one in
 * force. The authority key is the state everything turns on: empty means no authority, and it
 * decides which groups show, what is collected and what is checked. load() takes it from the
 * stored settings, while activating and deactivating change it after a confirmation and save at
 * once. Other edits wait in the panel until validate() and collect() are called. The page is
 * offered to the settings dialog through a host installed at static initialisation.
 */
#include "accounting_pos/ui/settings/einvoicing_tab.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "accounting_pos/einvoicing/registry.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

namespace {
const QString kTitle = QStringLiteral("الفوترة الإلكترونية");
const QString kAuthorityGroup = QStringLiteral("الجهة الضريبية");
}  // namespace

// ---------------------------------------------------------------- the tab

EInvoicingTab::EInvoicingTab(std::shared_ptr<SettingsService> service, qint64 acting_user,
                             std::function<QString()> tax_number, QWidget* parent)
    : EInvoicingPage(parent),
      settings_service(std::move(service)),
      acting_user_id(acting_user),
      translator(device_language(settings_service.get())) {
  // Calling an empty std::function throws, and the tax number is later read without a check, so a
  // missing source becomes one that returns an empty string.
  current_tax_number = tax_number ? std::move(tax_number) : std::function<QString()>([] { return QString(); });
  // Its captions are fixed Arabic; its sentences read in the interface language.
  setLayoutDirection(translator.direction());

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(10);

  choose_group = new QGroupBox(kAuthorityGroup);
  auto* choose_layout = new QVBoxLayout(choose_group);
  auto* intro = new QLabel(translator.text(QStringLiteral("settings.einvoicing_intro")));
  intro->setWordWrap(true);
  choose_layout->addWidget(intro);
  auto* row = new QHBoxLayout();
  authority_combo = new QComboBox();
  row->addWidget(authority_combo, 1);
  auto* activate = new QPushButton(QStringLiteral("تفعيل"));
  connect(activate, &QPushButton::clicked, this, [this] { _activate(); });
  row->addWidget(activate);
  choose_layout->addLayout(row);

  // Coming authorities stay visible but cannot be chosen.
  auto* model = qobject_cast<QStandardItemModel*>(authority_combo->model());
  // Each item carries the authority's key as its data, which _activate() reads back. The item just
  // added sits at count() - 1, so the first one is row 0. Disabling it needs the combo's standard
  // item model, hence the null checks.
  for (const Authority& authority : list_authorities()) {
    QString text = authority.display_name();
    if (!authority.available) text += QStringLiteral(" — قريباً");
    authority_combo->addItem(text, authority.key);
    if (!authority.available && model) {
      if (auto* item = model->item(authority_combo->count() - 1)) item->setEnabled(false);
    }
  }

  active_group = new QGroupBox(kAuthorityGroup);
  auto* active_layout = new QHBoxLayout(active_group);
  active_label = new QLabel();
  active_label->setStyleSheet(QStringLiteral("font-weight:bold;"));
  active_layout->addWidget(active_label, 1);
  auto* deactivate = new QPushButton(QStringLiteral("إلغاء التفعيل"));
  connect(deactivate, &QPushButton::clicked, this, [this] { _deactivate(); });
  active_layout->addWidget(deactivate);

  // Created without a parent; adding it to the layout below hands it to this page.
  zatca_panel = new ZatcaIntegrationTab(settings_service, acting_user_id);

  layout->addWidget(choose_group);
  layout->addWidget(active_group);
  layout->addWidget(zatca_panel);
  layout->addStretch(1);
  // Must come last, since it touches both groups, the label and the panel. Until load() runs the
  // key is empty.
  _apply_visibility();
}

// The choice and the active group exclude each other: one shows exactly when the other is hidden.
// The panel needs the key "zatca" besides, so another known authority would show only the active
// group.
void EInvoicingTab::_apply_visibility() {
  const auto authority = get_authority(authority_key);
  choose_group->setVisible(!authority);
  active_group->setVisible(authority.has_value());
  zatca_panel->setVisible(authority && authority->key == QStringLiteral("zatca"));
  if (authority) active_label->setText(QStringLiteral("مفعّلة: ") + authority->display_name());
}

void EInvoicingTab::load(const QVariantMap& system_settings, const QVariantMap& store_settings) {
  const auto authority = active_authority(system_settings);
  authority_key = authority ? authority->key : QString();
  // Loaded whichever authority is active, so the panel already holds the stored values if the user
  // activates it later.
  zatca_panel->load(system_settings, store_settings);
  _apply_visibility();
}

// Merges the panel's settings with the authority's own, the latter winning on a shared key so that
// no key they share is returned with two values. For example, panel entries A=1, B=2 and authority
// entries B=0, C=3 give A=1, B=0, C=3.
QList<QPair<QString, QVariant>> EInvoicingTab::collect() {
  QList<QPair<QString, QVariant>> result;
  if (authority_key == QStringLiteral("zatca")) result = zatca_panel->collect();
  const bool live = !authority_key.isEmpty() && zatca_panel->enabled_checkbox->isChecked();
  for (const auto& [key, value] : authority_settings(authority_key, live)) {
    bool replaced = false;
    for (auto& entry : result) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) result.append({key, value});
  }
  return result;
}

// Returns the first objection, or nothing when the settings may be saved; without an active
// authority there is nothing to check. A missing message and an empty one both count as
// acceptance.
std::optional<QString> EInvoicingTab::validate() {
  const auto authority = get_authority(authority_key);
  if (!authority) return std::nullopt;
  if (auto message = authority->validate_tax_number(current_tax_number()); message && !message->isEmpty())
    return message;
  // The live link signs documents with the seller's national address: it
  // is not switched on while a part is missing.
  if (authority->key == QLatin1String("zatca") && zatca_panel->enabled_checkbox->isChecked()) {
    if (const QString problem = zatca_panel->address_problem(); !problem.isEmpty()) return problem;
  }
  return std::nullopt;
}

void EInvoicingTab::_persist() {
  // Deactivating states that the live link is off. Activating passes no live value, because that
  // choice belongs to the checkbox and reaches the settings through collect().
  const std::optional<bool> live = authority_key.isEmpty() ? std::optional<bool>(false) : std::nullopt;
  settings_service->save_system_settings(acting_user_id, authority_settings(authority_key, live));
}

void EInvoicingTab::_activate() {
  // An empty combo gives an empty key here. The lookup is checked even though coming authorities
  // are disabled in the list, as disabling an item does not by itself deselect it.
  const auto authority = get_authority(authority_combo->currentData().toString());
  if (!authority) {
    prompter().information(this, translator.text(QStringLiteral("settings.einvoicing_title")),
                           translator.refusal(QStringLiteral("هذه الجهة غير متاحة في هذا الإصدار بعد.")));
    return;
  }
  const auto message = authority->validate_tax_number(current_tax_number());
  if (message && !message->isEmpty()) {
    prompter().warning(
        this, translator.text(QStringLiteral("settings.einvoicing_title")),
        translator.refusal(*message + QStringLiteral("\nأدخله في تبويب (المتجر) ثم أعد التفعيل.")));
    return;
  }
  const QString question = QStringLiteral("تفعيل ") + authority->display_name() +
                           QStringLiteral("؟\nستُطبع الفواتير بعنوان (") + authority->tax_invoice_title_ar +
                           QStringLiteral(") مع رمز QR. الإرسال المباشر للهيئة يُفعَّل لاحقاً من الإعدادات "
                                          "التي ستظهر الآن.");
  if (!prompter().question(this, translator.text(QStringLiteral("settings.einvoicing_activate_title")),
                           translator.refusal(question)))
    return;
  // Set only after the tax number and the confirmation have passed, so a refusal leaves page and
  // settings untouched. It precedes _persist() and _apply_visibility() because both read it.
  authority_key = authority->key;
  _persist();
  _apply_visibility();
}

void EInvoicingTab::_deactivate() {
  if (!prompter().question(this, translator.text(QStringLiteral("settings.einvoicing_deactivate_title")),
                           translator.refusal(QStringLiteral(
                               "ستعود الفواتير الجديدة فواتير عادية بلا رمز QR، ويتوقف الإرسال للهيئة. "
                               "الفواتير المرسلة سابقاً وشهادة الربط تبقى محفوظة. متابعة؟")))) {
    return;
  }
  authority_key.clear();
  // Without this, activating again in the same dialog would find the box still ticked, and
  // collect() would report the link as live straight away.
  zatca_panel->enabled_checkbox->setChecked(false);
  _persist();
  _apply_visibility();
}

void install_einvoicing_settings_host() {
  EInvoicingHost host;
  host.make_page = [](std::shared_ptr<SettingsService> service, qint64 acting_user_id,
                      std::function<QString()> tax_number) {
    // The page is returned without a parent, so the caller has to place it in a widget or layout
    // that will own it.
    return new EInvoicingTab(std::move(service), acting_user_id, std::move(tax_number));
  };
  host.active_authority_name = [](const QVariantMap& system_settings) {
    const auto authority = active_authority(system_settings);
    return authority ? authority->display_name() : QString();
  };
  set_einvoicing_host(std::move(host));
}

}  // namespace tarnu

namespace tarnu {
namespace {
// The constant exists for its initialiser, which registers the host during static initialisation.
// Only functions are stored then; no widget is built until make_page is called, which must be
// after the application object exists.
const bool einvoicing_host_installed = [] {
  install_einvoicing_settings_host();
  return true;
}();
}  // namespace
}  // namespace tarnu
