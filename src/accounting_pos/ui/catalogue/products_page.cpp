/*
 * Edits one catalogue item at a time in a form and draws Code 128 barcodes. _load_bootstrap fills
 * the combos and the id list, and _set_product puts one item, or a blank template, into the
 * widgets. Search and the navigation buttons choose an id from product_ids and load that item.
 * Saving reads the widgets back through the _collect methods, hands the result to the product
 * service and then loads the stored item again. current_product_id tells an edit from a new item,
 * and every load replaces it.
 */
#include "accounting_pos/ui/catalogue/products_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

// The index is the Code 128 symbol value, so the order must not change. Each digit is the width in
// modules of one stripe, and the stripes alternate, beginning with a bar. A symbol has six stripes
// and 11 modules; the stop symbol at 106 has seven stripes and 13 modules, which makes it end on a
// bar.
const std::array<const char*, 107> CODE128_PATTERNS = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

// Turns Arabic-Indic and Persian digits into ASCII ones and leaves every other character alone,
// since code set B has no place for them. For example U+0663 is 3 above U+0660 and becomes '3'.
QString code128_ascii_digits(const QString& value) {
  QString out = value;
  for (QChar& ch : out) {
    const char16_t code = ch.unicode();
    if (code >= 0x0660 && code <= 0x0669) ch = QChar(u'0' + (code - 0x0660));
    else if (code >= 0x06F0 && code <= 0x06F9) ch = QChar(u'0' + (code - 0x06F0));
  }
  return out;
}

// Returns the first character that code set B cannot hold, or nothing when the whole text fits.
// Digits are converted first, so Arabic and Persian digits are not reported. The accepted range,
// 32 to 126, has to stay the same as in _code128b_values.
std::optional<QChar> code128_unencodable(const QString& value) {
  for (const QChar ch : code128_ascii_digits(value))
    if (ch.unicode() < 32 || ch.unicode() > 126) return ch;
  return std::nullopt;
}

// Builds the symbol values in the order they are drawn: start B (104), one value per character,
// the check symbol, and stop (106). "A" is character 65 and gives 33; the check is (104 + 33 * 1)
// % 103 = 34, so the result is 104, 33, 34, 106.
QList<int> ProductsPage::_code128b_values(const QString& value) {
  QString safe_value;
  for (const QChar ch : code128_ascii_digits(value))
    if (ch.unicode() >= 32 && ch.unicode() <= 126) safe_value.append(ch);
  // With nothing left to encode, a single "0" is used, so there is always at least one data symbol
  // between start and check.
  if (safe_value.isEmpty()) safe_value = QStringLiteral("0");
  QList<int> values{104};
  for (const QChar ch : safe_value) values.append(int(ch.unicode()) - 32);
  qint64 checksum = values.first();
  // The start symbol is counted once and each data value is multiplied by its position, counted
  // from 1. Taking the remainder at each step gives the same result as one at the end and keeps
  // the sum small.
  for (int i = 1; i < values.size(); ++i) checksum = (checksum + qint64(values[i]) * i) % 103;
  values << int(checksum % 103) << 106;
  return values;
}

// Adds up the stripe widths to get the barcode's length in modules, without margins. The values
// for "A" give 11 + 11 + 11 + 13 = 46. Each value is used directly as a table index, so it must
// lie between 0 and 106.
int code128_modules(const QList<int>& values) {
  int modules = 0;
  for (const int v : values)
    for (const char* d = CODE128_PATTERNS[size_t(v)]; *d; ++d) modules += *d - '0';
  return modules;
}

// Draws only the bars; the spaces are left as the background the caller has painted. The module
// width is in whole pixels, so bars keep their exact proportions. The painter's pen and brush are
// restored at the end.
void paint_code128_bars(QPainter& painter, const QList<int>& values, int left, int top, int module, int height) {
  painter.save();
  // An outline would make each bar wider than its modules and narrow the spaces beside it.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("black"));
  int x = left;
  for (const int v : values) {
    // Each symbol begins with a bar, so the alternation starts afresh here and does not carry over
    // from the symbol before.
    bool bar = true;
    for (const char* d = CODE128_PATTERNS[size_t(v)]; *d; ++d) {
      const int part = (*d - '0') * module;
      if (bar) painter.drawRect(x, top, part, height);
      x += part;
      bar = !bar;
    }
  }
  painter.restore();
}

