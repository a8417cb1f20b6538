/*
 * Runs the supplier operations of the back office: listing, loading one supplier with its account
 * rows, preparing a blank one, saving and deleting. Reads go straight to the repository, while
 * saving and deleting first ask require_right about the acting user. Saving then turns the
 * caller's record into checked values and picks create or update by whether the record has an id.
 * Deleting hands the repository a callback that writes the audit note through the connection it is
 * given. The service holds no state besides the shared repository.
 */
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/supplier_service.h"

#include <QVariantList>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

using catalog::is_blank;
using catalog::require_amount;
using catalog::require_figure;
using catalog::kept_as_given;
using catalog::require_int;
using catalog::text_of;

namespace {

// "S" and six decimal digits of any script: the form the series hands out.
bool is_automatic_code(const QString& code) {
  // The length is checked before code[0] is read, so an empty code returns false without touching
  // a character. "S000012" passes; "S12" and "s000012" do not.
  if (code.size() != 7 || code[0] != QLatin1Char('S')) return false;
  for (int i = 1; i < code.size(); ++i)
    if (!code[i].isDigit()) return false;
  return true;
}

// A typed amount stored as a number, in the currency's unit as given:
// absent, null or 0 is 0; junk, an empty text or a finer figure is refused
// rather than stored as text in a money column, read as 0 or rounded. A
// balance may be below 0 (owed to the shop); a limit may not be below 0.
QVariant amount_of(const Record& supplier, const QString& key, bool is_balance) {
  const QVariant value = supplier.value(key);
  // An empty text is let through to the checks below on purpose, so that a cleared field is not
  // taken for a missing one and stored as 0.
  if (is_blank(value) && value.typeId() != QMetaType::QString) return 0.0;
  const int decimals = store_currency_decimals();
  return kept_as_given(is_balance ? require_figure(value, key, decimals) : require_amount(value, key, decimals), value,
                       key, decimals);
}

}  // namespace

// Inside the initializer, repository names the parameter and not the member, so both the test and
// the move act on what the caller passed. A null pointer gets a default repository.
SupplierService::SupplierService(std::shared_ptr<SupplierRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<SupplierRepository>()) {}

Records SupplierService::list_suppliers(const QString& term) { return repository->list_suppliers(term); }

Record SupplierService::load_supplier(qint64 supplier_id) {
  // A missing optional and an empty record both count as not found, so callers get either a filled
  // record or a UserError.
  std::optional<Record> supplier = repository->get_supplier(supplier_id);
  if (!supplier || supplier->isEmpty()) throw UserError(QStringLiteral("المورد غير موجود"));
  QVariantList transactions;
  for (const Record& row : repository->get_transactions(supplier_id)) transactions << row;
  supplier->insert(QStringLiteral("transactions"), transactions);
  return *supplier;
}

Record SupplierService::new_supplier_template() {
  return Record{{"id", QVariant()},
                {"code", repository->next_code()},
                {"name", QString()},
                {"phone", QString()},
                {"tax_number", QString()},
                {"address", QString()},
                {"opening_balance", 0.0},
                {"credit_limit", 0.0},
                {"is_active", true},
                {"notes", QString()},
                {"balance", 0.0},
                {"transactions", QVariantList()}};
}

qint64 SupplierService::save_supplier(qint64 acting_user_id, Record& supplier) {
  require_right(acting_user_id, QStringLiteral("suppliers.manage"));
  const QVariant id = supplier.value(QStringLiteral("id"));
  // A blank id is the one sign of a new supplier; it decides here between create and update and
  // how the code is treated below.
  const bool is_new = is_blank(id);
  const QString code = text_of(supplier.value(QStringLiteral("code"))).trimmed();
  // A code such as "S000012" on a new supplier is just the preview from new_supplier_template, and
  // another save may have taken it since. Blanking it leaves the choice to the repository.
  if (is_new && is_automatic_code(code)) supplier[QStringLiteral("code")] = QString();
  if (!is_new && code.isEmpty()) throw UserError(QStringLiteral("رمز المورد مطلوب"));
  const QString name = text_of(supplier.value(QStringLiteral("name"))).trimmed();
  if (name.isEmpty()) throw UserError(QStringLiteral("اسم المورد مطلوب"));
  const qint64 supplier_id = is_new ? 0 : require_int(id, QStringLiteral("id"));
  // The stored balance and its opening entry carry one figure, in the
  // currency's unit, or payables drift from the ledger.
  const QVariant opening = amount_of(supplier, QStringLiteral("opening_balance"), true);
  // Both amounts are parsed before name or amounts are written into the record, so a refused
  // figure leaves those fields as the caller gave them.
  const QVariant credit_limit = amount_of(supplier, QStringLiteral("credit_limit"), false);

  // The one case skipped is a new supplier with an automatic code, whose field was blanked above
  // and must stay blank. A new "ACME-1" or an edited "S000012" is stored trimmed.
  if (!is_new || !is_automatic_code(code)) supplier[QStringLiteral("code")] = code;
  supplier[QStringLiteral("name")] = name;
  supplier[QStringLiteral("opening_balance")] = opening;
  supplier[QStringLiteral("credit_limit")] = credit_limit;
  if (!is_new) {
    repository->update_supplier(supplier_id, supplier);
    return supplier_id;
  }
  return repository->create_supplier(supplier);
}

void SupplierService::delete_supplier(qint64 supplier_id, qint64 acting_user_id) {
  const Record user = require_right(acting_user_id, QStringLiteral("suppliers.delete"));
  remove_once(QStringLiteral("suppliers"), QStringLiteral("supplier"), supplier_id, [&] {
    repository->delete_supplier(supplier_id, [&](Connection& c) {
      const auto row =
          c.execute(QStringLiteral("SELECT code, name FROM suppliers WHERE id = ?"), {supplier_id}).fetchone_map();
      // The code and name are read here because the audit note needs them; throwing when there is
      // no row stops the callback before any note is written.
      if (!row) throw UserError(QStringLiteral("المورد غير موجود"));
      append_audit_note(c, [&] {
        AuditNote note = sensitive_action_note(user, QStringLiteral("delete"), QStringLiteral("supplier"), supplier_id,
                                               row->value(QStringLiteral("code")).toString(), QStringLiteral("حذف مورد"));
        note.old_value = row->value(QStringLiteral("name")).toString();
        return note;
      }());
    });
  });
}

}  // namespace tarnu
