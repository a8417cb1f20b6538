#include "accounting_pos/services/sales_service.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cmath>

#include "accounting_pos/config.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing/kept_reason.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/helpers/pricing.h"
#include "accounting_pos/helpers/whole_documents.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/utils/activity_logger.h"
#include "accounting_pos/utils/loose_values.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

constexpr qint64 kWalkInCustomer = 1;
constexpr double kOwingTolerance = 0.0001;
// A refund may exceed the return's total only by rounding to 3 decimals.
constexpr double kRefundTolerance = 0.0005;
constexpr double kDefaultPointValue = 0.01;

const Logger& logger() {
  static const Logger instance = get_logger(QStringLiteral("accounting_pos.services.sales_service"));
  return instance;
}

// How far the e-invoice of a document stored before has gone: a save
// answered with its stored document makes and sends it once only. A row
// that only records the document as owed (written with it, unsigned) is
// made now, as the first save would have.
enum class EInvoiceStage { none, owed, begun };

EInvoiceStage einvoice_stage(const QString& kind, const QVariant& id) {
  const QString kept = QStringLiteral("einvoicing_unsent/%1_%2.json").arg(kind).arg(to_int(id));
  if (QFile::exists(QDir(DATA_DIR()).filePath(kept))) return EInvoiceStage::begun;
  return db_session([&](Connection& c) {
    const std::optional<Row> row =
        c.execute(QStringLiteral("SELECT status, uuid FROM einvoicing_submissions WHERE document_kind = ? AND "
                                 "document_id = ? ORDER BY id DESC LIMIT 1"),
                  {kind, id.toString()})
            .fetchone();
    if (!row) return EInvoiceStage::none;
    const bool unsigned_owed = (*row)[0].toString() == QLatin1String("NOT_SENT") && (*row)[1].toString().isEmpty();
    return unsigned_owed ? EInvoiceStage::owed : EInvoiceStage::begun;
  });
}

// True when a document answered as stored before needs nothing more; when
// its e-invoice is owed in the books, `result` says so for the send.
bool stored_before_and_done(Record& result, const QString& kind) {
  if (!result.value(QStringLiteral("already_stored")).toBool()) return false;
  switch (einvoice_stage(kind, result.value(QStringLiteral("id")))) {
    case EInvoiceStage::begun:
      return true;
    case EInvoiceStage::owed:
      result.insert(EINVOICE_OBLIGATION_STORED, true);
      return false;
    case EInvoiceStage::none:
      return false;
  }
  return false;
}

[[noreturn]] void bad_value(const QString& key, const QVariant& value) { catalog::refuse_field_value(key, value); }

bool is_blank(const QVariant& value) {
  return !value.isValid() || value.isNull() ||
         (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty());
}

// A number from a record: absent or null gives the fallback; anything
// else, an empty text included, must read as a finite number no shop figure
// exceeds. Text is read by the typed figures' rules ("12,5" and "1e5" are no
// numbers), of at most `places` decimals.
double number_or(const Record& record, const QString& key, double fallback, int places) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return fallback;
  const auto number = catalog::given_number(value, key, places);
  if (!number) bad_value(key, value);
  if (std::fabs(*number) > catalog::kLargestFigure)
    catalog::refuse_past_bounds(key, value, -catalog::kLargestFigure, catalog::kLargestFigure);
  return *number;
}

// An amount paid, refunded or charged: below 0 is refused, never read as 0.
// Money, so held in the currency's `decimals` as given: a finer figure is
// refused, never rounded to fit.
double amount_or(const Record& record, const QString& key, double fallback, int decimals) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) return fallback;
  const auto number = catalog::given_number(value, key, decimals);
  if (!number) bad_value(key, value);
  if (*number < 0.0 || *number > catalog::kLargestFigure)
    catalog::refuse_past_bounds(key, value, 0.0, catalog::kLargestFigure);
  return catalog::kept_as_given(*number, value, key, decimals);
}

// A discount given in money: as number_or, held in the currency's decimals.
double money_or(const Record& record, const QString& key, double fallback, int decimals) {
  const double number = number_or(record, key, fallback, decimals);
  return catalog::kept_as_given(number, record.value(key), key, decimals);
}

// Ids and counts are whole: 1.5 is refused, never read as 1.
qint64 whole(const QString& key, const QVariant& value) {
  const auto number = loose::exact_whole_number(value);
  if (!number) bad_value(key, value);
  return *number;
}

qint64 whole_or(const Record& record, const QString& key, qint64 fallback) {
  const QVariant value = record.value(key);
  return is_blank(value) ? fallback : whole(key, value);
}

QVariant required(const Record& record, const QString& key) {
  const QVariant value = record.value(key);
  if (!value.isValid() || value.isNull()) throw UserError(QStringLiteral("الحقل %1 مفقود في سطر الصنف").arg(key));
  return value;
}

QString text_or(const Record& record, const QString& key, const QString& fallback) {
  const QVariant value = record.value(key);
  return (!value.isValid() || value.isNull()) ? fallback : value.toString();
}

// None, 0 or empty text: the sale has no customer.
bool has_customer(const QVariant& customer_id) { return !loose::is_falsy(customer_id); }

// A reference to another row as stored: "no row" (0, empty text) becomes
// null, because the column is a foreign key.
QVariant reference_or_null(const QVariant& value) { return loose::is_falsy(value) ? QVariant() : value; }

bool is_walk_in(const QVariant& customer_id) {
  return has_customer(customer_id) && whole(QStringLiteral("customer_id"), customer_id) == kWalkInCustomer;
}

double sum_of(const Records& items, const QString& key) {
  CompensatedSum sum;
  for (const Record& item : items) sum.add(to_double(item.value(key)));
  return sum.value();
}

// The money value of one loyalty point; a value of 0 or less means points
// cannot be turned into money at all.
double point_value(const QVariantMap& settings) {
  const QVariant value = settings.value(QStringLiteral("loyalty_point_value"));
  if (is_blank(value)) return kDefaultPointValue;
  double number = 0.0;
  if (value.typeId() == QMetaType::QString) return written_number(value.toString()).value_or(0.0);  // a setting's text
  number = to_double(value);
  return std::isfinite(number) ? number : 0.0;
}

}  // namespace

SalesService::SalesService(std::shared_ptr<SalesRepository> repository,
                           std::shared_ptr<ProductRepository> product_repository,
                           std::shared_ptr<SettingsRepository> settings_repository,
                           std::shared_ptr<CashierService> cashier_service)
    : repository(repository ? std::move(repository) : std::make_shared<SalesRepository>()),
      product_repository(product_repository ? std::move(product_repository) : std::make_shared<ProductRepository>()),
      settings_repository(settings_repository ? std::move(settings_repository)
                                              : std::make_shared<SettingsRepository>()),
      cashier_service(cashier_service ? std::move(cashier_service) : std::make_shared<CashierService>()) {
  install_sales_einvoice_finisher();
}