QPixmap ProductsPage::_render_code128(const QString& value) {
  const QList<int> encoded = _code128b_values(value);
  // Two pixels per module plus a white margin of 18 on each side, which matches the left offset
  // and module width passed to paint_code128_bars. For "A" that is 46 * 2 + 36 = 128 pixels.
  const int width = code128_modules(encoded) * 2 + 36;
  QPixmap image(width, 100);
  image.fill(QColor("white"));
  QPainter painter(&image);
  paint_code128_bars(painter, encoded, 18, 8, 2, 58);
  painter.setPen(QColor("black"));
  QFont font(QStringLiteral("Arial"), 13);
  font.setWeight(QFont::Bold);
  painter.setFont(font);
  // The caption is the value as given, so Arabic digits stay as typed here while the bars hold
  // their ASCII form. The bars end at 8 + 58 = 66 pixels, above the text area that starts at 70.
  painter.drawText(QRect(0, 70, width, 24), Qt::AlignCenter, value);
  // The painter has to let go of the pixmap before it is returned.
  painter.end();
  return image;
}

namespace {

QVariant combo_value(const QComboBox* combo) { return combo->currentData(); }

bool id_set(const QVariant& value) { return !catalog::is_blank(value); }

}  // namespace

ProductsPage::ProductsPage(std::shared_ptr<ProductService> product_service_, const UserRecord& user_, QWidget* parent)
    : QWidget(parent), product_service(std::move(product_service_)), user(user_) {
  active_warehouse_id = 1;
  translator = catalog_screen_translator();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  // The load fills combos and fields, so it can run only after _build_ui has created them.
  _load_bootstrap();
  ask_before_leaving(*this, product_save_, translator);
}

void ProductsPage::_build_ui() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(8);
  row->addWidget(_actions_panel());
  row->addWidget(_form_panel(), 1);
}

// Keeps the order of the rows, because a position in this list is what the navigation buttons move
// through.
QList<qint64> ProductsPage::_ids_of(const QVariantList& rows) {
  QList<qint64> ids;
  for (const QVariant& row : rows) ids << to_int(row.toMap().value(QStringLiteral("id")));
  return ids;
}

void ProductsPage::_load_bootstrap() {
  const Record data = product_service->bootstrap(active_warehouse_id);
  categories = data.value(QStringLiteral("categories")).toList();
  units = data.value(QStringLiteral("units")).toList();
  product_ids = _ids_of(data.value(QStringLiteral("products")).toList());
  // The combos are filled before _set_product runs, since it selects entries in them by id. The
  // secondary category is not filled here, as its choices depend on the main category of the item
  // shown.
  _fill_combo(main_category_combo, categories);
  _fill_combo(analysis_category_1_combo, categories);
  _fill_combo(analysis_category_2_combo, categories);
  _fill_combo(unit_combo, units);
  const QVariantMap current = data.value(QStringLiteral("current_product")).toMap();
  if (!current.isEmpty()) {
    _set_product(current);
  } else {
    // Without a current product the form starts from the service's template for a new item.
    _set_product(product_service->new_product_template(active_warehouse_id));
  }
}

