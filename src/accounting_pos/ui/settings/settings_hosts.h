#pragma once

// What the system settings dialog shows and opens of other modules: the
// e-invoicing page, the local-network setup, the cloud branch identity and
// the warehouses editor. A module that provides one registers it once (at
// start-up or from a static initialiser); an empty registration removes it.
// Without a registration the dialog shows nothing of it and saves nothing
// for it: an empty e-invoicing page that collects no key, and no
// local-network mode, branch state, register button or warehouses button.

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace tarnu {

class SettingsService;
class InventoryService;
using UserRecord = QVariantMap;

// The e-invoicing page hosted as the last tab.
class EInvoicingPage : public QWidget {
 public:
  using QWidget::QWidget;
  // Fills the page from the system settings and the store record.
  virtual void load(const QVariantMap& system_settings, const QVariantMap& store_settings);
  // The objection to saving (the active authority's verdict on the tax
  // number as typed at this moment), or nothing.
  virtual std::optional<QString> validate();
  // The keys to save, in order.
  virtual QList<QPair<QString, QVariant>> collect();
};

struct EInvoicingHost {
  // Builds the page; `current_tax_number` gives the store tab's tax number as typed, trimmed.
  std::function<EInvoicingPage*(std::shared_ptr<SettingsService>, qint64 acting_user_id,
                                std::function<QString()> current_tax_number)>
      make_page;
  // Display name of the tax authority active in these settings, or empty.
  std::function<QString(const QVariantMap& system_settings)> active_authority_name;
};
void set_einvoicing_host(EInvoicingHost host);
const EInvoicingHost& einvoicing_host();

// The device's local-network mode. The setup dialog itself is the
// run_setup_dialog hook of the start-up (app.h).
struct LanHost {
  std::function<QString()> current_mode;  // read afresh from the network settings
  QHash<QString, QString> mode_titles;    // mode -> title; "standalone" is the fallback
};
void set_lan_host(LanHost host);
const LanHost& lan_host();

// This installation's identity as a cloud branch.
struct BranchState {
  QString code;
  bool is_main = false;
  QString main_name;
  bool registered = false;
  QString token;  // what the cloud knows this branch by, with the code
};
struct BranchHost {
  std::function<BranchState()> current_branch;
  // Registers under the name; the answer holds code, is_main and
  // local_products_conflict. Throws with the text to show.
  std::function<QVariantMap(const QString& name)> register_branch;
};
void set_branch_host(BranchHost host);
// What the dialog shows of the cloud branch identity; the program installs
// the cloud branch service as the branch host.
struct BranchInfo;
BranchState branch_state_of(const BranchInfo& info);
void install_branch_settings_host();
const BranchHost& branch_host();

// The warehouses editor, given a fresh inventory service and the signed-in user.
using WarehousesDialogFactory =
    std::function<QDialog*(std::shared_ptr<InventoryService>, const UserRecord& user, QWidget* parent)>;
void set_warehouses_dialog_factory(WarehousesDialogFactory factory);
const WarehousesDialogFactory& warehouses_dialog_factory();

}  // namespace tarnu
