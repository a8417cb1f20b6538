/*
 * Holds the rules for changing the catalogue of products, categories, units and barcodes; reads
 * pass almost untouched to the repository. Each change first checks the user's right, then whether
 * the catalogue may be edited, then the input, and only then writes. Saving a product is the long
 * path: its texts are trimmed, prices and stocks checked, and barcode and unit lists brought into
 * a fixed shape before one repository call stores them together. Name and barcode clashes found by
 * the database come back as messages the user can read.
 */
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/services/product_service.h"

#include <QHash>
#include <QSet>
#include <cmath>
#include <limits>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/catalog_lock.h"

namespace tarnu {

using catalog::is_blank;
using catalog::text_of;

namespace {

// Boxes each row so that a whole list can sit as one value inside a Record, as bootstrap needs.
QVariantList to_list(const Records& rows) {
  QVariantList list;
  list.reserve(rows.size());
  for (const Record& row : rows) list << row;
  return list;
}

// Tells a duplicate from other integrity failures by the database's wording, in any letter case.
// Callers rethrow a failure that lacks the word.
bool is_unique_failure(const IntegrityError& error) {
  return error.message().toUpper().contains(QLatin1String("UNIQUE"));
}

// Id 0 stands for "no parent", so that it is stored as null and not as a link to a category 0.
std::optional<qint64> parent_or_null(std::optional<qint64> parent_id) { return catalog::nonzero(parent_id); }

// No figure given: absent, null, false or 0. An empty text is no "no
// figure" but a text the figures' rules refuse.
bool no_figure(const QVariant& value) { return is_blank(value) && value.typeId() != QMetaType::QString; }

// A price or cost as a number, by the one reading of a caller's figure:
// a number type or text read by the typed figures' rules (digits of any
// script; "12,5" and "1e5" are none), of no more places than the finest
// figure whichever way it comes (refused naming `column`); null, empty text,
// junk and non-finite values are none.
std::optional<double> price_number(const QVariant& value, const QString& column) {
  return catalog::given_number(value, column, catalog::kFinestPlaces);
}

// A price, cost or quantity of the catalogue past the largest figure (a
// code scanned into it) is refused naming the field and the figure.
void check_largest(const QString& column, const QVariant& value, double number) {
  // Looks at size only, in both directions; the sign is left to the caller. As callers run this
  // before their sign test on prices, a hugely negative price is refused for its size first.
  if (std::fabs(number) > catalog::kLargestFigure)
    catalog::refuse_past_bounds(column, value, 0.0, catalog::kLargestFigure);
}

// Prices and costs are amounts of money, never below zero, and the opening
// stock goes to warehouses that exist: checked before anything is written,
// so the user reads why instead of the database's own words.
void check_prices_and_warehouses(Record& product, const Records& stocks, ProductRepository& repository) {
  static const QList<std::pair<QString, QString>> prices = {
      {QStringLiteral("public_sale_price"), QStringLiteral("سعر البيع")},
      {QStringLiteral("sale_price_2"), QStringLiteral("سعر البيع 2")},
      {QStringLiteral("sale_price_3"), QStringLiteral("سعر البيع 3")},
      {QStringLiteral("minimum_sale_price"), QStringLiteral("أقل سعر بيع")},
      {QStringLiteral("average_cost"), QStringLiteral("متوسط التكلفة")},
      {QStringLiteral("last_purchase_cost"), QStringLiteral("سعر الشراء")},
  };
  for (const auto& [column, label] : prices) {
    // A column the caller left out is not checked and not added, so a partial record stays
    // partial.
    if (!product.contains(column)) continue;
    const QVariant value = product.value(column);
    const std::optional<double> price = price_number(value, column);
    // A price that is present must be a number. A null is refused here, whereas the quantities
    // further down let it pass as "no figure".
    if (!price) throw UserError(QStringLiteral("قيمة %1 ليست رقماً صالحاً: %2").arg(label, text_of(value)));
    check_largest(column, value, *price);
    if (*price < 0) throw UserError(QStringLiteral("%1 لا يمكن أن يكون سالباً: %2").arg(label, text_of(value)));
    // The number replaces what was typed, in the caller's own record: the text "12.5" goes on as
    // the figure 12.5, and the unit price fallback later copies that figure.
    product[column] = *price;
  }
  // The packing and the reorder limit are quantities: from 0 to the largest figure.
  for (const QString& column : {QStringLiteral("packing_quantity"), QStringLiteral("reorder_limit")}) {
    // Null, false and 0 need no check. Unlike the prices, these two are only checked; the product
    // keeps the value in the form it was given.
    if (!product.contains(column) || no_figure(product.value(column))) continue;
    const QVariant value = product.value(column);
    const std::optional<double> quantity = price_number(value, column);
    if (!quantity) catalog::refuse_field_value(column, value);
    if (*quantity < 0) catalog::refuse_past_bounds(column, value, 0.0, catalog::kLargestFigure);
    check_largest(column, value, *quantity);
  }
  if (stocks.isEmpty()) return;
  // The known ids are read once for all stock rows. Without stock rows the method has already
  // returned and no warehouses are read.
  QSet<qint64> warehouses;
  for (const Record& warehouse : repository.list_warehouses()) warehouses.insert(to_int(warehouse.value(QStringLiteral("id"))));
  for (const Record& entry : stocks) {
    const QVariant warehouse = entry.value(QStringLiteral("warehouse_id"));
    const std::optional<double> id = price_number(warehouse, QStringLiteral("warehouse_id"));
    // The tests run from left to right, so the cast sees only whole numbers. For example 2.5 is
    // cut to 2, differs from itself and is refused, while 3 passes only if warehouse 3 exists.
    if (!id || *id != std::trunc(*id) || !warehouses.contains(static_cast<qint64>(*id)))
      throw UserError(QStringLiteral("المستودع غير موجود: ") + text_of(warehouse));
  }
}

// A unit's sale price follows the rule of the product's own prices.
void check_unit_prices(const Records& rows) {
  // Expects rows from _normalize_unit_prices, where a missing sale_price has already become 0. A
  // sale_price given as null is still there as null and is refused. The rows are checked but not
  // changed.
  for (const Record& row : rows) {
    const QVariant value = row.value(QStringLiteral("sale_price"));
    const std::optional<double> price = price_number(value, QStringLiteral("sale_price"));
    if (!price) throw UserError(QStringLiteral("قيمة سعر بيع الوحدة ليست رقماً صالحاً: ") + text_of(value));
    check_largest(QStringLiteral("sale_price"), value, *price);
    if (*price < 0) throw UserError(QStringLiteral("سعر بيع الوحدة لا يمكن أن يكون سالباً: ") + text_of(value));
    const QVariant packing = row.value(QStringLiteral("packing_quantity"));
    if (no_figure(packing)) continue;
    const std::optional<double> quantity = price_number(packing, QStringLiteral("packing_quantity"));
    if (!quantity) catalog::refuse_field_value(QStringLiteral("packing_quantity"), packing);
    if (*quantity < 0)
      catalog::refuse_past_bounds(QStringLiteral("packing_quantity"), packing, 0.0, catalog::kLargestFigure);
    check_largest(QStringLiteral("packing_quantity"), packing, *quantity);
  }
}

}  // namespace

ProductService::ProductService(std::shared_ptr<ProductRepository> repository)
    : repository(repository ? std::move(repository) : std::make_shared<ProductRepository>()) {}

// ---------------------------------------------------------------- products

Record ProductService::bootstrap(std::optional<qint64> warehouse_id) {
  // The warehouse narrows only the products; categories, units and warehouses come in full. The
  // first product listed is also the one opened.
  const Records products = repository->list_products(warehouse_id);
  Record bundle;
  bundle[QStringLiteral("categories")] = to_list(repository->list_categories());
  bundle[QStringLiteral("units")] = to_list(repository->list_units());
  bundle[QStringLiteral("warehouses")] = to_list(repository->list_warehouses());
  bundle[QStringLiteral("products")] = to_list(products);
  // The list row is not enough for the form, so the first product is read again with its details.
  // An empty catalogue gives a null here instead of an error.
  bundle[QStringLiteral("current_product")] =
      products.isEmpty() ? QVariant() : QVariant(load_product(to_int(products.first().value(QStringLiteral("id")))));
  return bundle;
}

// Turns an unknown id into a message for the user, so callers always receive a real record.
Record ProductService::load_product(qint64 product_id) {
  std::optional<Record> product = repository->get_product_with_details(product_id);
  if (!product) throw UserError(QStringLiteral("الصنف غير موجود"));
  return *product;
}

Records ProductService::load_products(const QList<qint64>& product_ids) {
  return repository->get_products_with_details(product_ids);
}

Records ProductService::saleable_products_by_codes(const QStringList& codes, std::optional<qint64> category_id,
                                                   std::optional<qint64> warehouse_id) {
  return repository->get_saleable_products_by_codes(codes, category_id, warehouse_id);
}

// No category, warehouse or listing limits the match here, in contrast to the saleable lookup
// above, which passes its filters on.
Records ProductService::products_by_codes(const QStringList& codes) {
  return repository->get_products_by_codes(codes, ProductRepository::Listing::EveryItem, std::nullopt, std::nullopt);
}

Records ProductService::search_products(const QString& term, std::optional<qint64> category_id,
                                        std::optional<qint64> warehouse_id) {
  // The plain list is used only when there is neither a term nor a category. A category with an
  // empty term still goes to the search, which receives both.
  if (term.trimmed().isEmpty() && !catalog::nonzero(category_id)) return repository->list_products(warehouse_id);
  return repository->search_products(term, category_id, warehouse_id);
}

Records ProductService::search_every_product(const QString& term, std::optional<qint64> warehouse_id) {
  constexpr auto every = ProductRepository::Listing::EveryItem;
  if (term.trimmed().isEmpty()) return repository->list_products(warehouse_id, 500, every);
  return repository->search_products(term, std::nullopt, warehouse_id, every);
}

Records ProductService::list_products(std::optional<qint64> warehouse_id) {
  return repository->list_products(warehouse_id);
}

Records ProductService::list_units() { return repository->list_units(); }
Records ProductService::list_categories() { return repository->list_categories(); }
Records ProductService::list_warehouses() { return repository->list_warehouses(); }

// Builds the record of an empty product form and stores nothing. With a null id, save_product
// treats it as a new product. The zero prices pass its checks as they are, but the empty name_ar
// is refused until one is typed.
Record ProductService::new_product_template(std::optional<qint64> warehouse_id) {
  Records warehouses = repository->list_warehouses();
  if (warehouse_id) {
    Records kept;
    for (const Record& warehouse : warehouses) {
      if (to_int(warehouse.value(QStringLiteral("id"))) == *warehouse_id) kept << warehouse;
    }
    // An unknown warehouse falls back to the first one, so the form still has a stock row. The
    // list stays empty only when there are no warehouses at all.
    if (kept.isEmpty() && !warehouses.isEmpty()) kept << warehouses.first();
    warehouses = kept;
  }
  QVariantList stocks;
  for (const Record& warehouse : warehouses) {
    // One row for each warehouse kept, already carrying the warehouse_id that save_product later
    // checks against the existing warehouses.
    stocks << Record{{"warehouse_id", warehouse.value(QStringLiteral("id"))},
                     {"warehouse_name", warehouse.value(QStringLiteral("name"))},
                     {"opening_balance", 0},
                     {"current_balance", 0}};
  }
  const QString empty = QStringLiteral("");
  return Record{{"id", QVariant()},
                {"code", repository->next_code()},
                {"name_ar", empty},
                {"name_en", empty},
                {"barcode", empty},
                {"description", empty},
                {"main_category_id", QVariant()},
                {"secondary_category_id", QVariant()},
                {"analysis_category_1_id", QVariant()},
                {"analysis_category_2_id", QVariant()},
                {"main_unit_id", 1},
                {"packing_quantity", 1},
                {"average_cost", 0},
                {"last_purchase_cost", 0},
                {"reorder_limit", 0},
                {"public_sale_price", 0},
                {"sale_price_2", 0},
                {"sale_price_3", 0},
                {"minimum_sale_price", 0},
                {"is_assembly", false},
                {"assemble_on_sale", false},
                {"is_blocked", false},
                {"is_tax_exempt", false},
                {"has_expiry_date", false},
                {"expiry_date", empty},
                {"stocks", stocks},
                {"barcodes", QVariantList()},
                {"unit_prices", QVariantList()}};
}

// Changes the caller's record as it goes: trimmed texts, prices as numbers and the final barcode
// remain in it, even when a later check or the database refuses the save. All checks come before
// the single repository call, so input refused by them leaves nothing half written.
qint64 ProductService::save_product(qint64 acting_user_id, Record& product, const Records& stocks,
                                    const std::optional<Records>& barcodes,
                                    const std::optional<Records>& unit_prices) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  const QString code = text_of(product.value(QStringLiteral("code"))).trimmed();
  if (code.isEmpty()) throw UserError(QStringLiteral("رمز الصنف مطلوب"));
  const QString name = text_of(product.value(QStringLiteral("name_ar"))).trimmed();
  if (name.isEmpty()) throw UserError(QStringLiteral("اسم الصنف مطلوب"));
  product[QStringLiteral("code")] = code;
  product[QStringLiteral("name_ar")] = name;
  const QString barcode = text_of(product.value(QStringLiteral("barcode"))).trimmed();
  // A product without a barcode gets its code as one: code "A12" with a barcode of spaces is saved
  // with barcode "A12". This has to precede the barcode list, which takes the field as the
  // product's own barcode.
  product[QStringLiteral("barcode")] = barcode.isEmpty() ? code : barcode;
  check_prices_and_warehouses(product, stocks, *repository);