// Puts one record into every widget and resets what later edits are compared with. A record with a
// blank id is a new item. A default passed to value() counts only when the key is missing from the
// record, not when it is present with a null value.
void ProductsPage::_set_product(const QVariantMap& product) {
  // The flag covers the whole method, through the tables and the barcode preview, to mark changes
  // that come from loading and not from the user.
  _loading_product = true;
  const QVariant id = product.value(QStringLiteral("id"));
  current_product_id = id_set(id) ? std::optional<qint64>(to_int(id)) : std::nullopt;
  if (current_product_id) {
    const int position = int(product_ids.indexOf(*current_product_id));
    // An id that is not in product_ids leaves current_index alone, so the next step of the
    // navigation goes on from the previous position.
    if (position >= 0) current_index = position;
    code_input->setText(text_of(product.value(QStringLiteral("code"))));
    barcode_input->setText(text_of(product.value(QStringLiteral("barcode"))));
  } else {
    // A new item starts with empty code and barcode fields even if the record carries values for
    // them.
    code_input->clear();
    barcode_input->clear();
  }
  name_ar_input->setText(text_of(product.value(QStringLiteral("name_ar"))));
  name_en_input->setText(text_of(product.value(QStringLiteral("name_en"))));
  description_input->setText(text_of(product.value(QStringLiteral("description"))));
  _last_code_value = code_input->text();
  // The barcode counts as following the code while it is empty or equal to it. Code 100 with
  // barcode 100 follows; code 100 with barcode 555 is treated as entered separately.
  _barcode_follows_code = barcode_input->text().isEmpty() || barcode_input->text() == code_input->text();

  const QVariant main_category = product.value(QStringLiteral("main_category_id"));
  _set_combo(main_category_combo, main_category);
  // The list of secondary categories has to be rebuilt for this main category first, or the
  // selection below would look for its id among the choices of the previous item.
  _fill_secondary_categories(main_category);
  _set_combo(secondary_category_combo, product.value(QStringLiteral("secondary_category_id")));
  _set_combo(analysis_category_1_combo, product.value(QStringLiteral("analysis_category_1_id")));
  _set_combo(analysis_category_2_combo, product.value(QStringLiteral("analysis_category_2_id")));
  _refresh_category_visibility(product);
  _set_combo(unit_combo, product.value(QStringLiteral("main_unit_id")));

  packing_quantity_input->setText(_fmt(product.value(QStringLiteral("packing_quantity"), 1)));
  average_cost_input->setText(format_cost(_to_float(product.value(QStringLiteral("average_cost"), 0))));
  last_purchase_cost_input->setText(format_cost(_to_float(product.value(QStringLiteral("last_purchase_cost"), 0))));
  // The formatted texts are remembered, not the numbers, because _collect_product compares texts
  // to see whether the user changed a cost. Rounding in the display therefore does not count as a
  // change.
  _loaded_average_cost_text = average_cost_input->text();
  _loaded_last_cost_text = last_purchase_cost_input->text();
  reorder_limit_input->setText(_fmt(product.value(QStringLiteral("reorder_limit"), 0)));
  public_sale_price_input->setText(format_money(product.value(QStringLiteral("public_sale_price"), 0), money_decimals));
  sale_price_2_input->setText(format_money(product.value(QStringLiteral("sale_price_2"), 0), money_decimals));
  sale_price_3_input->setText(format_money(product.value(QStringLiteral("sale_price_3"), 0), money_decimals));
  minimum_sale_price_input->setText(format_money(product.value(QStringLiteral("minimum_sale_price"), 0), money_decimals));

  const auto flag = [&](const char* key) { return !catalog::is_blank(product.value(QString::fromLatin1(key))); };
  is_assembly_check->setChecked(flag("is_assembly"));
  assemble_on_sale_check->setChecked(flag("assemble_on_sale"));
  is_blocked_check->setChecked(flag("is_blocked"));
  has_expiry_date_check->setChecked(flag("has_expiry_date"));
  const QString expiry = text_of(product.value(QStringLiteral("expiry_date")));
  QDate date = expiry.isEmpty() ? QDate::currentDate() : QDate::fromString(expiry, QStringLiteral("yyyy-MM-dd"));
  if (!date.isValid()) date = QDate::currentDate();
  expiry_date_input->setDate(date);
  expiry_date_input->setEnabled(flag("has_expiry_date"));

  _set_stock_rows(product.value(QStringLiteral("stocks")).toList());
  _set_unit_price_rows(product.value(QStringLiteral("unit_prices")).toList());
  _set_barcode_rows(product.value(QStringLiteral("barcodes")).toList());
  _update_barcode_preview();
  _loading_product = false;
}