void install_sales_einvoice_finisher() {
  // A kept sale whose catalogue or settings could not be read is finished
  // by the resend, with the data as it is then; once per process.
  static const bool finisher = [] {
    set_einvoice_document_finisher(
        [](const EInvoiceDocument& unfinished) { return SalesService()._finish_einvoice_document(unfinished); });
    set_einvoice_document_source([](const QString& kind, qint64 id, qint64 sale_id) {
      return SalesService()._stored_einvoice_document(kind, id, sale_id);
    });
    return true;
  }();
  (void)finisher;
}

// ---------------------------------------------------------------- lines, stock and tax

Records SalesService::_prepare_items(const Records& items) {
  Records prepared;
  prepared.reserve(items.size());
  const int decimals = currency_decimals(settings_repository->get_system_settings());
  for (const Record& item : items) {
    const double quantity = number_or(item, QStringLiteral("quantity"), 0.0, catalog::kQuantityPlaces);
    const double unit_price = number_or(item, QStringLiteral("unit_price"), 0.0, catalog::kFinestPlaces);
    // The price keeps its own places and the line becomes money once, below;
    // what a line gives away is money already, finer refused, never rounded.
    const double discount = number_or(item, QStringLiteral("discount"), 0.0, decimals);
    if (!(quantity > 0.0)) throw UserError(QStringLiteral("كمية الصنف يجب أن تكون أكبر من صفر"));
    if (unit_price < 0.0) throw UserError(QStringLiteral("سعر الصنف لا يمكن أن يكون سالبًا"));
    const qint64 product_id = whole(QStringLiteral("product_id"), required(item, QStringLiteral("product_id")));
    const QVariant product_name = required(item, QStringLiteral("product_name"));
    const double gross = quantity * unit_price;
    if (gross > catalog::kLargestFigure) bad_value(QStringLiteral("line_total"), gross);
    // A line gives away at most its own amount: more is refused, never cut
    // to the line (a sale of 0.00), and a negative discount is no discount.
    const double line_amount = round_money(gross, decimals);
    if (discount < 0.0 || discount - line_amount > kOwingTolerance)
      catalog::refuse_past_bounds(QStringLiteral("discount"), item.value(QStringLiteral("discount")), 0.0, line_amount);
    // A line cannot give away more than its own amount; the header's
    // discount adds up these capped values. Amounts in the currency's
    // smallest unit, as the till shows them.
    const SaleLineFigures figures =
        compute_sale_figures({SaleLineInput{quantity, unit_price, discount, false}}, 0.0, 0.0, 0.0, decimals).lines[0];
    prepared.append(Record{
        {"product_id", product_id},
        {"product_code", text_or(item, QStringLiteral("product_code"), QStringLiteral(""))},
        {"product_name", product_name},
        {"quantity", quantity},
        {"unit_price", unit_price},
        {"discount", figures.discount},
        {"line_total", figures.line_total},
    });
  }
  return prepared;
}

void SalesService::_validate_stock(const Records& items, qint64 warehouse_id) {
  const QVariantMap settings = settings_repository->get_system_settings();
  if (is_truthy(settings.value(QStringLiteral("allow_negative_stock")))) return;
  for (const Record& item : items) {
    const double balance =
        product_repository->get_stock_balance(to_int(item.value(QStringLiteral("product_id"))), warehouse_id);
    if (balance < to_double(item.value(QStringLiteral("quantity")))) {
      throw UserError(QStringLiteral("المخزون غير كاف للصنف ") + item.value(QStringLiteral("product_name")).toString() +
                      QStringLiteral("، المتوفر ") + format_fixed(balance, 3));
    }
  }
}

double SalesService::_tax_rate(const QVariantMap& settings) {
  const QVariant rate_value = settings.value(QStringLiteral("default_tax_rate"));
  double rate = 0.0;
  if (!is_blank(rate_value)) {
    // A stored setting (a number, or a setting's text).
    rate = to_double(rate_value, 0.0);
    if (!std::isfinite(rate)) rate = 0.0;
  }
  return rate;
}

QList<SaleLineInput> SalesService::_sale_lines(const Records& items) {
  QVariantList ids;
  for (const Record& item : items) ids.append(item.value(QStringLiteral("product_id")));
  const QHash<qint64, bool> exempt = product_repository->tax_exempt_map(ids);
  QList<SaleLineInput> lines;
  for (const Record& item : items) {
    lines.append(SaleLineInput{to_double(item.value(QStringLiteral("quantity"))),
                               to_double(item.value(QStringLiteral("unit_price"))),
                               to_double(item.value(QStringLiteral("discount"))),
                               exempt.value(to_int(item.value(QStringLiteral("product_id"))), false)});
  }
  return lines;
}

double SalesService::_compute_tax(const Records& items, double invoice_level_discount) {
  const double rate = _tax_rate(settings_repository->get_system_settings());
  QList<SaleTaxLine> lines;
  const QList<SaleLineInput> priced = _sale_lines(items);
  for (qsizetype i = 0; i < items.size(); ++i)
    lines.append(SaleTaxLine{to_double(items[i].value(QStringLiteral("line_total"))), priced[i].exempt});
  return compute_sale_tax(lines, invoice_level_discount, rate);
}

// ---------------------------------------------------------------- completing a sale