  // From here on the id decides the path: without one a product is created, with one that product
  // is updated.
  const std::optional<qint64> id = catalog::optional_id(product.value(QStringLiteral("id")), QStringLiteral("id"));
  // An opening quantity is counted stock: finite and never below zero.
  for (const Record& entry : stocks) {
    const QVariant opening = entry.value(QStringLiteral("opening_balance"));
    if (no_figure(opening)) continue;
    // Reads the quantity to check it, and refuses it if it is no number. The stock row itself is
    // passed on as given.
    const double quantity = catalog::require_double(opening, QStringLiteral("opening_balance"), catalog::kQuantityPlaces);
    check_largest(QStringLiteral("opening_balance"), opening, quantity);
    if (quantity < 0) throw UserError(QStringLiteral("الرصيد الافتتاحي لا يمكن أن يكون سالبًا: ") + text_of(opening));
  }

  // A new product always gets its lists; an update without a list keeps the
  // stored rows instead of wiping them.
  std::optional<Records> barcode_rows;
  // No list and an empty list differ on an update. Without a list the stored barcodes stay; an
  // empty list is normalized to the product's own barcode alone, which is then what the repository
  // receives.
  if (barcodes || !id) barcode_rows = _normalize_barcodes(product, barcodes.value_or(Records()));
  if (barcode_rows) {
    for (const Record& row : *barcode_rows) {
      if (row.value(QStringLiteral("is_primary")).toBool()) {
        // A flagged row wins over the typed field. With field "111" and a flagged row "222", the
        // column becomes "222", and "111" stays in the list as a row that isn't primary.
        product[QStringLiteral("barcode")] = row.value(QStringLiteral("barcode"));  // the column mirrors the primary
        break;
      }
    }
  }
  std::optional<Records> unit_price_rows;
  // Has to follow the barcode step, because the row made for a product without unit prices copies
  // the barcode field, which may just have changed.
  if (unit_prices || !id) unit_price_rows = _normalize_unit_prices(product, unit_prices.value_or(Records()));
  if (unit_price_rows) check_unit_prices(*unit_price_rows);