// Blank text gives empty_value and is not an error; anything else goes through require_figure with
// the field's name and its number of decimals. An empty packing quantity thus becomes 1, while an
// empty reorder limit becomes 0.
double ProductsPage::_read_amount(const QString& text, const QString& field, double empty_value, int decimals) const {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return empty_value;
  return require_figure(trimmed, field, FigureRule{decimals, true}, translator);
}

double ProductsPage::_read_price(const QString& text, const QString& field, int decimals) const {
  const double value = _read_amount(text, field, 0.0, decimals);
  // Zero is allowed, a negative price is not. The exception ends the collecting, and _save_product
  // catches it and tells the user which field is meant.
  if (value < 0.0) throw UserError(tr_text(QStringLiteral("product.negative_number"), {{"field", field}}));
  return value;
}

// Reads the form back into a record under the same keys that _set_product uses. It throws at the
// first figure it refuses, so it must be called inside a try block and before anything is stored.
QVariantMap ProductsPage::_collect_product() {
  // Has to run before the fields are read, because it can bring the barcode into line with the
  // code.
  _sync_code_to_barcode(false);
  // The labels double as field names in error messages, so a closing colon and the spaces around
  // it are cut off: "Price :" becomes "Price".
  const auto field = [this](const char* key) {
    QString name = tr_text(QString::fromLatin1(key)).trimmed();
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    return name.trimmed();
  };
  const auto fixed = [](const char* text) {
    QString name = QString::fromUtf8(text);
    return name.left(name.indexOf(QLatin1Char(':'))).trimmed();
  };
  QVariantMap product;
  product[QStringLiteral("id")] = current_product_id ? QVariant(*current_product_id) : QVariant();
  product[QStringLiteral("code")] = code_input->text();
  product[QStringLiteral("name_ar")] = name_ar_input->text();
  product[QStringLiteral("name_en")] = name_en_input->text();
  product[QStringLiteral("barcode")] = barcode_input->text();
  product[QStringLiteral("description")] = description_input->text();
  product[QStringLiteral("main_category_id")] = combo_value(main_category_combo);
  product[QStringLiteral("secondary_category_id")] = combo_value(secondary_category_combo);
  product[QStringLiteral("analysis_category_1_id")] = combo_value(analysis_category_1_combo);
  product[QStringLiteral("analysis_category_2_id")] = combo_value(analysis_category_2_combo);
  product[QStringLiteral("main_unit_id")] = combo_value(unit_combo);
  product[QStringLiteral("packing_quantity")] =
      _read_amount(packing_quantity_input->text(), field("product.packing_quantity"), 1.0, kQuantityDecimals);
  // A cost goes back only when the user changed it; otherwise the stored
  // figure (maybe moved by a purchase since the load) stays.
  if (!current_product_id || average_cost_input->text() != _loaded_average_cost_text)
    product[QStringLiteral("average_cost")] =
        _read_price(average_cost_input->text(), field("product.average_cost"), kCostDecimals);
  if (!current_product_id || last_purchase_cost_input->text() != _loaded_last_cost_text)
    product[QStringLiteral("last_purchase_cost")] =
        _read_price(last_purchase_cost_input->text(), field("product.last_purchase_cost"), kCostDecimals);
  product[QStringLiteral("reorder_limit")] =
      _read_amount(reorder_limit_input->text(), fixed("حد إعادة الطلب :"), 0.0, kQuantityDecimals);
  product[QStringLiteral("public_sale_price")] =
      _read_price(public_sale_price_input->text(), fixed("سعر البيع العام :"), money_decimals);
  product[QStringLiteral("sale_price_2")] = _read_price(sale_price_2_input->text(), fixed("سعر بيع رقم 2 :"), money_decimals);
  product[QStringLiteral("sale_price_3")] = _read_price(sale_price_3_input->text(), fixed("سعر بيع رقم 3 :"), money_decimals);
  product[QStringLiteral("minimum_sale_price")] =
      _read_price(minimum_sale_price_input->text(), fixed("أقل سعر بيع :"), money_decimals);
  product[QStringLiteral("is_assembly")] = is_assembly_check->isChecked();
  product[QStringLiteral("assemble_on_sale")] = assemble_on_sale_check->isChecked();
  product[QStringLiteral("is_blocked")] = is_blocked_check->isChecked();
  product[QStringLiteral("has_expiry_date")] = has_expiry_date_check->isChecked();
  // Without the tick the date goes out as an empty string, whatever day the disabled field shows.
  product[QStringLiteral("expiry_date")] = has_expiry_date_check->isChecked()
                                               ? expiry_date_input->date().toString(QStringLiteral("yyyy-MM-dd"))
                                               : QString();
  return product;
}

