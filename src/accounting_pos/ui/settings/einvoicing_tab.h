#pragma once

// The e-invoicing page of the settings dialog: the choice of a tax authority,
// its activation against the store's tax number and, while the tax authority
// of Saudi Arabia is active, its panel (live link, environment, request
// profile, national address, onboarding, connection test, resend and the
// offline self-test). Its captions are fixed Arabic; its sentences, hints and
// status line read in the interface language.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/einvoicing_zatca/certificate_manager.h"  // OnboardResult
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/settings/settings_hosts.h"

Q_DECLARE_METATYPE(tarnu::OnboardResult)

namespace tarnu {

class SettingsService;

// One onboarding with the authority, off the GUI thread. It belongs to no
// panel: it deletes itself once its thread has ended, and quitting the
// program waits for it, so that a closed dialog never cuts an onboarding
// short or leaves its certificate half stored.
class _OnboardWorker : public QThread {
  Q_OBJECT

 public:
  _OnboardWorker(QVariantMap profile, QString otp, qint64 acting_user_id, QObject* parent = nullptr);

  QVariantMap profile;
  QString otp;
  qint64 acting_user_id = 0;

 signals:
  // Emitted once, from the worker thread, at the end of run().
  void finished_with_result(const tarnu::OnboardResult& result);

 protected:
  void run() override;
};

// The ZATCA panel.
class ZatcaIntegrationTab : public QWidget {
 public:
  // `acting_user_id`: the signed-in user, who saves and onboards.
  ZatcaIntegrationTab(std::shared_ptr<SettingsService> settings_service, qint64 acting_user_id,
                      QWidget* parent = nullptr);

  void load(const QVariantMap& system_settings, const QVariantMap& store_settings);
  // The twelve system settings shown here, in their saving order.
  QList<QPair<QString, QVariant>> collect();
  void _refresh_status();
  // The first missing or malformed part of the national address typed here,
  // as the message that names it; empty when complete.
  QString address_problem() const;
  // Shows the missing commercial registration number's warning, or hides it.
  void _update_crn_warning();
  // Stores collect() key by key: the service reads its profile from the settings.
  void _persist_before_action();

  void _start_onboarding();
  void _onboarding_finished(const OnboardResult& result);
  void _test_connection();
  void _resend_pending();
  void _run_developer_mode();

  std::shared_ptr<SettingsService> settings_service;
  qint64 acting_user_id = 0;
  // The interface language of the device: the panel's sentences and hints.
  Translator translator;
  // The newest onboarding, until it has ended and deleted itself.
  QPointer<_OnboardWorker> _worker;
  QCheckBox* enabled_checkbox = nullptr;
  QComboBox* environment_combo = nullptr;
  QLabel* vat_label = nullptr;
  QLabel* org_label = nullptr;
  QLineEdit* unit_edit = nullptr;
  QLineEdit* crn_edit = nullptr;
  QLabel* crn_warning = nullptr;
  QLineEdit* category_edit = nullptr;
  QComboBox* invoice_type_combo = nullptr;
  QLineEdit* street_edit = nullptr;
  QLineEdit* building_edit = nullptr;
  QLineEdit* district_edit = nullptr;
  QLineEdit* city_edit = nullptr;
  QLineEdit* postal_edit = nullptr;
  QPushButton* onboard_button = nullptr;
  QPushButton* test_button = nullptr;
  QPushButton* resend_button = nullptr;
  QPushButton* dev_mode_button = nullptr;
  QLabel* status_label = nullptr;

 private:
  void _build_ui();
  // Runs a button's action; an error it lets through is shown under `title`.
  void _guarded(const QString& title, const std::function<void()>& action);
  // The store's tax number as shown, or empty when the store has none.
  QString _shown_tax_number() const;
  // How many documents wait under which other environment, one line each
  // in the interface language; empty when none.
  QString _left_in_other_environments();
};

class EInvoicingTab : public EInvoicingPage {
 public:
  EInvoicingTab(std::shared_ptr<SettingsService> settings_service, qint64 acting_user_id,
                std::function<QString()> current_tax_number = {}, QWidget* parent = nullptr);

  void load(const QVariantMap& system_settings, const QVariantMap& store_settings) override;
  QList<QPair<QString, QVariant>> collect() override;
  std::optional<QString> validate() override;

  void _activate();
  void _deactivate();
  void _persist();
  void _apply_visibility();

  std::shared_ptr<SettingsService> settings_service;
  qint64 acting_user_id = 0;
  Translator translator;
  std::function<QString()> current_tax_number;
  QString authority_key;
  QGroupBox* choose_group = nullptr;
  QComboBox* authority_combo = nullptr;
  QGroupBox* active_group = nullptr;
  QLabel* active_label = nullptr;
  ZatcaIntegrationTab* zatca_panel = nullptr;
};

// Makes the settings dialog host this page.
void install_einvoicing_settings_host();

}  // namespace tarnu