  try {
    if (id) {
      // The optional lists go on as they are, so that the repository can tell "keep the stored
      // rows" from "replace them".
      repository->update_product(*id, product, stocks, barcode_rows, unit_price_rows);
      return *id;
    }
    // Both lists were filled above for a product without an id, so the empty fallbacks serve only
    // to unwrap the optionals.
    return repository->create_product(product, stocks, barcode_rows.value_or(Records()),
                                      unit_price_rows.value_or(Records()));
  } catch (const IntegrityError& error) {
    // Every integrity failure becomes a user error here, even one that isn't a duplicate.
    // Categories, units and barcodes differ: they translate duplicates and rethrow the rest.
    throw UserError(_friendly_product_conflict_message(error.message()));
  }
}

void ProductService::delete_product(qint64 product_id, qint64 acting_user_id,
                                    const std::function<void(Connection&)>& in_same_unit) {
  // The caller's extra work is not run here. It goes to the repository along with the deletion, so
  // it is never reached if one of these two checks refuses.
  require_right(acting_user_id, QStringLiteral("products.delete"));
  ensure_catalog_editable();
  // Invoices, returns, counts, transfers and stock movements keep the item:
  // the deletion refuses it.
  remove_once(QStringLiteral("products"), QString(), product_id,
              [&] { repository->delete_product(product_id, in_same_unit); });
}