// Checks the permission, collects the form and its three tables, and stores them in one service
// call. An existing item is saved directly; a new one goes through product_save_, which keeps the
// attempt until it is confirmed. On a failure the method returns before any reload, so the user's
// input stays in the form.
void ProductsPage::_save_product() {
  if (!has_permission(user, QStringLiteral("products.manage"))) {
    prompter().warning(this, tr_text(QStringLiteral("message.save_failed")),
                       tr_text(QStringLiteral("product.no_save_permission")));
    return;
  }
  qint64 product_id = 0;
  try {
    // Collecting is inside the try block because a refused figure throws, and it should reach the
    // user the same way as a failed save.
    QVariantMap product = _collect_product();
    const QVariantList stocks = _collect_stocks();
    const QVariantList barcodes = _collect_barcodes();
    const QVariantList unit_prices = _collect_unit_prices();
    const auto records = [](const QVariantList& rows) {
      Records out;
      for (const QVariant& row : rows) out << row.toMap();
      return out;
    };
    const auto store = [&](Record& sent) {
      return product_service->save_product(to_int(user.value(QStringLiteral("id")), 0), sent, records(stocks),
                                           records(barcodes), records(unit_prices));
    };
    if (current_product_id) {
      product_id = store(product);  // an edit: no new document
    } else {
      // The form stays as it is, key and all, while its save is unconfirmed.
      Record said = product;
      // The three lists travel inside the record under a key of their own, so that what
      // product_save_ is given covers the tables as well as the fields. The entry is taken out
      // again before the record goes to the service.
      said.insert(QStringLiteral("\x01lists"), QVariantList{stocks, barcodes, unit_prices});
      product_id = to_int(product_save_
                       .save(said,
                             [&](const Record& keyed) {
                               // The keyed record is const while store needs one it may change, so
                               // the lambda works on a copy.
                               Record sent = keyed;
                               sent.remove(QStringLiteral("\x01lists"));
                               return Record{{QStringLiteral("id"), store(sent)}};
                             })
                       .value(QStringLiteral("id")));
    }
  } catch (const std::exception& error) {
    product_save_.tell_failure(this, translator, error, QStringLiteral("message.save_failed"),
                               translator.refusal(error_message(error)));
    return;
  }
  // This must be noted before the refresh, since _refresh_product_list loads the saved item and
  // sets current_product_id.
  const bool was_new = !current_product_id;
  // Reached only after a successful save, so the next new item starts a fresh attempt and a failed
  // one keeps its own.
  product_save_.start_new();
  _refresh_product_list(product_id);
  if (was_new) {
    // Told by the code it is stored under, which a kept save may have given it.
    const QString code = product_service->load_product(product_id).value(QStringLiteral("code")).toString();
    prompter().information(this, tr_text(QStringLiteral("message.saved")),
                           tr_text(QStringLiteral("product.saved_code"), {{QStringLiteral("code"), code}}));
    return;
  }
  prompter().information(this, tr_text(QStringLiteral("message.saved")), tr_text(QStringLiteral("product.saved")));
}

