#pragma once

// The e-invoicing page of the settings dialog: the choice of a tax authority,
// its activation against the store's tax number and, while the tax authority
// of Saudi Arabia is active, its panel. Texts are fixed Arabic.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/ui/settings_hosts.h"

namespace tarnu {

class SettingsService;

// The ZATCA panel: the live link for now.
class ZatcaIntegrationTab : public QWidget {
 public:
  explicit ZatcaIntegrationTab(std::shared_ptr<SettingsService> settings_service, QWidget* parent = nullptr);
  void load(const QVariantMap& system_settings, const QVariantMap& store_settings);
  QList<QPair<QString, QVariant>> collect();

  std::shared_ptr<SettingsService> settings_service;
  QCheckBox* enabled_checkbox = nullptr;
};

class EInvoicingTab : public EInvoicingPage {
 public:
  EInvoicingTab(std::shared_ptr<SettingsService> settings_service, std::function<QString()> current_tax_number = {},
                QWidget* parent = nullptr);

  void load(const QVariantMap& system_settings, const QVariantMap& store_settings) override;
  QList<QPair<QString, QVariant>> collect() override;
  std::optional<QString> validate() override;

  void _activate();
  void _deactivate();
  void _persist();
  void _apply_visibility();

  std::shared_ptr<SettingsService> settings_service;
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