// Returns a list that contains the product's own barcode and has exactly one primary row, whatever
// flags came in. The order of the given rows is kept, and repeated barcodes are not merged.
Records ProductService::_normalize_barcodes(const Record& product, const Records& barcodes) {
  // save_product has already trimmed this field and filled it if empty. The comparison below
  // relies on that, since the rows' barcodes are trimmed as well.
  const QString own = text_of(product.value(QStringLiteral("barcode")));
  const QVariant main_unit = product.value(QStringLiteral("main_unit_id"));
  Records result;
  bool primary_kept = false;
  for (const Record& row : barcodes) {
    const QString value = text_of(row.value(QStringLiteral("barcode"))).trimmed();
    // Skipped before its flag is read, so an empty row marked primary can't use up the one primary
    // place.
    if (value.isEmpty()) continue;
    // The first flagged row keeps the flag and later ones lose it: flags yes, yes, no come out as
    // yes, no, no.
    const bool primary = !primary_kept && is_truthy(row.value(QStringLiteral("is_primary")));
    primary_kept = primary_kept || primary;
    const QVariant unit = row.value(QStringLiteral("unit_id"));
    // A barcode without a unit is taken to belong to the product's main unit.
    result << Record{{"barcode", value}, {"unit_id", is_blank(unit) ? main_unit : unit}, {"is_primary", primary}};
  }
  int own_index = -1;
  for (int i = 0; i < result.size(); ++i) {
    if (result[i].value(QStringLiteral("barcode")).toString() == own) {
      own_index = i;
      break;
    }
  }
  if (own_index < 0) {
    // The own barcode is missing from the list, so it goes in front, and it is primary only if no
    // other row was flagged. With own "111", a sole unflagged row "222" gives "111" as primary
    // followed by "222".
    result.prepend(Record{{"barcode", own}, {"unit_id", main_unit}, {"is_primary", !primary_kept}});
  } else if (!primary_kept) {
    // Nothing flagged: the product's own barcode stays the primary one, so
    // the product's barcode field is kept as typed.
    result[own_index][QStringLiteral("is_primary")] = true;
  }
  return result;
}