void ProductsPage::_delete_product() {
  // A form showing a new item has nothing stored to delete, so the button does nothing.
  if (!current_product_id) return;
  if (!has_permission(user, QStringLiteral("products.delete"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       tr_text(QStringLiteral("product.no_delete_permission")));
    return;
  }
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("product.delete_confirm"))))
    return;
  // Id, code and name are copied now because the reload after the deletion fills the form with
  // another item. The lambdas below refer to these locals, so they are valid only until this
  // method returns.
  const qint64 id = *current_product_id;
  const QString code = code_input->text();
  const QString name = name_ar_input->text();
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.products"), {{QStringLiteral("number"), code}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      [&] {
        // The audit row is stored with the deletion or not at all.
        product_service->delete_product(id, to_int(user.value(QStringLiteral("id")), 0), [&](Connection& c) {
          append_sensitive_action(c, user, QStringLiteral("delete"), QStringLiteral("product"), id, code,
                                  QStringLiteral("حذف منتج"), name);
        });
      },
      [this](const std::exception& error) { return translator.refusal(error_message(error)); },
      [this] { _refresh_product_list(std::nullopt); });
}

void ProductsPage::_new_product() {
  ProductMaterialDialog dialog(product_service, user, std::nullopt, active_warehouse_id, this);
  const int result = prompter().exec_dialog(dialog);
  // The list is also reloaded when the dialog was not accepted but holds a product id, so an item
  // it knows by id is shown in either case. A cancelled dialog without an id leaves the form as it
  // was.
  if (result == QDialog::Accepted || dialog.product_id) _refresh_product_list(dialog.product_id);
}

// Formats a stored value for a field and falls back to 0 for whatever it cannot read: other types,
// unreadable text, infinity and NaN. Text with a comma is not interpreted either, so "1,250" gives
// 0 here.
QString ProductsPage::_fmt(const QVariant& value, int decimals) {
  double number = 0.0;
  if (is_numeric_variant(value)) {
    number = stored_number(value);
  } else if (value.typeId() == QMetaType::QString) {
    const QString text = value.toString().trimmed();
    const auto written = text.contains(QLatin1Char(',')) ? std::nullopt : written_number(text);
    number = written.value_or(0.0);
  }
  if (!std::isfinite(number)) number = 0.0;
  return format_fixed(number, decimals);
}

// Unlike _fmt, this drops commas before reading, so "1,250" gives 1250. Empty or unreadable text
// gives the fallback.
double ProductsPage::_to_float(const QVariant& value, double fallback) {
  const QString text = text_of(value).remove(QLatin1Char(',')).trimmed();
  if (text.isEmpty()) return fallback;
  return written_number(text).value_or(fallback);
}

QString ProductsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

QString ProductsPage::_display_name(const QVariantMap& row) const { return display_name(translator, row); }

// ---- actions panel, navigation and search ----

QPushButton* ProductsPage::_action_button(int icon_type, const QString& text, void (ProductsPage::*handler)()) {
  auto* button = new QPushButton(text);
  button->setObjectName(QStringLiteral("classicActionButton"));
  button->setAutoDefault(false);
  button->setDefault(false);
  // Without keyboard focus, a click on the button leaves the cursor in the field the user was
  // working in.
  button->setFocusPolicy(Qt::NoFocus);
  button->setIcon(style()->standardIcon(QStyle::StandardPixmap(icon_type)));
  // Small enough that the panel, Close included, fits a 768-pixel screen.
  button->setIconSize(QSize(22, 22));
  button->setMinimumHeight(34);
  // A null handler leaves the button unconnected. The close button is made that way and then
  // connected to QWidget::hide, which is not a method of this class.
  if (handler) connect(button, &QPushButton::clicked, this, handler);
  return button;
}