Record SalesService::complete_sale(qint64 acting_user_id, const Record& invoice, const Records& items) {
  if (auto sent = save_whole_on_main_device({whole_kind::SALE, acting_user_id, invoice, items}, repository,
                                                product_repository, settings_repository)) return *sent;
  require_right(acting_user_id, QStringLiteral("pos.access"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ فاتورة بدون أصناف"));
  const Records prepared = _prepare_items(items);
  const qint64 warehouse_id = whole_or(invoice, QStringLiteral("warehouse_id"), 1);
  // A retry of a sale already stored under its key finds its stock and
  // points taken by it; the repository answers with the stored sale. Asked
  // only when a check refuses, so a first save costs no look-up.
  const QString key = document_key(invoice);
  const auto stored_before = [&] { return !key.isEmpty() && find_document(SALE_KEYS, key).has_value(); };
  bool retry = false;
  try {
    _validate_stock(prepared, warehouse_id);
  } catch (const UserError&) {
    retry = stored_before();
    // A product or warehouse that does not exist has no stock either: say
    // what is really wrong. The repository checks every reference again.
    if (!retry) repository->check_references(
        Record{{"warehouse_id", warehouse_id},
               {"customer_id", reference_or_null(invoice.value(QStringLiteral("customer_id")))},
               {"created_by_user_id", reference_or_null(invoice.value(QStringLiteral("created_by_user_id")))}},
        prepared);
    if (!retry) throw;
  }

  const QVariantMap settings = settings_repository->get_system_settings();
  const int decimals = currency_decimals(settings);
  const auto money = [decimals](double value) { return round_money(value, decimals); };
  const QVariant invoice_no = invoice.value(QStringLiteral("invoice_no"));
  CompensatedSum gross;
  for (const Record& line : prepared)
    gross.add(money(to_double(line.value(QStringLiteral("quantity"))) * to_double(line.value(QStringLiteral("unit_price")))));
  const double line_discounts = money(sum_of(prepared, QStringLiteral("discount")));
  const double invoice_discount = money_or(invoice, QStringLiteral("discount"), 0.0, decimals);
  if (invoice_discount < 0.0)
    catalog::refuse_past_bounds(QStringLiteral("discount"), invoice.value(QStringLiteral("discount")), 0.0,
                                money(gross.value() - line_discounts));
  const QVariant customer_id = invoice.value(QStringLiteral("customer_id"));
  // What is left to discount once the lines took theirs.
  const double discountable = money(gross.value() - line_discounts);
  if (invoice_discount - discountable > kOwingTolerance) {
    throw UserError(QStringLiteral("خصم الفاتورة (%1) لا يمكن أن يتجاوز إجمالي الفاتورة (%2)")
                        .arg(money_text(invoice_discount, decimals), money_text(discountable, decimals)));
  }
  // Read only to refuse junk: the points are priced here, not by the screen.
  (void)number_or(invoice, QStringLiteral("points_discount"), 0.0, catalog::kFinestPlaces);
  const qint64 asked_points = whole_or(invoice, QStringLiteral("redeemed_points"), 0);
  qint64 redeemed_points = std::max<qint64>(asked_points, 0);
  if (!retry) {
    try {
      redeemed_points =
          _redeemable_points(asked_points, customer_id, point_value(settings), discountable - invoice_discount);
    } catch (const UserError&) {
      if (!stored_before()) throw;
    }
  }

  // Every figure from the one pricing rule the till shows: worth exactly the
  // points taken, tax on the rounded base, total = net + tax.
  const SaleFigures figures =
      compute_sale_figures(_sale_lines(prepared), invoice_discount,
                           static_cast<double>(redeemed_points) * point_value(settings), _tax_rate(settings), decimals);
  const double points_discount = figures.points_discount;
  const double subtotal = figures.subtotal;
  const double discount = figures.discount;
  const double tax = figures.tax;
  const double total = figures.total;
  double paid = money(std::min(amount_or(invoice, QStringLiteral("paid"), 0.0, decimals), total));

  const QString payment_method = text_or(invoice, QStringLiteral("payment_method"), PAYMENT_CASH);
  if (payment_method == PAYMENT_CREDIT) paid = 0.0;
  // A cash or card sale to the walk-in customer is always settled in full.
  if ((payment_method == PAYMENT_CASH || payment_method == PAYMENT_CARD) &&
      (!has_customer(customer_id) || is_walk_in(customer_id)))
    paid = total;
  const double remaining = money(std::max(total - paid, 0.0));
  if (remaining > kOwingTolerance && !has_customer(customer_id))
    throw UserError(QStringLiteral("اختر العميل عند وجود مبلغ آجل"));
  if (remaining > kOwingTolerance && is_walk_in(customer_id))
    throw UserError(QStringLiteral("لا يمكن تسجيل مبلغ آجل على العميل النقدي"));

  // What the cart says, as the caller sent it: a retry under its key is
  // answered with the stored sale only when it says the same.
  QString settled = digest_figure(money(amount_or(invoice, QStringLiteral("paid"), 0.0, decimals)));
  if (payment_method == PAYMENT_CREDIT)
    settled = digest_figure(0.0);
  else if ((payment_method == PAYMENT_CASH || payment_method == PAYMENT_CARD) &&
           (!has_customer(customer_id) || is_walk_in(customer_id)))
    settled = QStringLiteral("in full");
  QList<QStringList> digest_lines;
  for (const Record& line : prepared)
    digest_lines << QStringList{digest_reference(line.value(QStringLiteral("product_id"))),
                                digest_figure(to_double(line.value(QStringLiteral("quantity")))),
                                digest_figure(to_double(line.value(QStringLiteral("unit_price")))),
                                digest_figure(to_double(line.value(QStringLiteral("discount")))),
                                digest_value(line.value(QStringLiteral("product_name")))};
  // The seller too: his drawer takes the cash.
  const QString digest = content_digest(
      {QStringLiteral("sale"), QString::number(warehouse_id),
       has_customer(customer_id) ? digest_reference(customer_id) : QString(), payment_method, settled,
       digest_figure(invoice_discount), QString::number(asked_points),
       digest_reference(reference_or_null(invoice.value(QStringLiteral("created_by_user_id"))))},
      digest_lines);

  Records payments;
  if (paid > 0.0) {
    payments.append(Record{{"method", payment_method}, {"amount", paid}});
  } else if (payment_method == PAYMENT_CREDIT) {
    payments.append(Record{{"method", PAYMENT_CREDIT}, {"amount", 0.0}});
  }

  Record header{
      {"invoice_no", invoice_no},
      {"customer_id", reference_or_null(customer_id)},
      {"warehouse_id", warehouse_id},
      {"subtotal", subtotal},
      {"discount", discount},
      {"tax", tax},
      {"total", total},
      {"paid", paid},
      {"remaining", remaining},
      {"payment_method", payment_method},
      {"created_by_user_id", invoice.value(QStringLiteral("created_by_user_id"))},
      {"redeemed_points", redeemed_points},
      {"points_discount", points_discount},
      {"enforce_stock", !is_truthy(settings.value(QStringLiteral("allow_negative_stock")))},
  };
  // The seller's drawer takes the cash in the sale's own transaction.
  const QVariant seller = invoice.value(QStringLiteral("created_by_user_id"));
  if (!loose::is_falsy(seller)) header.insert(QStringLiteral("cashier_user_id"), seller);
  if (invoice.contains(DOCUMENT_KEY)) {
    header.insert(DOCUMENT_KEY, invoice.value(DOCUMENT_KEY));
    header.insert(DOCUMENT_DIGEST, digest);
  }

  _add_einvoice_obligation(header, header, prepared, QStringLiteral("sales_invoice"), settings);
  Record result = repository->create_sale(header, prepared, payments);
  // Stored before and taken further then: nothing more to do.
  if (stored_before_and_done(result, QStringLiteral("sales_invoice"))) return result;

  try {
    QString number = result.value(QStringLiteral("invoice_no")).toString();
    if (number.isEmpty()) number = header.value(QStringLiteral("invoice_no")).toString();
    const QVariant user_id = header.value(QStringLiteral("created_by_user_id"));
    log_activity(loose::is_falsy(user_id) ? std::nullopt : loose::exact_whole_number(user_id),
                 QStringLiteral("إنشاء"), QStringLiteral("فاتورة مبيعات"),
                 loose::exact_whole_number(result.value(QStringLiteral("id"))),
                 QStringLiteral("إنشاء فاتورة مبيعات برقم ") + number + QStringLiteral(" بقيمة ") + repr_double(total));
  } catch (const std::exception& e) {
    logger().exception(QStringLiteral("Failed to log activity"), e);
  }

  _submit_einvoice(result, header, prepared, QStringLiteral("sales_invoice"), settings);
  return result;
}

qint64 SalesService::_redeemable_points(qint64 requested, const QVariant& customer_id, double value_of_point,
                                       double room) {
  if (requested < 0) bad_value(QStringLiteral("redeemed_points"), requested);
  if (requested == 0 || !(value_of_point > 0.0) || !has_customer(customer_id) || is_walk_in(customer_id)) return 0;
  const auto customer = CustomerRepository().get_customer(whole(QStringLiteral("customer_id"), customer_id));
  if (!customer) throw UserError(QStringLiteral("العميل غير موجود"));
  // Points the customer does not hold are refused, never cut: the screen
  // priced them, and a cut would leave the customer owing the difference.
  // The repository checks the balance again under the write lock.
  const qint64 held = std::max<qint64>(to_int(customer->value(QStringLiteral("loyalty_points_balance")), 0), 0);
  if (requested > held) throw UserError(QStringLiteral("رصيد نقاط العميل لا يكفي"));
  // No more than the invoice has left to discount.
  const qint64 fitting = static_cast<qint64>(std::floor(std::max(room, 0.0) / value_of_point + 1e-9));
  return std::min(requested, fitting);
}

// ---------------------------------------------------------------- e-invoicing

EInvoiceDocument SalesService::_einvoice_document(const Record& prepared, const Records& items, const QString& kind,
                                                  const QVariantMap& settings) {
  EInvoiceDocument document = prepared;
  document.remove(EINVOICE_OBLIGATION_KEY);
  document.insert(QStringLiteral("document_kind"), kind);
  QVariantList lines;
  for (const Record& item : items) lines.append(item);
  document.insert(QStringLiteral("items"), lines);
  // The rate the sale was taxed at, also for a document finished later
  // (a return names its sale's).
  if (!prepared.contains(QStringLiteral("tax_rate")))
    document.insert(QStringLiteral("tax_rate"), _tax_rate(settings));
  return document;
}

void SalesService::_add_einvoice_obligation(Record& stored, const Record& prepared, const Records& items,
                                            const QString& kind, const QVariantMap& settings) {
  EInvoiceDocument document = _einvoice_document(prepared, items, kind, settings);
  document.insert(UNFINISHED_DOCUMENT_KEY, true);
  // A store setting that cannot be read stops the sale here, before
  // anything is stored.
  if (const std::optional<QVariantMap> obligation = get_einvoicing_service().obligation(settings, document))
    stored.insert(EINVOICE_OBLIGATION_KEY, *obligation);
}

std::optional<EInvoiceDocument> SalesService::_stored_einvoice_document(const QString& kind, qint64 id,
                                                                        qint64 sale_id) {
  const QVariantMap settings = settings_repository->get_system_settings();
  const auto sale = repository->get_invoice(sale_id);
  if (!sale || sale->isEmpty()) return std::nullopt;
  Records items;
  for (const QVariant& item : sale->value(QStringLiteral("items")).toList()) {
    Record line = item.toMap();
    line.remove(QStringLiteral("product_name_en"));
    items.append(line);
  }
  Record prepared;
  if (kind == QLatin1String("sales_return")) {
    Record back;
    for (const Record& stored : repository->list_returns_for_invoice(sale_id))
      if (to_int(stored.value(QStringLiteral("id"))) == id) back = stored;
    if (back.isEmpty()) return std::nullopt;
    items.clear();
    for (const QVariant& item : back.value(QStringLiteral("items")).toList()) items.append(item.toMap());
    for (const char* key : {"return_no", "return_date", "invoice_id", "customer_id", "subtotal", "tax", "total",
                            "refund_amount", "notes"})
      prepared.insert(QString::fromLatin1(key), back.value(QString::fromLatin1(key)));
    prepared.insert(QStringLiteral("warehouse_id"), sale->value(QStringLiteral("warehouse_id")));
    prepared.insert(QStringLiteral("payment_method"),
                    text_or(*sale, QStringLiteral("payment_method"), PAYMENT_CASH));
    prepared.insert(QStringLiteral("original_invoice_no"), sale->value(QStringLiteral("invoice_no")));
    const QString notes = back.value(QStringLiteral("notes")).toString();
    prepared.insert(QStringLiteral("reason"), notes.trimmed().isEmpty() ? QStringLiteral("إرجاع أصناف") : notes);
  } else {
    for (const char* key : {"invoice_no", "invoice_date", "customer_id", "warehouse_id", "subtotal", "discount", "tax",
                            "total", "paid", "remaining", "payment_method", "created_by_user_id", "redeemed_points",
                            "points_discount"})
      if (sale->contains(QString::fromLatin1(key)))
        prepared.insert(QString::fromLatin1(key), sale->value(QString::fromLatin1(key)));
  }
  EInvoiceDocument document = _einvoice_document(prepared, items, kind, settings);
  document.insert(QStringLiteral("id"), id);
  document.insert(UNFINISHED_DOCUMENT_KEY, true);
  return document;
}

void SalesService::_submit_einvoice(Record& result, const Record& prepared, const Records& items,
                                    const QString& kind, const QVariantMap& settings) {
  try {
    EInvoicingService& einvoicing = get_einvoicing_service();
    // Decided with the settings the document was made with: on a till, a
    // read now could find the link gone after the commit and lose it.
    if (!einvoicing.enabled_with(settings)) return;

    // What the stored sale itself gives; it cannot fail, so the sale is kept
    // for the resend whatever goes wrong after it.
    EInvoiceDocument document = _einvoice_document(prepared, items, kind, settings);
    document.insert(QStringLiteral("id"), result.value(QStringLiteral("id")));
    QVariant number = result.value(QStringLiteral("invoice_no"));
    if (loose::is_falsy(number)) number = prepared.value(QStringLiteral("invoice_no"));
    document.insert(QStringLiteral("invoice_no"), number);
    document.insert(QStringLiteral("return_no"), result.value(QStringLiteral("return_no")));
    // Its obligation is in the books already: nothing to keep on the device.
    if (result.take(EINVOICE_OBLIGATION_STORED).toBool()) document.insert(OBLIGATION_STORED_KEY, true);

    std::optional<QString> unfinished;
    try {
      document = _finish_einvoice_document(document, settings);
    } catch (const std::exception& e) {
      logger().exception(QStringLiteral("فشل استدعاء الفوترة الإلكترونية"), e);
      unfinished = kept_reason(std::current_exception());
    }
    SendResult sent;
    if (unfinished) {
      document.insert(UNFINISHED_DOCUMENT_KEY, true);
      sent = einvoicing.keep_not_sent(document, *unfinished);
    } else {
      sent = einvoicing.send_stored(document);
    }
    result.insert(QStringLiteral("einvoicing_status"), sent.status);
    result.insert(QStringLiteral("einvoicing_message"), sent.message);
  } catch (const std::exception& e) {
    logger().exception(QStringLiteral("فشل استدعاء الفوترة الإلكترونية"), e);
  } catch (...) {
    logger().error(QStringLiteral("فشل استدعاء الفوترة الإلكترونية"));
  }
}

EInvoiceDocument SalesService::_finish_einvoice_document(const EInvoiceDocument& unfinished,
                                                         const std::optional<QVariantMap>& sale_settings) {
  EInvoiceDocument document = unfinished;
  document.remove(UNFINISHED_DOCUMENT_KEY);
  Record buyer;
  const QVariant customer_id = document.value(QStringLiteral("customer_id"));
  if (has_customer(customer_id)) {
    const qint64 id = whole(QStringLiteral("customer_id"), customer_id);
    if (id != kWalkInCustomer) {
      try {
        if (auto customer = CustomerRepository().get_customer(id)) buyer = *customer;
      } catch (const ServerUnavailableError&) {
        // The main device is out of reach, not the buyer: finished later.
        throw;
      } catch (const std::exception&) {
        // An unreadable buyer only makes the document a simplified one.
      }
    }
  }
  Records items;
  for (const QVariant& item : document.value(QStringLiteral("items")).toList()) items.append(item.toMap());

  // Each line's tax category and unit as the catalogue holds them; the
  // rate is the one the sale was taxed at.
  const QVariantMap settings = sale_settings ? *sale_settings : settings_repository->get_system_settings();
  if (!document.contains(QStringLiteral("tax_rate"))) document.insert(QStringLiteral("tax_rate"), _tax_rate(settings));
  QVariantList ids;
  for (const Record& item : items) ids.append(item.value(QStringLiteral("product_id")));
  const QHash<qint64, bool> exempt = product_repository->tax_exempt_map(ids);
  const QHash<qint64, Record> units = product_repository->main_unit_map(ids);
  QVariantList lines;
  for (const Record& item : items) {
    Record line = item;
    const qint64 product = to_int(item.value(QStringLiteral("product_id")));
    line.insert(QStringLiteral("tax_exempt"), exempt.value(product, false));
    const Record unit = units.value(product);
    for (auto it = unit.cbegin(); it != unit.cend(); ++it) line.insert(it.key(), it.value());
    lines.append(line);
  }
  document.insert(QStringLiteral("items"), lines);
  // Each line_total already has its line discount off: the document states
  // only the part taken off the whole invoice (invoice and points discounts).
  const double document_discount =
      round_money(to_double(document.value(QStringLiteral("discount"))) - sum_of(items, QStringLiteral("discount")),
                  currency_decimals(settings));
  document.insert(QStringLiteral("discount"), std::max(document_discount, 0.0));
  document.insert(QStringLiteral("customer_tax_number"), text_or(buyer, QStringLiteral("tax_number"), QStringLiteral("")));
  document.insert(QStringLiteral("customer_name"), text_or(buyer, QStringLiteral("name"), QStringLiteral("")));
  for (const char* part : {"street", "building", "district", "city", "postal", "country"}) {
    document.insert(QStringLiteral("customer_") + QLatin1String(part),
                    text_or(buyer, QStringLiteral("address_") + QLatin1String(part), QStringLiteral("")));
  }
  return document;
}

// ---------------------------------------------------------------- pass-through queries

QString SalesService::next_invoice_no() { return repository->next_invoice_no(); }

QString SalesService::next_hold_no() { return repository->next_hold_no(); }

bool SalesService::invoice_no_exists(const QString& invoice_no) { return repository->invoice_no_exists(invoice_no); }

std::optional<Record> SalesService::stored_sale_for_key(const QString& key) { return find_document(SALE_KEYS, key); }

std::optional<Record> SalesService::stored_return_for_key(const QString& key) {
  return find_document(SALES_RETURN_KEYS, key);
}

Records SalesService::list_invoices(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_invoices(term, warehouse_id);
}

Record SalesService::get_invoice(qint64 invoice_id) {
  const auto invoice = repository->get_invoice(invoice_id);
  if (!invoice || invoice->isEmpty()) throw UserError(QStringLiteral("الفاتورة غير موجودة"));
  return *invoice;
}

QVariantMap SalesService::system_settings() { return settings_repository->get_system_settings(); }

std::optional<qint64> SalesService::_user_id(const Record& user) {
  const auto id = loose::exact_whole_number(user.value(QStringLiteral("id")));
  if (!id || *id == 0) return std::nullopt;
  return id;
}

QString SalesService::_user_name(const Record& user) {
  QVariant name = user.value(QStringLiteral("full_name"));
  if (loose::is_falsy(name)) name = user.value(QStringLiteral("username"));
  if (loose::is_falsy(name)) return QString();
  return loose::text_form(name).trimmed();
}

// ---------------------------------------------------------------- held sales

Record SalesService::hold_sale(qint64 acting_user_id, const Record& invoice, const Records& items) {
  require_right(acting_user_id, QStringLiteral("pos.access"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن تعليق فاتورة بدون أصناف"));
  const Records prepared = _prepare_items(items);
  const double subtotal = sum_of(prepared, QStringLiteral("line_total"));
  const int decimals = currency_decimals(settings_repository->get_system_settings());
  const double discount = money_or(invoice, QStringLiteral("discount"), 0.0, decimals);
  if (discount < 0.0)
    catalog::refuse_past_bounds(QStringLiteral("discount"), invoice.value(QStringLiteral("discount")), 0.0, subtotal);
  const double tax = amount_or(invoice, QStringLiteral("tax"), 0.0, decimals);
  const double total = std::max(subtotal - discount + tax, 0.0);
  const double paid = amount_or(invoice, QStringLiteral("paid"), 0.0, decimals);
  Record header{
      {"hold_no", invoice.value(QStringLiteral("hold_no"))},
      {"invoice_no", invoice.value(QStringLiteral("invoice_no"))},
      {"customer_id", reference_or_null(invoice.value(QStringLiteral("customer_id")))},
      {"warehouse_id", whole_or(invoice, QStringLiteral("warehouse_id"), 1)},
      {"subtotal", subtotal},
      {"discount", discount},
      {"tax", tax},
      {"total", total},
      {"paid", paid},
      {"remaining", total - paid},
      {"payment_method", text_or(invoice, QStringLiteral("payment_method"), PAYMENT_CASH)},
      {"notes", text_or(invoice, QStringLiteral("notes"), QStringLiteral(""))},
  };
  // The audit row of the hold names who parked it.
  const QVariant creator = reference_or_null(invoice.value(QStringLiteral("created_by_user_id")));
  if (!creator.isNull()) header.insert(QStringLiteral("created_by_user_id"), creator);
  Record said = header;
  for (const char* numbered : {"hold_no", "invoice_no"}) said.remove(QString::fromLatin1(numbered));
  keep_document_key(header, invoice, record_digest(QStringLiteral("held sale"), said, {prepared}));
  return repository->hold_sale(header, prepared);
}

Records SalesService::list_held_sales(const QString& term, std::optional<qint64> warehouse_id) {
  return repository->list_held_sales(term, warehouse_id);
}

Record SalesService::get_held_sale(qint64 held_id) {
  const auto held = repository->get_held_sale(held_id);
  if (!held) throw UserError(QStringLiteral("الفاتورة المعلقة غير موجودة"));
  return *held;
}

void SalesService::delete_held_sale(const QVariant& held_id, std::optional<qint64> user_id) {
  require_right(user_id.value_or(0), QStringLiteral("sales.delete_held_invoice"),
                {QStringLiteral("sales.manage")});
  if (loose::is_falsy(held_id)) throw UserError(QStringLiteral("اختر فاتورة معلقة"));
  const qint64 id = whole(QStringLiteral("held_id"), held_id);
  remove_once(QStringLiteral("held_sales_invoices"), QString(), id, [&] { repository->delete_held_sale(id, user_id); });
}

void SalesService::discard_held_sale(const QVariant& held_id, qint64 acting_user_id) {
  delete_held_sale(held_id, acting_user_id);
}

void SalesService::release_resumed_held_sale(const QVariant& held_id, qint64 acting_user_id,
                                             const Record& replacement) {
  require_right(acting_user_id, QStringLiteral("pos.access"));
  if (loose::is_falsy(held_id)) throw UserError(QStringLiteral("اختر فاتورة معلقة"));
  const qint64 held = whole(QStringLiteral("held_id"), held_id);
  const auto id_of = [](const Record& record, const QString& key) {
    return loose::exact_whole_number(record.value(key)).value_or(0);
  };
  // Only a cart that was really carried on may go: a cashier cannot empty
  // the list of held sales by naming them.
  const qint64 replacement_id = id_of(replacement, QStringLiteral("id"));
  bool carried_on = false;
  if (replacement.contains(QStringLiteral("hold_no"))) {
    const auto again = replacement_id != held ? repository->get_held_sale(replacement_id) : std::nullopt;
    carried_on =
        again && again->value(QStringLiteral("hold_no")) == replacement.value(QStringLiteral("hold_no"));
  } else {
    const auto sold = repository->get_invoice(replacement_id);
    carried_on =
        sold && !sold->isEmpty() &&
        sold->value(QStringLiteral("invoice_no")) == replacement.value(QStringLiteral("invoice_no")) &&
        id_of(*sold, QStringLiteral("created_by_user_id")) == acting_user_id;
  }
  if (!carried_on) throw UserError(QStringLiteral("الفاتورة المعلقة لم تستكمل"));
  repository->delete_held_sale(held, acting_user_id);
}

// ---------------------------------------------------------------- returns and cancellation

namespace {

struct SoldLine {
  qint64 product_id = 0;
  QVariant name;
  double quantity = 0.0;
  double unit_price = 0.0;
  double discount = 0.0;
  double line_total = 0.0;
  bool taxed = true;
};

// A product's returned quantity laid over its lines in order, each line up
// to its own quantity; what no line can take is left over.
QList<double> spread_over_lines(const QList<SoldLine>& lines, const QHash<qint64, double>& returned) {
  QHash<qint64, double> left = returned;
  QList<double> taken;
  taken.reserve(lines.size());
  for (const SoldLine& line : lines) {
    double& rest = left[line.product_id];
    const double take = std::clamp(rest, 0.0, std::max(line.quantity, 0.0));
    rest -= take;
    taken.append(take);
  }
  return taken;
}

// The line rule: q x p less the line discount's share q / Q, that is the
// stored line total's share, so a whole line is worth what was stored.
double line_base(const SoldLine& line, double quantity) {
  return line.quantity > 0.0 ? line.line_total * (quantity / line.quantity) : 0.0;
}

}  // namespace

Record SalesService::value_sales_return(qint64 invoice_id, const Records& items) {
  const auto stored = repository->get_invoice(invoice_id);
  if (!stored || stored->isEmpty()) throw UserError(QStringLiteral("فاتورة البيع غير موجودة"));
  const Record& invoice = *stored;
  if (invoice.value(QStringLiteral("is_tampered")).toBool()) throw UserError(TAMPERED_INVOICE_MESSAGE);
  if (invoice.value(QStringLiteral("status")).toString() == QLatin1String("cancelled"))
    throw UserError(QStringLiteral("لا يمكن إرجاع أصناف من فاتورة ملغاة"));
  const Record earlier = repository->get_returns_for_invoice(invoice_id);
  const QVariantMap settings = settings_repository->get_system_settings();
  const int decimals = currency_decimals(settings);
  const auto money = [decimals](double value) { return round_money(value, decimals); };

  QList<SoldLine> lines;
  QVariantList ids;
  CompensatedSum line_discounts;
  for (const QVariant& value : invoice.value(QStringLiteral("items")).toList()) {
    const Record item = value.toMap();
    SoldLine line;
    line.product_id = to_int(item.value(QStringLiteral("product_id")));
    line.name = item.value(QStringLiteral("product_name"));
    line.quantity = to_double(item.value(QStringLiteral("quantity")));
    line.unit_price = to_double(item.value(QStringLiteral("unit_price")));
    line.discount = to_double(item.value(QStringLiteral("discount")));
    line.line_total = to_double(item.value(QStringLiteral("line_total")));
    line_discounts.add(line.discount);
    ids.append(line.product_id);
    lines.append(line);
  }
  const QHash<qint64, bool> exempt = product_repository->tax_exempt_map(ids);
  for (SoldLine& line : lines) line.taxed = !exempt.value(line.product_id, false);

  QHash<qint64, double> before;
  const QVariantMap returned_items = earlier.value(QStringLiteral("items")).toMap();
  for (auto it = returned_items.constBegin(); it != returned_items.constEnd(); ++it)
    before.insert(to_int(it.key()), to_double(it.value().toMap().value(QStringLiteral("quantity"))));
  QHash<qint64, double> sold;
  QHash<qint64, QVariant> names;
  for (const SoldLine& line : lines) {
    sold[line.product_id] += line.quantity;
    if (!names.contains(line.product_id)) names.insert(line.product_id, line.name);
  }

  QHash<qint64, double> after = before;
  QList<qint64> order;
  for (const Record& item : items) {
    const double quantity = number_or(item, QStringLiteral("quantity"), 0.0, catalog::kQuantityPlaces);
    if (!(quantity > 0.0)) throw UserError(QStringLiteral("كمية المرتجع يجب أن تكون أكبر من صفر"));
    const qint64 product = whole(QStringLiteral("product_id"), required(item, QStringLiteral("product_id")));
    if (!order.contains(product)) order.append(product);
    after[product] += quantity;
  }
  for (qint64 product : order) {
    const double wanted = after.value(product) - before.value(product);
    const double available = sold.value(product) - before.value(product);
    // Only floating dust is let through: 2.0005 of 2 left is past what is left.
    if (wanted > available + 1e-9) {
      const QString name = names.contains(product) ? loose::text_form(names.value(product)) : QString::number(product);
      throw UserError(QStringLiteral("لا يمكن إرجاع ") + format_g(wanted) + QStringLiteral(" من الصنف ") + name +
                      QStringLiteral("؛ المتاح للإرجاع ") + format_g(std::max(available, 0.0)) + QStringLiteral(" فقط"));
    }
  }

  CompensatedSum net_sum;
  CompensatedSum taxed_sum;
  for (const SoldLine& line : lines) {
    net_sum.add(line.line_total);
    if (line.taxed) taxed_sum.add(line.line_total);
  }
  const double net = net_sum.value();
  const double taxed_net = taxed_sum.value();
  const double sale_tax = to_double(invoice.value(QStringLiteral("tax")));
  const double sale_total = to_double(invoice.value(QStringLiteral("total")));
  const double invoice_discount =
      std::max(to_double(invoice.value(QStringLiteral("discount"))) - line_discounts.value(), 0.0);
  const double kept_share = net > 0.0 ? 1.0 - invoice_discount / net : 1.0;
  // The rate the sale was taxed at, for the credit note: today's setting
  // while it still gives the stored VAT, else the stored VAT over its base.
  const double taxed_base = money(std::max(taxed_net * kept_share, 0.0));
  double sale_rate = std::max(_tax_rate(settings), 0.0);
  if (taxed_base > 0.0 && std::fabs(money(taxed_base * sale_rate / 100.0) - money(sale_tax)) > 1e-9)
    sale_rate = round_money(std::max(sale_tax, 0.0) / taxed_base * 100.0, 2);

  // Subtotal (after the invoice discount) and VAT of returned quantities,
  // in the currency's smallest unit; the whole sale is exactly its stored
  // figures.
  struct Worth {
    double subtotal = 0.0;
    double tax = 0.0;
  };
  const auto worth = [&](const QList<double>& taken) {
    bool whole_sale = !lines.isEmpty();
    CompensatedSum base;
    CompensatedSum taxed_base;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const double amount = line_base(lines[i], taken[i]);
      base.add(amount);
      if (lines[i].taxed) taxed_base.add(amount);
      if (taken[i] < lines[i].quantity - 1e-9) whole_sale = false;
    }
    if (whole_sale) return Worth{money(sale_total - sale_tax), money(sale_tax)};
    const double tax = taxed_net > 0.0 ? sale_tax * taxed_base.value() / taxed_net
                                       : (net > 0.0 ? sale_tax * base.value() / net : 0.0);
    return Worth{money(base.value() * kept_share), money(tax)};
  };
  const QList<double> taken_before = spread_over_lines(lines, before);
  const QList<double> taken_after = spread_over_lines(lines, after);
  const Worth worth_before = worth(taken_before);
  const Worth worth_after = worth(taken_after);
  const double subtotal = money(worth_after.subtotal - worth_before.subtotal);
  const double tax = money(worth_after.tax - worth_before.tax);
  const double total = money(subtotal + tax);

  // One portion per sale line touched; the last takes the rounding so the
  // portions add up to the subtotal.
  QVariantList portions;
  CompensatedSum portions_sum;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const double quantity = taken_after[i] - taken_before[i];
    if (quantity <= 1e-9) continue;
    const double amount =
        money((line_base(lines[i], taken_after[i]) - line_base(lines[i], taken_before[i])) * kept_share);
    portions_sum.add(amount);
    portions.append(Record{{"product_id", lines[i].product_id},
                           {"product_name", lines[i].name},
                           {"quantity", quantity},
                           {"unit_price", lines[i].unit_price},
                           {"line_total", amount}});
  }
  if (!portions.isEmpty()) {
    Record last = portions.takeLast().toMap();
    last.insert(QStringLiteral("line_total"),
                money(to_double(last.value(QStringLiteral("line_total"))) + subtotal - portions_sum.value()));
    portions.append(last);
  }

  const double refunded = to_double(earlier.value(QStringLiteral("refunded")));
  const double cap = std::max(money(to_double(invoice.value(QStringLiteral("paid"))) - refunded), 0.0);
  const double refund = std::clamp(total, 0.0, cap);
  return Record{
      {"items", portions},
      {"subtotal", subtotal},
      {"tax", tax},
      {"total", total},
      {"refund_amount", refund},
      {"credit_amount", money(total - refund)},
      {"returns_count", earlier.value(QStringLiteral("returns_count"))},
      {"payment_method", invoice.value(QStringLiteral("payment_method"))},
      {"customer_id", invoice.value(QStringLiteral("customer_id"))},
      {"warehouse_id", invoice.value(QStringLiteral("warehouse_id"))},
      {"returned_total", money(worth_after.subtotal + worth_after.tax)},
      {"returned_tax", worth_after.tax},
      {"refunded", money(refunded + refund)},
      {"invoice_no", invoice.value(QStringLiteral("invoice_no"))},
      {"tax_rate", sale_rate},
  };
}

Record SalesService::create_sales_return(qint64 acting_user_id, const Record& sales_return,
                                         const Records& items) {
  if (auto sent = save_whole_on_main_device({whole_kind::SALES_RETURN, acting_user_id, sales_return, items},
                                                repository, product_repository, settings_repository))
    return *sent;
  require_right(acting_user_id, QStringLiteral("sales_returns.manage"));
  if (items.isEmpty()) throw UserError(QStringLiteral("لا يمكن حفظ مرتجع بدون أصناف"));
  const QVariantMap settings = settings_repository->get_system_settings();
  const int decimals = currency_decimals(settings);
  const auto money = [decimals](double value) { return round_money(value, decimals); };
  Records prepared;
  for (const Record& item : items) {
    const double quantity = number_or(item, QStringLiteral("quantity"), 0.0, catalog::kQuantityPlaces);
    const double unit_price = number_or(item, QStringLiteral("unit_price"), 0.0, catalog::kFinestPlaces);
    if (!(quantity > 0.0)) throw UserError(QStringLiteral("كمية المرتجع يجب أن تكون أكبر من صفر"));
    if (unit_price < 0.0) throw UserError(QStringLiteral("سعر الصنف لا يمكن أن يكون سالبًا"));
    const qint64 product_id = whole(QStringLiteral("product_id"), required(item, QStringLiteral("product_id")));
    const QVariant product_name = required(item, QStringLiteral("product_name"));
    const bool has_total = item.contains(QStringLiteral("line_total")) && !item.value(QStringLiteral("line_total")).isNull();
    prepared.append(Record{
        {"product_id", product_id},
        {"product_name", product_name},
        {"quantity", quantity},
        {"unit_price", unit_price},
        // Money as given, in the currency's unit: a finer figure is refused, never rounded to fit.
        {"line_total", has_total ? number_or(item, QStringLiteral("line_total"), 0.0, decimals) : money(quantity * unit_price)},
    });
  }
  const QVariant sale_id = sales_return.value(QStringLiteral("invoice_id"));
  const bool against_sale = !loose::is_falsy(sale_id);
  // What the return says as the caller sent it, before it is valued: a
  // retry under its key is answered with the stored return only when it
  // says the same.
  QList<QStringList> digest_lines;
  for (const Record& line : prepared)
    digest_lines << QStringList{digest_reference(line.value(QStringLiteral("product_id"))),
                                digest_figure(to_double(line.value(QStringLiteral("quantity")))),
                                digest_figure(to_double(line.value(QStringLiteral("unit_price")))),
                                digest_figure(to_double(line.value(QStringLiteral("line_total")))),
                                digest_value(line.value(QStringLiteral("product_name")))};
  const QVariant asked_refund = sales_return.value(QStringLiteral("refund_amount"));
  const QString digest = content_digest(
      {QStringLiteral("sales_return"), against_sale ? digest_reference(sale_id) : QString(),
       against_sale ? QString() : digest_reference(reference_or_null(sales_return.value(QStringLiteral("customer_id")))),
       digest_reference(sales_return.value(QStringLiteral("warehouse_id"))),
       is_blank(asked_refund) ? QStringLiteral("in full")
                              : digest_figure(amount_or(sales_return, QStringLiteral("refund_amount"), 0.0, decimals)),
       against_sale ? QString() : digest_figure(amount_or(sales_return, QStringLiteral("tax"), 0.0, decimals)),
       digest_value(sales_return.value(QStringLiteral("return_no"))),
       digest_value(sales_return.value(QStringLiteral("notes")))},
      digest_lines);
  Record valuation;
  if (against_sale) {
    try {
      valuation = value_sales_return(whole(QStringLiteral("invoice_id"), sale_id), prepared);
    } catch (const UserError&) {
      // A retry of a return already stored under its key: the goods it took
      // back are valued against it no more, and it answers as stored.
      if (std::optional<Record> stored = find_document(SALES_RETURN_KEYS, document_key(sales_return)))
        return same_document(SALES_RETURN_KEYS, *stored, digest);
      throw;
    }
    prepared.clear();
    for (const QVariant& portion : valuation.value(QStringLiteral("items")).toList()) prepared.append(portion.toMap());
  }
  const double subtotal = against_sale ? to_double(valuation.value(QStringLiteral("subtotal")))
                                       : money(sum_of(prepared, QStringLiteral("line_total")));
  const double tax = against_sale ? to_double(valuation.value(QStringLiteral("tax")))
                                  : amount_or(sales_return, QStringLiteral("tax"), 0.0, decimals);
  const double total = against_sale ? to_double(valuation.value(QStringLiteral("total"))) : money(subtotal + tax);
  double refund = amount_or(sales_return, QStringLiteral("refund_amount"), total, decimals);
  if (refund - total > kRefundTolerance) {
    throw UserError(QStringLiteral("المبلغ المسترد (%1) لا يمكن أن يتجاوز إجمالي المرتجع (%2)")
                        .arg(money_text(refund, decimals), money_text(total, decimals)));
  }
  // A caller may refund less than the sale allows (the rest goes to the
  // customer's account), never more than it was paid.
  if (against_sale) refund = std::min(refund, to_double(valuation.value(QStringLiteral("refund_amount"))));
  // Against a sale, the goods go back to its warehouse and any credit to its
  // customer, whatever the caller named.
  const QVariant customer_id =
      against_sale ? valuation.value(QStringLiteral("customer_id")) : sales_return.value(QStringLiteral("customer_id"));
  const QVariant warehouse_id = whole_or(
      sales_return, QStringLiteral("warehouse_id"), against_sale ? to_int(valuation.value(QStringLiteral("warehouse_id")), 1) : 1);
  // The part not refunded is credited to receivables; without a customer to
  // owe it to, no sub-ledger would carry it and the two would disagree.
  if (!has_customer(customer_id) &&
      money(money(total) - money(refund)) > kOwingTolerance)
    throw UserError(QStringLiteral("اختر العميل عند وجود مبلغ آجل"));
  const QString notes = text_or(sales_return, QStringLiteral("notes"), QStringLiteral(""));
  Record header{
      {"return_no", sales_return.value(QStringLiteral("return_no"))},
      {"invoice_id", reference_or_null(sales_return.value(QStringLiteral("invoice_id")))},
      {"customer_id", reference_or_null(customer_id)},
      {"warehouse_id", warehouse_id},
      {"subtotal", subtotal},
      {"tax", tax},
      {"total", total},
      {"refund_amount", refund},
      {"notes", notes},
  };
  if (against_sale) {
    header.insert(QStringLiteral("payment_method"), valuation.value(QStringLiteral("payment_method")));
    header.insert(QStringLiteral("expected_returns_count"), valuation.value(QStringLiteral("returns_count")));
  }
  const QVariant cashier = sales_return.value(QStringLiteral("created_by_user_id"));
  if (!loose::is_falsy(cashier)) header.insert(QStringLiteral("cashier_user_id"), cashier);
  if (sales_return.contains(DOCUMENT_KEY)) {
    header.insert(DOCUMENT_KEY, sales_return.value(DOCUMENT_KEY));
    header.insert(DOCUMENT_DIGEST, digest);
  }

  // Read with the sale before the commit: after it the link may be gone.
  const QString original_invoice_no = text_or(valuation, QStringLiteral("invoice_no"), QStringLiteral(""));
  const auto document_header_of = [&](const Record& stored) {
    Record document_header = stored;
    document_header.remove(QStringLiteral("cashier_user_id"));
    document_header.remove(QStringLiteral("expected_returns_count"));
    // The refund goes back the way the sale took the money.
    document_header.insert(QStringLiteral("payment_method"),
                           text_or(stored, QStringLiteral("payment_method"), PAYMENT_CASH));
    document_header.insert(QStringLiteral("original_invoice_no"), original_invoice_no);
    if (against_sale && valuation.contains(QStringLiteral("tax_rate")))
      document_header.insert(QStringLiteral("tax_rate"), valuation.value(QStringLiteral("tax_rate")));
    document_header.insert(QStringLiteral("reason"),
                           notes.trimmed().isEmpty() ? QStringLiteral("إرجاع أصناف") : notes);
    return document_header;
  };
  _add_einvoice_obligation(header, document_header_of(header), prepared, QStringLiteral("sales_return"), settings);

  Record result = repository->create_sales_return(header, prepared);
  if (stored_before_and_done(result, QStringLiteral("sales_return"))) return result;

  _submit_einvoice(result, document_header_of(header), prepared, QStringLiteral("sales_return"), settings);
  return result;
}

Record SalesService::get_returns_for_invoice(qint64 invoice_id) { return repository->get_returns_for_invoice(invoice_id); }

Records SalesService::list_returns_for_invoice(qint64 invoice_id) {
  return repository->list_returns_for_invoice(invoice_id);
}

QString SalesService::next_return_no() { return repository->next_return_no(); }

void SalesService::cancel_sale_invoice(const QVariant& invoice_id, qint64 acting_user_id) {
  const Record actor = require_right(acting_user_id, QStringLiteral("sales.cancel_invoice"));
  if (loose::is_falsy(invoice_id)) throw UserError(QStringLiteral("اختر فاتورة أولاً"));
  const qint64 id = whole(QStringLiteral("invoice_id"), invoice_id);
  // The cancellation takes the sale's cash out of the drawer in its own
  // transaction; a closed shift keeps its movements and the canceller's
  // open shift pays the cash out.
  mark_once(QStringLiteral("sales_invoices"), QStringLiteral("status"), QStringLiteral("cancelled"), id,
            [&] { repository->cancel_sale(id, acting_user_id, _user_name(actor)); });
}

}  // namespace tarnu
