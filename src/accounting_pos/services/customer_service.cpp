#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/customer_service.h"

#include "accounting_pos/repositories/catalog_values.h"

#include <QRegularExpression>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/einvoicing/registry.h"
#include "accounting_pos/helpers/accounting.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// A whole number, also from text read as a typed figure is ("١٢", "1,000");
// a fraction (2.5 points) or "12,5" is refused, never cut to 2 or read as 125.
qint64 whole(const QString& key, const QVariant& value) {
  const bool fractional = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
  if (value.typeId() == QMetaType::QString || fractional) {
    // The one reading of a caller's figure, at no places: 2.5 is refused.
    const double real = catalog::require_double(value, key, 0);
    // Past what a whole number holds is no number of this program's.
    if (std::fabs(real) < 9.2e18) return static_cast<qint64>(real);
  } else if (const auto number = loose::exact_whole_number(value)) {
    return *number;
  }
  catalog::refuse_field_value(key, value);
}

QString text_of(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  return (!value.isValid() || value.isNull()) ? QString() : value.toString();
}

// ASCII digits for the Arabic-Indic ones a keyboard may give; blanks dropped.
QString plain_digits(const QString& text) {
  QString out;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (c.isSpace()) continue;
    if (u >= 0x0660 && u <= 0x0669)
      out += QChar(char16_t(u'0' + (u - 0x0660)));
    else if (u >= 0x06F0 && u <= 0x06F9)
      out += QChar(char16_t(u'0' + (u - 0x06F0)));
    else
      out += c;
  }
  return out;
}

// A buyer's VAT number makes the sale a standard e-invoice: where the Saudi
// rules apply (a Saudi store, or the Saudi authority active) it must have
// their form, or the authority refuses the sale after it is stored.
bool saudi_buyer_rules() {
  const QVariantMap system = SettingsRepository().get_system_settings();
  if (system.value(QStringLiteral("store_country"))
          .toString()
          .trimmed()
          .compare(QLatin1String("SA"), Qt::CaseInsensitive) == 0)
    return true;
  const std::optional<Authority> authority = active_authority(system);
  return authority && authority->key == QLatin1String("zatca");
}