QFrame* ProductsPage::_actions_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("actionPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(5);
  auto* title = new QLabel(tr_text(QStringLiteral("product.title")));
  title->setObjectName(QStringLiteral("actionPanelTitle"));
  title->setAlignment(Qt::AlignCenter);
  // Not wrapped: a wrapping label makes the workspace size the page by its
  // preferred height, taller than the screen, instead of its minimum.
  layout->addWidget(title);
  product_search_input = new QLineEdit();
  product_search_input->setObjectName(QStringLiteral("compactInput"));
  product_search_input->setPlaceholderText(tr_text(QStringLiteral("product.search")));
  // This search runs on Enter or on the button, not on each keystroke, because every hit replaces
  // the item in the form.
  connect(product_search_input, &QLineEdit::returnPressed, this, &ProductsPage::_search_products);
  layout->addWidget(product_search_input);
  auto* search_button = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                        tr_text(QStringLiteral("common.search")));
  search_button->setObjectName(QStringLiteral("classicActionButton"));
  search_button->setAutoDefault(false);
  search_button->setDefault(false);
  search_button->setFocusPolicy(Qt::NoFocus);
  connect(search_button, &QPushButton::clicked, this, &ProductsPage::_search_products);
  layout->addWidget(search_button);

  auto* nav = new QHBoxLayout();
  const QList<std::pair<QStyle::StandardPixmap, void (ProductsPage::*)()>> nav_buttons = {
      {QStyle::SP_MediaSkipBackward, &ProductsPage::_first_product},
      {QStyle::SP_MediaSeekBackward, &ProductsPage::_previous_product},
      {QStyle::SP_MediaSeekForward, &ProductsPage::_next_product},
      {QStyle::SP_MediaSkipForward, &ProductsPage::_last_product},
  };
  for (const auto& [icon, handler] : nav_buttons) {
    auto* button = new QToolButton();
    button->setIcon(style()->standardIcon(icon));
    button->setIconSize(QSize(18, 18));
    button->setObjectName(QStringLiteral("recordNavButton"));
    connect(button, &QToolButton::clicked, this, handler);
    nav->addWidget(button);
  }
  layout->addLayout(nav);

  QList<QPushButton*> buttons;
  const QString edit_text = translator.is_rtl() ? QStringLiteral("تعديل") : QStringLiteral("Edit");
  const QList<std::tuple<QStyle::StandardPixmap, QString, void (ProductsPage::*)()>> actions = {
      {QStyle::SP_FileIcon, tr_text(QStringLiteral("action.add")), &ProductsPage::_new_product},
      {QStyle::SP_FileDialogContentsView, QStringLiteral("عرض المواد"), &ProductsPage::_show_products_list},
      {QStyle::SP_FileDialogDetailedView, edit_text, nullptr},
      {QStyle::SP_DialogSaveButton, tr_text(QStringLiteral("action.save")), &ProductsPage::_save_product},
      {QStyle::SP_DialogCancelButton, tr_text(QStringLiteral("action.delete")), &ProductsPage::_delete_product},
      {QStyle::SP_BrowserReload, tr_text(QStringLiteral("action.undo")), &ProductsPage::_reload_current_product},
  };
  for (const auto& [icon, text, handler] : actions) {
    buttons << _action_button(icon, text, handler);
    layout->addWidget(buttons.last());
  }
  layout->addSpacing(8);
  buttons << _action_button(QStyle::SP_DirIcon, tr_text(QStringLiteral("product.manage_categories")),
                            &ProductsPage::_open_categories_dialog);
  layout->addWidget(buttons.last());
  buttons << _action_button(QStyle::SP_DialogApplyButton, tr_text(QStringLiteral("product.manage_units")),
                            &ProductsPage::_open_units_dialog);
  layout->addWidget(buttons.last());
  layout->addStretch(1);
  auto* close_button = _action_button(QStyle::SP_DialogCloseButton, tr_text(QStringLiteral("common.close")), nullptr);
  connect(close_button, &QPushButton::clicked, this, &QWidget::hide);
  buttons << close_button;
  layout->addWidget(close_button);
  // 170 wide unless a button's text (English) would be cut off.
  int widest = 0;
  for (QPushButton* button : buttons) {
    // The style has to be applied before the width is measured, or sizeHint would use the unstyled
    // font and padding. A widest button of 160 gives a panel of 180, while one of 140 leaves it at
    // 170.
    button->ensurePolished();
    widest = std::max(widest, button->sizeHint().width());
  }
  panel->setFixedWidth(std::max(170, widest + 20));
  return panel;
}