// Shapes the unit price rows so that each has a unit, a packing, a price and a barcode. Whether
// the figures are valid is decided afterwards by check_unit_prices.
Records ProductService::_normalize_unit_prices(const Record& product, const Records& unit_prices) {
  Records result;
  for (const Record& row : unit_prices) {
    const QVariant unit = row.value(QStringLiteral("unit_id"));
    // A price can't be stored for no unit, so such a row is dropped. If all rows are dropped, the
    // fallback below applies as it does for an empty list.
    if (is_blank(unit)) continue;
    // The defaults, packing 1 and price 0, replace only fields that are absent. A field that is
    // present but null is passed on as null.
    result << Record{{"unit_id", unit},
                     {"packing_quantity", row.contains(QStringLiteral("packing_quantity"))
                                              ? row.value(QStringLiteral("packing_quantity"))
                                              : QVariant(1)},
                     {"sale_price", row.contains(QStringLiteral("sale_price")) ? row.value(QStringLiteral("sale_price"))
                                                                                : QVariant(0)},
                     {"barcode", text_of(row.value(QStringLiteral("barcode"))).trimmed()}};
  }
  const QVariant main_unit = product.value(QStringLiteral("main_unit_id"));
  // With no usable row, the product's own figures make one for its main unit. Main unit 1, packing
  // 1 and sale price 25 give a single row for unit 1 at 25 with the product's barcode. If the main
  // unit is blank too, the result stays empty.
  if (result.isEmpty() && !is_blank(main_unit)) {
    result << Record{{"unit_id", main_unit},
                     {"packing_quantity", product.contains(QStringLiteral("packing_quantity"))
                                              ? product.value(QStringLiteral("packing_quantity"))
                                              : QVariant(1)},
                     {"sale_price", product.contains(QStringLiteral("public_sale_price"))
                                        ? product.value(QStringLiteral("public_sale_price"))
                                        : QVariant(0)},
                     {"barcode", product.value(QStringLiteral("barcode"))}};
  }
  return result;
}