bool digits_only(const QString& text, int count) {
  if (text.size() != count) return false;
  for (const QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

// The buyer's national address as a standard e-invoice carries it: trimmed,
// ASCII digits, an upper-case country code. Where the Saudi rules apply a
// buyer with a VAT number must have it complete (a Saudi address in full).
void settle_national_address(Record& customer, bool required) {
  const auto part = [&customer](const char* key) { return text_of(customer, QString::fromLatin1(key)).trimmed(); };
  const QString street = part("address_street");
  const QString building = plain_digits(part("address_building"));
  const QString district = part("address_district");
  const QString city = part("address_city");
  const QString postal = plain_digits(part("address_postal"));
  const QString country = part("address_country").toUpper();
  customer.insert(QStringLiteral("address_street"), street);
  customer.insert(QStringLiteral("address_building"), building);
  customer.insert(QStringLiteral("address_district"), district);
  customer.insert(QStringLiteral("address_city"), city);
  customer.insert(QStringLiteral("address_postal"), postal);
  customer.insert(QStringLiteral("address_country"), country);
  static const QRegularExpression country_code(QStringLiteral("^[A-Z]{2}$"));
  if (!country.isEmpty() && !country_code.match(country).hasMatch())
    throw UserError(QStringLiteral("رمز دولة العميل يجب أن يكون حرفين لاتينيين مثل SA"));
  if (!required) return;
  const QString prefix = QStringLiteral("العنوان الوطني للعميل غير مكتمل: ");
  if (street.isEmpty()) throw UserError(prefix + QStringLiteral("اسم الشارع مطلوب"));
  if (city.isEmpty()) throw UserError(prefix + QStringLiteral("اسم المدينة مطلوب"));
  if (country.isEmpty()) throw UserError(prefix + QStringLiteral("رمز الدولة مطلوب"));
  if (country != QLatin1String("SA")) return;
  if (!digits_only(building, 4)) throw UserError(prefix + QStringLiteral("رقم المبنى مطلوب من 4 أرقام"));
  if (district.isEmpty()) throw UserError(prefix + QStringLiteral("اسم الحي مطلوب"));
  if (!digits_only(postal, 5)) throw UserError(prefix + QStringLiteral("الرمز البريدي مطلوب من 5 أرقام"));
}

// Whether a customer record puts an opening balance, a credit limit or
// points on the account: any such figure that is not plainly zero.
bool carries_figures(const Record& customer) {
  for (const QString& key : {QStringLiteral("opening_balance"), QStringLiteral("credit_limit"),
                             QStringLiteral("loyalty_points_balance")}) {
    const QVariant value = customer.value(key);
    if (loose::is_falsy(value)) continue;
    const auto number = loose::finite_number(value);
    if (!number || *number != 0.0) return true;
  }
  return false;
}

}  // namespace

CustomerService::CustomerService(std::shared_ptr<CustomerRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<CustomerRepository>()) {}

Records CustomerService::list_customers(const QString& term) { return repository->list_customers(term); }

Records CustomerService::list_warehouses() { return repository->list_warehouses(); }

Records CustomerService::loyalty_summary(const QString& term) { return repository->loyalty_summary(term); }

Record CustomerService::loyalty_totals(const QString& term) { return repository->loyalty_totals(term); }

Records CustomerService::list_points_transactions(const QString& term, const QString& transaction_type,
                                                  const QString& customer_code) {
  return repository->list_points_transactions(term, transaction_type, customer_code);
}

Record CustomerService::load_customer(qint64 customer_id) {
  auto customer = repository->get_customer(customer_id);
  if (!customer) throw UserError(QStringLiteral("العميل غير موجود"));
  QVariantList transactions;
  for (const Record& row : repository->get_transactions(customer_id)) transactions.append(row);
  QVariantList points;
  for (const Record& row : repository->get_points_transactions(customer_id)) points.append(row);
  customer->insert(QStringLiteral("transactions"), transactions);
  customer->insert(QStringLiteral("points_transactions"), points);
  return *customer;
}

Record CustomerService::new_customer_template(std::optional<qint64> warehouse_id) {
  return Record{
      {"id", QVariant()},
      {"code", repository->next_code()},
      {"name", QStringLiteral("")},
      {"warehouse_id", (warehouse_id && *warehouse_id != 0) ? *warehouse_id : 1},
      {"warehouse_name", QStringLiteral("")},
      {"loyalty_points_balance", 0},
      {"phone", QStringLiteral("")},
      {"tax_number", QStringLiteral("")},
      {"address", QStringLiteral("")},
      {"address_street", QStringLiteral("")},
      {"address_building", QStringLiteral("")},
      {"address_district", QStringLiteral("")},
      {"address_city", QStringLiteral("")},
      {"address_postal", QStringLiteral("")},
      {"address_country", saudi_buyer_rules() ? QStringLiteral("SA") : QStringLiteral("")},
      {"opening_balance", 0},
      {"credit_limit", 0},
      {"is_active", true},
      {"notes", QStringLiteral("")},
      {"balance", 0},
      {"transactions", QVariantList()},
      {"points_transactions", QVariantList()},
  };
}

qint64 CustomerService::save_customer(qint64 acting_user_id, Record& customer) {
  const QString manage = QStringLiteral("customers.manage");
  const bool is_new = loose::is_falsy(customer.value(QStringLiteral("id")));
  if (!is_new) {
    require_right(acting_user_id, manage);
  } else {
    // The till registers a new buyer by name and phone; money or points on
    // his account are the customers page's work.
    const Record actor = require_right(acting_user_id, manage, {QStringLiteral("pos.access")});
    if (!is_admin(actor) && !effective_permissions(actor).contains(manage) && carries_figures(customer))
      throw missing_right({manage});
  }
  static const QRegularExpression proposed_code(QStringLiteral("^C[0-9]{6}$"));
  const QString code = text_of(customer, QStringLiteral("code")).trimmed();
  if (is_new) {
    // The proposed code was only a preview: let storage claim the next free one.
    if (proposed_code.match(code).hasMatch()) customer.insert(QStringLiteral("code"), QStringLiteral(""));
  } else if (code.isEmpty()) {
    throw UserError(QStringLiteral("رمز العميل مطلوب"));
  }
  const QString name = text_of(customer, QStringLiteral("name")).trimmed();
  if (name.isEmpty()) throw UserError(QStringLiteral("اسم العميل مطلوب"));

  const QString tax_number = plain_digits(text_of(customer, QStringLiteral("tax_number")));
  const bool saudi_buyer = !tax_number.isEmpty() && saudi_buyer_rules();
  if (saudi_buyer) {
    static const QRegularExpression saudi_vat(QStringLiteral("^3[0-9]{13}3$"));
    if (!saudi_vat.match(tax_number).hasMatch())
      throw UserError(QStringLiteral("الرقم الضريبي للعميل غير صالح: يجب أن يكون 15 رقماً يبدأ وينتهي بالرقم 3"));
    customer.insert(QStringLiteral("tax_number"), tax_number);
  }
  settle_national_address(customer, saudi_buyer);
  customer.insert(QStringLiteral("code"), text_of(customer, QStringLiteral("code")).trimmed());
  customer.insert(QStringLiteral("name"), name);
  const QVariant warehouse = customer.value(QStringLiteral("warehouse_id"));
  customer.insert(QStringLiteral("warehouse_id"),
                  loose::is_falsy(warehouse) ? 1 : whole(QStringLiteral("warehouse_id"), warehouse));
  const QVariant points = customer.value(QStringLiteral("loyalty_points_balance"));
  const bool no_points = !points.isValid() || points.isNull();
  // Money a journal entry will carry: finite and of a shop's scale. The
  // stored balance and its opening entry carry one figure, in the
  // currency's unit; it may be below 0 (the shop owes it), a limit may not.
  // Text is read as a typed figure is; a figure finer than the currency's
  // unit is refused, never rounded, and an empty text is no 0.
  const int decimals = store_currency_decimals();
  const QVariant opening = customer.value(QStringLiteral("opening_balance"));
  if (opening.isValid() && !opening.isNull())
    customer.insert(QStringLiteral("opening_balance"),
                    catalog::kept_as_given(catalog::require_figure(opening, QStringLiteral("opening_balance"), decimals),
                                           opening, QStringLiteral("opening_balance"), decimals));
  const QVariant limit = customer.value(QStringLiteral("credit_limit"));
  if (limit.isValid() && !limit.isNull())
    customer.insert(QStringLiteral("credit_limit"),
                    catalog::kept_as_given(catalog::require_amount(limit, QStringLiteral("credit_limit"), decimals), limit,
                                           QStringLiteral("credit_limit"), decimals));
  const qint64 opening_points = no_points ? 0 : whole(QStringLiteral("loyalty_points_balance"), points);
  if (opening_points < 0) throw UserError(QStringLiteral("رصيد نقاط العميل لا يمكن أن يكون سالبًا"));
  customer.insert(QStringLiteral("loyalty_points_balance"), opening_points);

  if (!is_new) {
    const qint64 id = whole(QStringLiteral("id"), customer.value(QStringLiteral("id")));
    repository->update_customer(id, customer);
    return id;
  }
  return repository->create_customer(customer);
}

qint64 CustomerService::adjust_points(qint64 acting_user_id, const QVariant& customer_id,
                                      const QVariant& points, const QString& notes,
                                      const QVariant& warehouse_id, const QString& key) {
  require_right(acting_user_id, QStringLiteral("loyalty.manage"));
  if (loose::is_falsy(customer_id)) throw UserError(QStringLiteral("اختر العميل أولاً"));
  const qint64 id = whole(QStringLiteral("customer_id"), customer_id);
  if (id == WALK_IN_CUSTOMER_ID) throw UserError(QStringLiteral("لا يتم احتساب نقاط للعميل النقدي الافتراضي"));
  // No points typed is refused as none: a change must be above zero.
  const bool blank = !points.isValid() || points.isNull() ||
                     (points.typeId() == QMetaType::QString && points.toString().trimmed().isEmpty());
  const qint64 change = blank ? 0 : whole(QStringLiteral("points"), points);
  if (change == 0) throw UserError(QStringLiteral("أدخل عدد نقاط أكبر من صفر"));
  if (change > MOST_POINTS_ADJUSTED || change < -MOST_POINTS_ADJUSTED)
    throw UserError(QStringLiteral("لا يمكن تعديل أكثر من 100000000 نقطة في المرة الواحدة"));
  const QString kind = change > 0 ? QStringLiteral("manual_add") : QStringLiteral("manual_deduct");
  QString note = notes.trimmed();
  if (note.isEmpty()) note = QStringLiteral("تعديل يدوي على النقاط");
  return repository->add_points_transaction(id, change, kind, QStringLiteral("manual"), QVariant(), warehouse_id,
                                            note, key);
}

void CustomerService::delete_customer(qint64 customer_id, qint64 acting_user_id) {
  const Record user = require_right(acting_user_id, QStringLiteral("customers.delete"));
  if (customer_id == WALK_IN_CUSTOMER_ID) throw UserError(QStringLiteral("لا يمكن حذف العميل النقدي الافتراضي"));
  const auto user_id = current_user_id(user);
  remove_once(QStringLiteral("customers"), QStringLiteral("customer"), customer_id, [&] {
    repository->delete_customer(customer_id, [&](Connection& c) {
      append_audit_row(c, QStringLiteral("delete"), QStringLiteral("customer"), customer_id, QString(),
                       QStringLiteral("حذف عميل"), user_id ? QVariant(*user_id) : QVariant(), QString(),
                       current_user_name(user));
    });
  });
}

}  // namespace tarnu