void ProductsPage::_search_products() {
  const Records rows = product_service->search_products(product_search_input->text(), std::nullopt,
                                                        active_warehouse_id);
  QVariantList list;
  for (const Record& row : rows) list << row;
  // The hits replace the whole id list, so the navigation buttons then move only through the
  // results. With no hits the list stays empty and those buttons do nothing until it is loaded
  // again, while the item on show remains.
  product_ids = _ids_of(list);
  if (product_ids.isEmpty()) {
    prompter().information(this, tr_text(QStringLiteral("common.search")), tr_text(QStringLiteral("product.no_results")));
    return;
  }
  current_index = 0;
  _set_product(product_service->load_product(product_ids.first()));
}

void ProductsPage::_first_product() { _go_to_index(0); }
void ProductsPage::_previous_product() { _go_to_index(current_index - 1); }
void ProductsPage::_next_product() { _go_to_index(current_index + 1); }
void ProductsPage::_last_product() { _go_to_index(int(product_ids.size()) - 1); }

void ProductsPage::_go_to_index(int index) {
  if (product_ids.isEmpty()) return;
  // The index is held within the list, so stepping past an end loads the end item again. With
  // three items, next from index 2 asks for 3 and gets 2, and previous from 0 asks for -1 and gets
  // 0.
  current_index = std::max(0, std::min(index, int(product_ids.size()) - 1));
  _set_product(product_service->load_product(product_ids[current_index]));
}

// Loads the full id list again, which also ends a narrowed search, and shows the wanted item. If
// that id is missing or no longer listed, the first item is shown instead. The combos are not
// refilled here.
void ProductsPage::_refresh_product_list(std::optional<qint64> selected_id) {
  const Record data = product_service->bootstrap(active_warehouse_id);
  product_ids = _ids_of(data.value(QStringLiteral("products")).toList());
  if (selected_id && *selected_id != 0 && product_ids.contains(*selected_id)) {
    _set_product(product_service->load_product(*selected_id));
  } else if (!product_ids.isEmpty()) {
    _set_product(product_service->load_product(product_ids.first()));
  } else {
    // An empty catalogue leads to the dialog for adding an item. That dialog comes back to this
    // method only when it was accepted or holds an id, so cancelling it ends the chain.
    _new_product();
  }
}

void ProductsPage::_reload_current_product() {
  if (current_product_id) {
    // Reading the item from the service again is what undoes the edits, as the form keeps no copy
    // of the earlier values.
    _set_product(product_service->load_product(*current_product_id));
  } else {
    _new_product();
  }
}

void ProductsPage::_show_products_list() {
  ProductsListDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
  // The dialog's result is not looked at, because items can be edited from inside the list before
  // it is closed.
  _refresh_product_list(current_product_id);
}

void ProductsPage::_open_categories_dialog() {
  CategoriesDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
  // The id must be saved before _load_bootstrap, which puts the service's current product into the
  // form and so replaces current_product_id. The last line then returns to the item that was
  // shown; for a new item the bootstrap's choice stays.
  const std::optional<qint64> shown = current_product_id;
  _load_bootstrap();
  if (shown) _set_product(product_service->load_product(*shown));
}

void ProductsPage::_open_units_dialog() {
  UnitsDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
  const std::optional<qint64> shown = current_product_id;
  // The full bootstrap is needed, since it refills unit_combo with the units as they are after the
  // dialog.
  _load_bootstrap();
  if (shown) _set_product(product_service->load_product(*shown));
}

}  // namespace tarnu