// Goes from the particular to the general. The test for the bare word UNIQUE must stay last, or a
// message that also names the column would lose its more helpful text.
QString ProductService::_friendly_product_conflict_message(const QString& database_message) {
  const QString upper = database_message.toUpper();
  if (upper.contains(QLatin1String("PRODUCTS.CODE"))) {
    return QStringLiteral("رمز الصنف مستخدم بالفعل لصنف آخر، يرجى اختيار رمز مختلف");
  }
  // Both names are needed, because a barcode can clash in the product's own column or in the table
  // of barcodes, and neither name contains the other.
  if (upper.contains(QLatin1String("PRODUCTS.BARCODE")) || upper.contains(QLatin1String("PRODUCT_BARCODES.BARCODE"))) {
    return QStringLiteral("هذا الباركود مستخدم بالفعل لصنف آخر، يرجى اختيار باركود مختلف");
  }
  if (upper.contains(QLatin1String("UNIQUE"))) {
    return QStringLiteral("توجد بيانات مكررة تمنع حفظ الصنف، يرجى التحقق من الرمز والباركود");
  }
  // Nothing matched, so the database's text is returned unchanged, in its original letter case.
  return database_message;
}

// ---------------------------------------------------------------- categories

qint64 ProductService::create_category(qint64 acting_user_id, const QString& name,
                                       std::optional<qint64> parent_id, const QString& name_en) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("اسم التصنيف مطلوب"));
  try {
    return repository->create_category(trimmed, parent_or_null(parent_id), name_en.trimmed());
  } catch (const IntegrityError& error) {
    // Only a duplicate gets the friendly text. The bare throw passes any other failure on as the
    // same exception.
    if (is_unique_failure(error)) {
      throw UserError(QStringLiteral("يوجد تصنيف آخر بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
    }
    throw;
  }
}

void ProductService::update_category(qint64 acting_user_id, qint64 category_id, const QString& name,
                                     std::optional<qint64> parent_id, const QString& name_en) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  if (category_id == 0) throw UserError(QStringLiteral("اختر التصنيف"));
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("اسم التصنيف مطلوب"));
  const std::optional<qint64> parent = parent_or_null(parent_id);
  // The direct case needs no reading of the tree. It is told apart from the loop through
  // descendants below so that each has its own message.
  if (parent && *parent == category_id) throw UserError(QStringLiteral("لا يمكن أن يكون التصنيف تابعاً لنفسه"));
  if (parent) {
    // A parent among the category's own descendants would close a loop that
    // every tree walk would follow forever.
    QHash<qint64, qint64> parent_of;
    // Maps each category to its parent. Top categories get no entry, and that is how the walk
    // below knows it has reached the top.
    for (const Record& row : repository->list_categories()) {
      const QVariant up = row.value(QStringLiteral("parent_id"));
      if (!up.isNull()) parent_of.insert(to_int(row.value(QStringLiteral("id"))), to_int(up));
    }
    QSet<qint64> seen;
    // Climbs from the new parent towards the top and refuses if it meets the category being
    // changed. If 2 lies under 1 and 3 under 2, putting 1 under 3 walks 3, 2, 1 and is refused;
    // putting 3 under 1 walks only 1 and is accepted.
    for (qint64 node = *parent;;) {
      if (node == category_id) {
        throw UserError(QStringLiteral("لا يمكن أن يكون التصنيف تابعاً لأحد تصنيفاته الفرعية"));
      }
      // Ends the walk at a top category. The set of visited nodes also ends it when the stored
      // tree already has a loop that doesn't include this category; without it the walk would
      // never stop.
      if (seen.contains(node) || !parent_of.contains(node)) break;
      seen.insert(node);
      node = parent_of.value(node);
    }
  }
  try {
    repository->update_category(category_id, trimmed, parent, name_en.trimmed());
  } catch (const IntegrityError& error) {
    if (is_unique_failure(error)) {
      throw UserError(QStringLiteral("يوجد تصنيف آخر بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
    }
    throw;
  }
}

void ProductService::delete_category(qint64 category_id, qint64 acting_user_id) {
  require_right(acting_user_id, QStringLiteral("products.delete"), {QStringLiteral("products.manage")});
  ensure_catalog_editable();
  if (category_id == 0) throw UserError(QStringLiteral("اختر التصنيف"));
  remove_once(QStringLiteral("categories"), QString(), category_id, [&] { repository->delete_category(category_id); });
}

// ---------------------------------------------------------------- units

namespace {
QString unit_symbol(const QString& name, const QString& symbol) {
  // A symbol left empty is replaced by the unit's name, so a unit entered only as "kg" also has
  // the symbol "kg".
  return symbol.isEmpty() ? name.trimmed() : symbol.trimmed();
}
}  // namespace

qint64 ProductService::create_unit(qint64 acting_user_id, const QString& name, const QString& symbol,
                                   const QString& name_en) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("اسم الوحدة مطلوب"));
  try {
    // The untrimmed name can be passed for the symbol because unit_symbol trims whichever text it
    // picks.
    return repository->create_unit(trimmed, unit_symbol(name, symbol), name_en.trimmed());
  } catch (const IntegrityError& error) {
    if (is_unique_failure(error)) {
      throw UserError(QStringLiteral("توجد وحدة أخرى بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
    }
    throw;
  }
}

void ProductService::update_unit(qint64 acting_user_id, qint64 unit_id, const QString& name,
                                 const QString& symbol, const QString& name_en) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("اسم الوحدة مطلوب"));
  try {
    // An empty symbol doesn't keep the stored one: as on creation, the name is sent in its place.
    repository->update_unit(unit_id, trimmed, unit_symbol(name, symbol), name_en.trimmed());
  } catch (const IntegrityError& error) {
    if (is_unique_failure(error)) {
      throw UserError(QStringLiteral("توجد وحدة أخرى بهذا الاسم بالفعل، يرجى اختيار اسم مختلف"));
    }
    throw;
  }
}

