#pragma once

// Shared set-up of the catalogue screen tests: a prepared database, a
// widget application, a scripted prompter in place of the message boxes,
// user records with chosen rights, and products made through the service.

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <ostream>
#include <memory>
#include <optional>

#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "support/prepared_db.h"
#include "support/sql_helpers.h"
#include "ui/shell/scripted_prompter.h"

class QWidget;

// Readable failure output for the Qt values these tests compare.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << (value.isNull() ? std::string("null") : value.toString().toStdString());
}
inline void PrintTo(const QVariantMap& map, std::ostream* out) {
  *out << "{";
  for (auto it = map.constBegin(); it != map.constEnd(); ++it)
    *out << it.key().toStdString() << ": " << (it.value().isNull() ? std::string("null") : it.value().toString().toStdString()) << ", ";
  *out << "}";
}

namespace tarnu::testing {

// Types `text` key by key into `widget` (Arabic letters included, which
// QTest::keyClicks cannot send).
void type_into(QWidget* widget, const QString& text);

class CatalogScreenTest : public PreparedDbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A signed-in record of a stored user holding exactly `permissions`
  // (role 2, so no administrator rights come from the role).
  QVariantMap user_with(const QStringList& permissions, const QString& username = QStringLiteral("clerk"));
  // The stored administrator.
  QVariantMap admin();
  void set_language(const QString& language);
  qint64 warehouse(const QString& name);
  qint64 category(const QString& name, std::optional<qint64> parent = std::nullopt);
  // A product through the service with a balance in `warehouse_id`.
  qint64 product(const QString& code, const QString& name, double quantity = 1.0, qint64 warehouse_id = 1,
                 const QVariantMap& extra = {});
  // What a sale does to stock: the balance falls and a movement explains it.
  void sell_from_stock(qint64 product_id, qint64 warehouse_id, double quantity);
  // Makes every audit write fail from now on.
  void break_audit_trail();
  qint64 audit_rows(const QString& entity_type);

  std::shared_ptr<ScriptedPrompter> prompts;
  std::unique_ptr<ScopedPrompter> scoped_prompter;
  std::shared_ptr<ProductService> products;
  std::shared_ptr<InventoryService> inventory;

 private:
  std::unique_ptr<QTemporaryDir> own_temp_;
  QByteArray saved_temp_;
  bool had_temp_ = false;
};

}  // namespace tarnu::testing