void ProductService::delete_unit(qint64 unit_id, qint64 acting_user_id) {
  require_right(acting_user_id, QStringLiteral("products.delete"), {QStringLiteral("products.manage")});
  ensure_catalog_editable();
  remove_once(QStringLiteral("units"), QString(), unit_id, [&] { repository->delete_unit(unit_id); });
}

// ---------------------------------------------------------------- barcodes

Records ProductService::list_barcodes(const QString& term) { return repository->list_barcodes(term); }

qint64 ProductService::add_barcode(qint64 acting_user_id, qint64 product_id, const QString& barcode,
                                   std::optional<qint64> unit_id, bool is_primary) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  const QString trimmed = barcode.trimmed();
  if (product_id == 0) throw UserError(QStringLiteral("اختر الصنف"));
  if (trimmed.isEmpty()) throw UserError(QStringLiteral("أدخل الباركود"));
  try {
    // This path doesn't go through _normalize_barcodes. The primary flag and the unit are passed
    // on as given, and a missing unit is not replaced by the product's main unit here.
    return repository->add_product_barcode(product_id, trimmed, unit_id, is_primary);
  } catch (const IntegrityError& error) {
    if (is_unique_failure(error)) throw UserError(QStringLiteral("هذا الباركود مستخدم بالفعل"));
    throw;
  }
}

void ProductService::set_primary_barcode(qint64 acting_user_id, qint64 barcode_id) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  // Id 0 means that nothing was chosen on the screen, so it is answered with a request to choose
  // rather than sent to the repository.
  if (barcode_id == 0) throw UserError(QStringLiteral("اختر الباركود"));
  repository->set_primary_barcode(barcode_id);
}

void ProductService::delete_barcode(qint64 acting_user_id, qint64 barcode_id) {
  require_right(acting_user_id, QStringLiteral("products.manage"));
  ensure_catalog_editable();
  if (barcode_id == 0) throw UserError(QStringLiteral("اختر الباركود"));
  // Only the id of the barcode row is known here. The product it belongs to is neither read nor
  // checked by this method.
  remove_once(QStringLiteral("product_barcodes"), QString(), barcode_id, [&] { repository->delete_barcode(barcode_id); });
}

}  // namespace tarnu
