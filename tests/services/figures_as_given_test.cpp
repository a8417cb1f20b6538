// A service never changes a figure it was given: a discount past its line or
// below zero, a fraction of a point, a balance past what a shop can mean is
// refused in words that name the field by its label and the number as it was
// given (plain digits), in Arabic and on an English screen, and nothing is stored.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "accounting_pos/i18n.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/expense_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/journal_service.h"
#include "accounting_pos/services/payment_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/purchase_service.h"
#include "accounting_pos/services/receipt_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/supplier_service.h"
#include "accounting_pos/repositories/catalog_values.h"
#include "repositories/catalog_test_helpers.h"
#include "support/sql_helpers.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

using testing::sql_value;

// Sets up a small working shop through the real services, so that a call in a test fails for the
// one figure it sends and not for a missing party or shift.
class FiguresAsGivenTest : public testing::ProtectedDbTest {
 protected:
  // The order matters: the user comes first, because the shift, the supplier and the customer are
  // all made in that user's name.
  void SetUp() override {
    ProtectedDbTest::SetUp();
    boss = testing::insert_test_user("boss", "Secret#2024", 1, "المدير");
    // Cash sales, refunds and vouchers made by this user need an open shift. The long test below
    // also looks this session up by its user id.
    CashierService().open_session(boss, 100);
    product = testing::make_product("P", "صنف", 20, 1, 5);
    Record record{{"name", "المورد"}};
    supplier = SupplierService().save_supplier(boss, record);
    // With 40 points on the account, redeeming 2.5 is wrong only because it is a fraction, not
    // because the balance is too small.
    Record buyer{{"code", "C-2"}, {"name", "مشتري"}, {"loyalty_points_balance", 40}};
    customer = CustomerService().save_customer(boss, buyer);
  }
  // Ids filled in by SetUp; the helpers below put them into records, so they are of use only after
  // it.
  qint64 boss = 0, product = 0, supplier = 0, customer = 0;

  // One piece at 5, so the line is worth 5. That is where the range "0 to 5" in the expected
  // discount refusals comes from.
  Record sale_line(const QVariant& discount) const {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_price", 5},
                  {"discount", discount}};
  }
  // One piece at 100, which gives purchase discounts the range 0 to 100.
  Record purchase_line(const QVariant& discount) const {
    return Record{{"product_id", product}, {"product_name", "صنف"}, {"quantity", 1}, {"unit_cost", 100},
                  {"discount", discount}};
  }
  // On credit, so no amount paid is needed. Rows that test the amount paid replace the method with
  // cash.
  Record purchase() const {
    return Record{{"supplier_id", supplier}, {"warehouse_id", 1}, {"payment_method", "آجل"}};
  }
};

// Every table's row count, to tell that a refusal stored nothing (the
// suppliers' and the customers' own tables among them).
QStringList every_row_count() {
  QStringList counts;
  // The table names come from the database itself, so a table added later is counted without a
  // change here. SQLite's own tables are left out.
  for (const Record& table : testing::sql_rows(QStringLiteral(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    const QString name = table.value("name").toString();
    // Each entry reads "table=count", so a failed comparison names the table that grew or shrank.
    counts << name + "=" + sql_value(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(name)).toString();
  }
  return counts;
}

// Each row wraps one call in a function, which lets the loop count the tables before it, catch its
// refusal and count again after it. Where a range depends on the document, it follows from the
// helper lines: a quantity of 1 at a price of 5 allows a discount from 0 to 5.
TEST_F(FiguresAsGivenTest, AFigurePastItsBoundOrNotWholeIsRefusedInWordsAndNothingIsStored) {
  // A purchase on credit to return goods against.
  const qint64 bought =
      PurchaseService().complete_purchase(boss, purchase(), {purchase_line(0)}).value("id").toLongLong();
  // The Arabic sentence is the one thrown. The English one is never thrown; it is what the
  // translator must make of the Arabic.
  struct Case {
    const char* name;
    std::function<void()> call;
    QString arabic;
    QString english;
  };
  const QList<Case> cases{
      {"a line discount larger than the line",
       [&] { SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {sale_line(7)}); },
       QStringLiteral("الخصم: الرقم 7 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: 7 is outside what this field takes (0 to 5), so nothing was saved")},
      {"a negative line discount",
       [&] { SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {sale_line(-1)}); },
       QStringLiteral("الخصم: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -1 is outside what this field takes (0 to 5), so nothing was saved")},
      {"a negative invoice discount",
       [&] {
         // Sent as text, and quoted back as "-2.5". The upper end 5 is the value of the invoice's
         // only line.
         SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"discount", "-2.5"}},
                                      {sale_line(0)});
       },
       QStringLiteral("الخصم: الرقم -2.5 خارج ما يقبله هذا الحقل (من 0 إلى 5)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -2.5 is outside what this field takes (0 to 5), so nothing was saved")},
      {"2.5 points redeemed",
       [&] {
         // A count field quotes only the value, without a range: a fraction is an unreadable
         // count, not one too large or too small.
         SalesService().complete_sale(
             boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"customer_id", customer}, {"redeemed_points", 2.5}},
             {sale_line(0)});
       },
       QStringLiteral("قيمة غير صحيحة للحقل النقاط المستبدلة: 2.5"),
       QStringLiteral("Incorrect value for the field Points redeemed: 2.5")},
      {"2.5 points added",
       [&] { CustomerService().adjust_points(boss, customer, 2.5, QStringLiteral("يدوي"), 1); },
       QStringLiteral("قيمة غير صحيحة للحقل النقاط: 2.5"), QStringLiteral("Incorrect value for the field Points: 2.5")},
      {"2.5 opening points",
       [&] {
         // The same fraction sent as text on a new customer; it must be refused just like the
         // number.
         Record buyer{{"code", "C-3"}, {"name", "آخر"}, {"loyalty_points_balance", "2.5"}};
         CustomerService().save_customer(boss, buyer);
       },
       QStringLiteral("قيمة غير صحيحة للحقل رصيد النقاط: 2.5"),
       QStringLiteral("Incorrect value for the field Points balance: 2.5")},
      {"a supplier's opening balance of 10^15",
       [&] {
         // 10^15 must be written out in full in the refusal, not as 1e+15. An opening balance may
         // be negative, so its range runs to the same size on both sides of 0.
         Record record{{"name", "مورد كبير"}, {"opening_balance", 1e15}};
         SupplierService().save_supplier(boss, record);
       },
       QStringLiteral("الرصيد الافتتاحي: الرقم 1000000000000000 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Opening balance: 1000000000000000 is outside what this field takes (-1000000000000 to "
                      "1000000000000), so nothing was saved")},
      {"a 13-digit code scanned into a sale's price",
       [&] {
         // The scanned code, read as a number, is about 6.3 x 10^12 and so lies beyond the limit
         // of 10^12.
         Record line = sale_line(0);
         line.insert("unit_price", "6281234567890");
         SalesService().complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {line});
       },
       QStringLiteral("سعر البيع: الرقم 6281234567890 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Sale price: 6281234567890 is outside what this field takes (-1000000000000 to "
                      "1000000000000), so nothing was saved")},
      {"a 13-digit code scanned into a purchase's cost",
       [&] {
         // The same digits as a double this time; the refusal must still show them without an
         // exponent or a decimal part.
         Record line = purchase_line(0);
         line.insert("unit_cost", 6281234567890.0);
         PurchaseService().complete_purchase(boss, purchase(), {line});
       },
       QStringLiteral("سعر الشراء: الرقم 6281234567890 خارج ما يقبله هذا الحقل (من -1000000000000 إلى "
                      "1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Purchase price: 6281234567890 is outside what this field takes (-1000000000000 to "
                      "1000000000000), so nothing was saved")},
      {"a purchase line discount of 150 on 100",
       [&] { PurchaseService().complete_purchase(boss, purchase(), {purchase_line(150)}); },
       QStringLiteral("الخصم: الرقم 150 خارج ما يقبله هذا الحقل (من 0 إلى 100)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: 150 is outside what this field takes (0 to 100), so nothing was saved")},
      {"a negative purchase discount",
       [&] {
         // The discount of the whole purchase is measured against the sum of its lines, here 100.
         Record invoice = purchase();
         invoice.insert("discount", -5);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("الخصم: الرقم -5 خارج ما يقبله هذا الحقل (من 0 إلى 100)، فلم يُحفظ شيء"),
       QStringLiteral("Discount: -5 is outside what this field takes (0 to 100), so nothing was saved")},
      {"a negative amount paid on a sale",
       [&] {
         // The range ends at the general limit and not at the sale's total, so paying more than
         // the total is not what this sentence is about.
         SalesService().complete_sale(
             boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}, {"customer_id", customer}, {"paid", -1}},
             {sale_line(0)});
       },
       QStringLiteral("المبلغ المدفوع: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative tax on a held sale",
       [&] { SalesService().hold_sale(boss, {{"warehouse_id", 1}, {"tax", -1}}, {sale_line(0)}); },
       QStringLiteral("الضريبة: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Tax: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative amount paid on a held sale",
       [&] { SalesService().hold_sale(boss, {{"warehouse_id", 1}, {"paid", "-3"}}, {sale_line(0)}); },
       QStringLiteral("المبلغ المدفوع: الرقم -3 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -3 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative refund on a sales return",
       [&] {
         // A return without an invoice, so the customer and the warehouse are given directly.
         SalesService().create_sales_return(
             boss, {{"customer_id", customer}, {"warehouse_id", 1}, {"refund_amount", -1}}, {sale_line(0)});
       },
       QStringLiteral("المبلغ المسترد: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Refund amount: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative amount paid on a purchase",
       [&] {
         // The method becomes cash before the negative amount is put in, replacing the credit of
         // the helper.
         Record invoice = purchase();
         invoice.insert("payment_method", "نقد");
         invoice.insert("paid", -1);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("المبلغ المدفوع: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Amount paid: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative tax on a purchase",
       [&] {
         // Everything else in the purchase is valid, so the tax is the only figure that can be
         // refused.
         Record invoice = purchase();
         invoice.insert("tax", -1);
         PurchaseService().complete_purchase(boss, invoice, {purchase_line(0)});
       },
       QStringLiteral("الضريبة: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Tax: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a negative refund on a purchase return",
       [&] {
         // Goes against the purchase made at the start of the test.
         PurchaseService().create_purchase_return(boss, {{"invoice_id", bought}, {"refund_amount", -1}},
                                                  {purchase_line(0)});
       },
       QStringLiteral("المبلغ المسترد: الرقم -1 خارج ما يقبله هذا الحقل (من 0 إلى 1000000000000)، فلم يُحفظ شيء"),
       QStringLiteral("Refund amount: -1 is outside what this field takes (0 to 1000000000000), so nothing was saved")},
      {"a supplier's active flag 1.5",
       [&] {
         // A flag is read as a whole number, so 1.5 is refused and not cut down to 1.
         Record record{{"name", "مورد ثان"}, {"is_active", 1.5}};
         SupplierService().save_supplier(boss, record);
       },
       QStringLiteral("قيمة غير صحيحة للحقل نشط: 1.5"), QStringLiteral("Incorrect value for the field Active: 1.5")},
      {"a receipt's warehouse 2.5",
       [&] {
         // Cut down to a whole number, 2.5 would point at warehouse 2; it must be refused. This
         // sentence names the warehouse without the words "for the field".
         ReceiptService().create_receipt(
             boss, {{"customer_id", customer}, {"amount", 10}, {"payment_method", "نقد"}, {"warehouse_id", 2.5}});
       },
       QStringLiteral("قيمة غير صحيحة للمستودع: 2.5"), QStringLiteral("Incorrect value for the warehouse: 2.5")},
  };
  const Translator english(QStringLiteral("en"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew for each row, so one row that did store something does not make the rows after
    // it fail.
    const QStringList before = every_row_count();
    // Stays empty if the call goes through, and the comparison with the Arabic sentence then
    // fails.
    QString refusal;
    try {
      c.call();
    } catch (const UserError& error) {
      refusal = QString::fromUtf8(error.what());
    }
    EXPECT_EQ(refusal, c.arabic);
    // Translated from the sentence that was caught, so label, number and range all have to survive
    // the way into English.
    EXPECT_EQ(english.refusal(refusal), c.english);
    EXPECT_EQ(every_row_count(), before) << "nothing stored";
  }
}

// ---------------------------------------------------------------- every figure of every service

// The words that make a name a figure's: amounts, quantities, prices,
// costs, payments, taxes, discounts, the journal's sides, limits, balances.
const QRegularExpression& figure_word() {
  // The search is not anchored, so a word inside a longer name counts: "unit_price" and
  // "tax_percent" both match. Names such as "redeemed_points" or "line_total" hold none of these
  // words, so the scans below do not ask for them.
  static const QRegularExpression word(
      QStringLiteral("amount|quantity|price|cost|paid|tax|discount|debit|credit|limit|balance"));
  return word;
}

// Returns a source file's text for the scans, without its line comments.
QString source_text(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives an empty text, in which the scans find nothing. Callers
  // that need proof of reading have to check what was found.
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QString code = QString::fromUtf8(file.readAll());
  // A word in a comment is no declaration and no read.
  static const QRegularExpression comment(QStringLiteral("//[^\n]*"));
  // Cuts from the two slashes to the end of the line and keeps the line break, so the code on
  // neighbouring lines does not run together.
  return code.remove(comment);
}

// Splits a parameter list at the commas between parameters and leaves those inside brackets alone:
// "const QHash<QString, int>& a, double b" gives two parts, not three.
QStringList top_level_split(const QString& text) {
  QStringList parts;
  QString current;
  // Counts open brackets of every kind together. A comma separates only at depth 0, and brackets
  // themselves stay in the text.
  int depth = 0;
  for (const QChar ch : text) {
    if (ch == QLatin1Char('<') || ch == QLatin1Char('(') || ch == QLatin1Char('{')) ++depth;
    if (ch == QLatin1Char('>') || ch == QLatin1Char(')') || ch == QLatin1Char('}')) --depth;
    if (ch == QLatin1Char(',') && depth == 0) {
      parts << current;
      current.clear();
    } else {
      current += ch;
    }
  }
  // The last part has no comma after it and is added here. A blank rest is dropped, so an empty
  // parameter list gives no parts. Parts keep their surrounding blanks; the caller trims them.
  if (!current.trimmed().isEmpty()) parts << current;
  return parts;
}

// What the services' headers offer a caller that can carry a figure:
// "Class::function(parameter)" for each parameter of a public function
// that is a number or a variant named as a figure (`record` false), or a
// record or list of records (`record` true). Steps (a leading underscore)
// run inside the functions that call them, on what those checked.
struct FigureParameter {
  // Written as in "CashierService::open_session(opening_amount)". The table of figures uses the
  // same spelling, and the two are compared as plain text.
  QString where;
  // Decides how coverage is tested: a number must be in the table under exactly this name, while a
  // record needs at least one row for some field of it.
  bool record = false;
};

// Reads the headers as text in four steps: find a class, cut out its body by counting braces, keep
// the public sections, then take the parameters of each declared function. Because the list comes
// from the headers, a new public parameter shows up without being added here.
QList<FigureParameter> declared_figure_parameters() {
  // A semicolon or a parenthesis may not stand between the name and the brace, so a forward
  // declaration is not taken for a class.
  static const QRegularExpression class_head(QStringLiteral(R"(\b(class|struct)\s+(\w+)[^;{()]*\{)"));
  static const QRegularExpression access(QStringLiteral(R"(\b(public|private|protected)\s*:)"));
  // Captures the return type, the name and the parameters. One level of parentheses is allowed
  // inside the parameters, as a default value such as QVariant() needs it.
  static const QRegularExpression declaration(QStringLiteral(
      R"(([\w:<>]+[\s&*]+)(\w+)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(?:const\s*)?(?:override\s*)?(?:;|\{|=))"));
  // Tried on the type part only, so a parameter merely named like one of these types does not
  // count as a record.
  static const QRegularExpression record_type(QStringLiteral(R"(\b(Record|Records|QVariantMap|QVariantList)\b)"));
  // Integer types are left out, so ids are not reported.
  static const QRegularExpression number_type(QStringLiteral(R"(\b(double|float|QVariant)\b)"));
  // The last word of a parameter is its name, once any default value has been cut off.
  static const QRegularExpression last_word(QStringLiteral(R"((\w+)\s*$)"));
  QList<FigureParameter> found;
  // Looks at the headers directly in the services folder, without going into subfolders.
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/services"), {"*.h"}, QDir::Files);
  while (it.hasNext()) {
    const QString code = source_text(it.next());
    for (auto head = class_head.globalMatch(code); head.hasNext();) {
      const auto match = head.next();
      const QString name = match.captured(2);
      // Starts just behind the opening brace at depth 1 and stops just behind the brace that
      // closes it, or at the end of the text.
      qsizetype end = match.capturedEnd();
      for (int depth = 1; depth > 0 && end < code.size(); ++end) {
        if (code[end] == QLatin1Char('{')) ++depth;
        if (code[end] == QLatin1Char('}')) --depth;
      }
      // One less than the distance, because end already stands behind the closing brace. For
      // "{ab}" the match ends at 1 and end at 4, so 4 - 1 - 1 = 2 characters, "ab", are taken.
      const QString body = code.mid(match.capturedEnd(), end - match.capturedEnd() - 1);
      // The body cut at each access label; a class starts private.
      bool open = match.captured(1) == QLatin1String("struct");
      // Start of the section being read; it moves behind each access label in turn.
      qsizetype from = 0;
      QList<QString> public_parts;
      for (auto label = access.globalMatch(body); label.hasNext();) {
        const auto next = label.next();
        // The section before a label belongs to the label before it, so it has to be stored before
        // open is changed.
        if (open) public_parts << body.mid(from, next.capturedStart() - from);
        open = next.captured(1) == QLatin1String("public");
        from = next.capturedEnd();
      }
      // What follows the last label has no label to close it. For a struct without any label this
      // is the whole body.
      if (open) public_parts << body.mid(from);
      for (const QString& part : public_parts) {
        for (auto d = declaration.globalMatch(part); d.hasNext();) {
          const auto function = d.next();
          const QString function_name = function.captured(2);
          const QString before = function.captured(1).trimmed();
          // Left out are constructors, steps with a leading underscore, and calls in inline
          // bodies: "return f(x);" has the shape of a declaration whose type is "return".
          if (function_name == name || function_name.startsWith(QLatin1Char('_')) || before == QLatin1String("return") ||
              before == QLatin1String("explicit"))
            continue;
          for (QString parameter : top_level_split(function.captured(3))) {
            // Cuts a default value away: "const QVariant& tax = QVariant()" becomes "const
            // QVariant& tax", whose last word is then the name.
            parameter = parameter.section(QLatin1Char('='), 0, 0).trimmed();
            const auto word = last_word.match(parameter);
            // Nothing is left to name, so the parameter is passed over.
            if (!word.hasMatch()) continue;
            const QString parameter_name = word.captured(1);
            const QString type = parameter.left(word.capturedStart());
            const QString where = QStringLiteral("%1::%2(%3)").arg(name, function_name, parameter_name);
            // Records are asked about first and are taken whatever their name, since any of their
            // fields may carry a figure. A number or variant is taken only if its own name is that
            // of a figure.
            if (record_type.match(type).hasMatch())
              found << FigureParameter{where, true};
            else if (number_type.match(type).hasMatch() && figure_word().match(parameter_name).hasMatch())
              found << FigureParameter{where, false};
          }
        }
      }
    }
  }
  return found;
}

// The figure columns of the books: every real column named as a figure.
QSet<QString> figure_columns() {
  // The same column name often occurs in several tables; it is wanted once.
  QSet<QString> columns;
  // Joins each table with the list of its own columns and keeps those declared REAL. The names
  // come from the database, so a new figure column is asked for without a change here.
  for (const Record& row : testing::sql_rows(QStringLiteral(
           "SELECT DISTINCT p.name AS name FROM sqlite_master m JOIN pragma_table_info(m.name) p "
           "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND p.type = 'REAL'"))) {
    const QString name = row.value("name").toString();
    if (figure_word().match(name).hasMatch()) columns.insert(name);
  }
  return columns;
}

// The figure columns a service's source names as record keys, by class:
// SalesService reads sales_service.cpp.
QHash<QString, QSet<QString>> figures_read_by_class(const QSet<QString>& classes, const QSet<QString>& columns) {
  // Knows two ways of naming a key: a literal inside one of the three string wrappers, and the
  // first member of a braced pair such as {"paid", ...}. Each fills a capture group of its own.
  static const QRegularExpression key(QStringLiteral(
      R"re((?:QStringLiteral|QLatin1String|QString::fromLatin1)\("([a-z_0-9]+)"\)|\{"([a-z_0-9]+)",)re"));
  // Finds a capital after a small letter or digit, so that "BranchTransferService" becomes
  // "branch_transfer_service" once it is in lower case.
  static const QRegularExpression hump(QStringLiteral("(?<=[a-z0-9])([A-Z])"));
  QHash<QString, QSet<QString>> read;
  for (const QString& name : classes) {
    QString file = name;
    file.replace(hump, QStringLiteral("_\\1"));
    // A class without a source file of that name gives an empty text and so gets no entry in the
    // result.
    const QString code =
        source_text(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/services/") + file.toLower() + ".cpp");
    for (auto m = key.globalMatch(code); m.hasNext();) {
      const auto match = m.next();
      // Only one of the two groups is filled in a match, so the empty one is passed over.
      const QString field = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
      // Other keys, such as names and notes, are dropped here. The class gets its entry with its
      // first figure.
      if (columns.contains(field)) read[name].insert(field);
    }
  }
  return read;
}

// Everything stored: every table's rows, to tell that a refusal stored
// nothing and changed nothing (an edit changes no row count).
QString every_row() {
  // Gives the whole database as one text. The row counts used by the test above would miss an
  // update that is refused too late.
  QStringList rows;
  for (const Record& table : testing::sql_rows(QStringLiteral(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
    const QString name = table.value("name").toString();
    for (const Record& row : testing::sql_rows(QStringLiteral("SELECT * FROM \"%1\"").arg(name))) {
      QStringList cells;
      // Written as "column=value" for every column, so a changed value alters the text even when
      // the number of rows is the same.
      for (auto it = row.constBegin(); it != row.constEnd(); ++it) cells << it.key() + "=" + it.value().toString();
      // The table's name goes in front, so equal rows of two tables remain different lines.
      rows << name + ": " + cells.join(QLatin1Char(' '));
    }
  }
  return rows.join(QLatin1Char('\n'));
}

// One figure sent, and the refusal it must meet, in Arabic and English.
struct Sent {
  // A variant, so that a figure can be sent as a number or as the text a user typed.
  QVariant value;
  QString arabic;
  QString english;
};

// The sentence of a figure outside its field's range.
Sent outside(const QString& column, const QVariant& value, const QString& given, const QString& lowest,
             const QString& highest = QStringLiteral("1000000000000")) {
  // Static, so both translators are built once and serve all the rows.
  static const Translator arabic(QStringLiteral("ar"));
  static const Translator english(QStringLiteral("en"));
  // The label is looked up under the column's name, so the expected sentence follows the program's
  // own wording for the field.
  const QString key = QStringLiteral("term.field.") + column;
  // The number to send and the way it is written are separate, because 1e21 must appear in the
  // refusal as 1 followed by 21 zeros. The four texts go in with a single arg call, so a percent
  // sign in one of them is not taken for a place to fill.
  return Sent{value,
              QStringLiteral("%1: الرقم %2 خارج ما يقبله هذا الحقل (من %3 إلى %4)، فلم يُحفظ شيء")
                  .arg(arabic.text(key), given, lowest, highest),
              QStringLiteral("%1: %2 is outside what this field takes (%3 to %4), so nothing was saved")
                  .arg(english.text(key), given, lowest, highest)};
}

// Past the largest figure: 10^21 (a slip of the keyboard) and a scanned
// 13-digit code as its text; from 0, or from the lowest figure when the
// field may be below 0.
QList<Sent> past_the_top(const QString& column, const QString& lowest = QStringLiteral("0")) {
  // One figure goes in as a double, the other as text, so both ways of reading are tried. Both lie
  // above 10^12.
  return {outside(column, 1e21, QStringLiteral("1000000000000000000000"), lowest),
          outside(column, QStringLiteral("6281234567890"), QStringLiteral("6281234567890"), lowest)};
}
// The lower end of a field that may be negative, written exactly as the refusals show it.
const QString kLowest = QStringLiteral("-1000000000000");

// Works in two halves. The first compares the table with the service headers and with the figure
// columns that the services' sources name, so that a new figure without a row fails. The second
// sends every listed value and expects its sentence in both languages and an unchanged database. A
// new public figure therefore needs a row here, or an entry in one of the two lists of exceptions.
TEST_F(FiguresAsGivenTest, EveryFigureOfEveryServiceIsRefusedPastItsBoundsAndBelowZero) {
  const qint64 admin = testing::acting_administrator();
  // The clerk has no open shift, unlike boss. Opening one for the clerk can therefore be refused
  // only for its amount, not because a shift is already open.
  const qint64 clerk = testing::insert_test_user("clerk", "Secret#2024", 1, "الكاشير");
  // The session opened in SetUp, which the administrator's edits below aim at.
  const qint64 shift = sql_value("SELECT id FROM cashier_sessions WHERE user_id = ?", {boss}).toLongLong();
  // A transfer needs a destination other than the warehouse it starts from.
  const qint64 second = testing::new_warehouse(QStringLiteral("المخزن الثاني"));
  const qint64 rent = ExpenseService().add_category(boss, QStringLiteral("إيجار"));
  const qint64 unit = sql_value("SELECT id FROM units ORDER BY id LIMIT 1").toLongLong();
  // Two different accounts, the first and the second by id, give the journal entries their two
  // sides.
  const qint64 cash_account = sql_value("SELECT id FROM accounts ORDER BY id LIMIT 1").toLongLong();
  const qint64 other_account = sql_value("SELECT id FROM accounts ORDER BY id LIMIT 1 OFFSET 1").toLongLong();
  // A balanced entry of 10 against 10, stored so that the update rows have something to edit.
  const qint64 entry =
      JournalService()
          .create_journal_entry(admin, QStringLiteral("قيد"),
                                {{{"account_id", cash_account}, {"debit", 10}}, {{"account_id", other_account}, {"credit", 10}}})
          .value("id")
          .toLongLong();
  // Stored before the table is built: the update and the return rows refer to this purchase, and
  // the sales returns below to the sale.
  const qint64 bought =
      PurchaseService().complete_purchase(boss, purchase(), {purchase_line(0)}).value("id").toLongLong();
  const qint64 sold = SalesService()
                          .complete_sale(boss, {{"warehouse_id", 1}, {"payment_method", "نقد"}}, {sale_line(0)})
                          .value("id")
                          .toLongLong();
  // A branch of a cloud account, so that a transfer to another reaches its lines.
  db_session([](Connection& c) {
    _set_setting(c, "branch_registered_code", "BR-1");
    _set_secret(c, "branch_token", "tok-1");
  });
  // Its code differs from the one registered just above, so the transfer goes to another branch.
  const QVariantMap other_branch{{"code", "BR-2"}, {"name", "الفرع الثاني"}};

  // Builds a valid cash sale and then lays the given fields over it; a key that already exists is
  // replaced. So {"quantity", -1} in the line changes only the quantity, and the rest stays
  // acceptable.
  const auto sale_with = [&](const Record& header, const Record& line) {
    Record invoice{{"warehouse_id", 1}, {"payment_method", "نقد"}, {"customer_id", customer}};
    invoice.insert(header);
    Record item = sale_line(0);
    item.insert(line);
    return std::make_pair(invoice, Records{item});
  };
  // The same for a purchase. It starts out on credit, so rows about the amount paid pass the cash
  // method along with it.
  const auto purchase_with = [&](const Record& header, const Record& line) {
    Record invoice = purchase();
    invoice.insert(header);
    Record item = purchase_line(0);
    item.insert(line);
    return std::make_pair(invoice, Records{item});
  };
  // Both quantities start at 20 and only the named one is replaced, so the other is never the
  // cause of a refusal.
  const auto count_line = [&](const QString& key, const QVariant& value) {
    Record line{{"product_id", product}, {"product_name", "صنف"}, {"system_quantity", 20}, {"counted_quantity", 20}};
    line.insert(key, value);
    return Records{line};
  };
  // Puts the value on the debit of one account and on the credit of the other. The entry stays
  // balanced, so it is refused for the figure and not for unequal sides.
  const auto journal_lines = [&](const QString& first_side, const QVariant& value) {
    const QString other_side = first_side == QLatin1String("debit") ? QStringLiteral("credit") : QStringLiteral("debit");
    return Records{{{"account_id", cash_account}, {first_side, value}}, {{"account_id", other_account}, {other_side, value}}};
  };
  // Always the same new code: as no call may store anything, the code is still free for the next
  // row.
  const auto product_with = [&](const QString& key, const QVariant& value) {
    Record item{{"code", "P-9"}, {"name_ar", "صنف جديد"}};
    item.insert(key, value);
    ProductService().save_product(boss, item, {});
  };
  // For fields whose general range already starts at 0, where a negative value gets the range
  // sentence.
  const auto refused_below_zero = [](const QString& column, const QVariant& value, const QString& given) {
    return outside(column, value, given, QStringLiteral("0"));
  };
  // For a value that lies within the general range but breaks a rule with a sentence of its own,
  // such as an amount that must be above zero.
  const auto said = [](const QVariant& value, const QString& arabic, const QString& english) {
    return Sent{value, arabic, english};
  };
  // Takes the list by value, so the shared cases are copied and one more is added at the end.
  const auto plus = [](QList<Sent> sent, const Sent& more) {
    sent << more;
    return sent;
  };

  // Ties the place a figure enters to the call that sends it and to the refusals expected there.
  struct Figure {
    // Also the key of the coverage check. The part before the dot must match a header's parameter,
    // and the part after it a column, so a renamed parameter has to be renamed here too.
    QString where;  // as declared, a record's field after a dot
    // Puts the value into a call that is otherwise valid. The functions refer to the locals above,
    // so they may run only within this test.
    std::function<void(const QVariant&)> send;
    QList<Sent> sent;
  };
  // Grouped by area of the shop. Where the lowest figure is passed to past_the_top, the field is
  // first held against a range reaching below zero, and its negative value then meets a rule of
  // its own.
  const QList<Figure> figures{
      // ---- the drawer
      {"CashierService::open_session(opening_amount)", [&](const QVariant& v) { CashierService().open_session(clerk, v); },
       plus(past_the_top("opening_amount"), refused_below_zero("opening_amount", -50, "-50"))},
      {"CashierService::close_session(closing_amount)", [&](const QVariant& v) { CashierService().close_session(boss, v); },
       plus(past_the_top("closing_amount"), refused_below_zero("closing_amount", QStringLiteral("-300"), "-300"))},
      {"CashierService::update_session_admin(opening_amount)",
       [&](const QVariant& v) { CashierService().update_session_admin(shift, v, QVariant(), "open", "", admin); },
       plus(past_the_top("opening_amount"), refused_below_zero("opening_amount", -5, "-5"))},
      {"CashierService::update_session_admin(closing_amount)",
       [&](const QVariant& v) { CashierService().update_session_admin(shift, 100, v, "closed", "", admin); },
       plus(past_the_top("closing_amount"), refused_below_zero("closing_amount", -5, "-5"))},
      // ---- customers and suppliers
      {"CustomerService::save_customer(customer.credit_limit)",
       [&](const QVariant& v) {
         // A credit limit cannot be below zero, while the opening balance in the next row can.
         Record buyer{{"code", "C-9"}, {"name", "عميل جديد"}, {"credit_limit", v}};
         CustomerService().save_customer(boss, buyer);
       },
       plus(past_the_top("credit_limit"), refused_below_zero("credit_limit", -1, "-1"))},
      {"CustomerService::save_customer(customer.opening_balance)",
       [&](const QVariant& v) {
         // A balance may be negative, so -1 would be accepted. The lower end is tried with -10^13,
         // ten times past it.
         Record buyer{{"code", "C-9"}, {"name", "عميل جديد"}, {"opening_balance", v}};
         CustomerService().save_customer(boss, buyer);
       },
       plus(past_the_top("opening_balance", kLowest),
            outside("opening_balance", -1e13, "-10000000000000", kLowest))},
      {"SupplierService::save_supplier(supplier.credit_limit)",
       [&](const QVariant& v) {
         Record seller{{"name", "مورد جديد"}, {"credit_limit", v}};
         SupplierService().save_supplier(boss, seller);
       },
       plus(past_the_top("credit_limit"), refused_below_zero("credit_limit", -1, "-1"))},
      {"SupplierService::save_supplier(supplier.opening_balance)",
       [&](const QVariant& v) {
         // The supplier's balance keeps the same two-sided range as the customer's.
         Record seller{{"name", "مورد جديد"}, {"opening_balance", v}};
         SupplierService().save_supplier(boss, seller);
       },
       plus(past_the_top("opening_balance", kLowest),
            outside("opening_balance", -1e13, "-10000000000000", kLowest))},
      // ---- vouchers and expenses
      {"ReceiptService::create_receipt(receipt.amount)",
       [&](const QVariant& v) {
         // A negative amount gets the voucher's own sentence about being greater than zero, not
         // the range, although the range also starts at 0.
         ReceiptService().create_receipt(boss, {{"customer_id", customer}, {"amount", v}, {"payment_method", "نقد"}}, boss);
       },
       plus(past_the_top("amount"), said(-5, "مبلغ سند القبض يجب أن يكون أكبر من صفر",
                                         "The receipt voucher amount must be greater than zero"))},
      {"PaymentService::create_payment(payment.amount)",
       [&](const QVariant& v) {
         PaymentService().create_payment(boss, {{"payee_name", "سباك"}, {"amount", v}, {"payment_method", "نقد"}}, boss);
       },
       plus(past_the_top("amount"), said(-10, "مبلغ سند الصرف يجب أن يكون أكبر من صفر",
                                         "The payment voucher amount must be greater than zero"))},
      {"ExpenseService::create_expense(expense.amount)",
       [&](const QVariant& v) {
         ExpenseService().create_expense(boss, {{"category_id", rent}, {"amount", v}, {"payment_method", "نقد"}}, boss);
       },
       plus(past_the_top("amount"),
            said(-5, "مبلغ المصروف يجب أن يكون أكبر من صفر", "The expense amount must be greater than zero"))},
      {"ExpenseService::create_expense(expense.tax)",
       [&](const QVariant& v) {
         // The amount is a valid 100, because an amount of 0 would be refused as well and could
         // hide what happens to the tax.
         ExpenseService().create_expense(
             boss, {{"category_id", rent}, {"amount", 100}, {"tax", v}, {"payment_method", "نقد"}}, boss);
       },
       plus(past_the_top("tax"), refused_below_zero("tax", -15, "-15"))},
      // ---- the journal
      {"JournalService::create_journal_entry(items.debit)",
       [&](const QVariant& v) { JournalService().create_journal_entry(admin, "قيد", journal_lines("debit", v)); },
       {outside("debit", 1e30, "1000000000000000000000000000000", "0"),
        outside("debit", QStringLiteral("6281234567890"), "6281234567890", "0"),
        said(-5, "لا يمكن إدخال مبالغ سالبة في القيد", "Negative amounts cannot be entered in the entry")}},
      {"JournalService::create_journal_entry(items.credit)",
       [&](const QVariant& v) { JournalService().create_journal_entry(admin, "قيد", journal_lines("credit", v)); },
       {outside("credit", 1e30, "1000000000000000000000000000000", "0"),
        said(-5, "لا يمكن إدخال مبالغ سالبة في القيد", "Negative amounts cannot be entered in the entry")}},
      {"JournalService::update_journal_entry(items.debit)",
       [&](const QVariant& v) { JournalService().update_journal_entry(admin, entry, "قيد", journal_lines("debit", v)); },
       {outside("debit", 1e21, "1000000000000000000000", "0"),
        said(-5, "لا يمكن إدخال مبالغ سالبة في القيد", "Negative amounts cannot be entered in the entry")}},
      {"JournalService::update_journal_entry(items.credit)",
       [&](const QVariant& v) { JournalService().update_journal_entry(admin, entry, "قيد", journal_lines("credit", v)); },
       {outside("credit", 1e21, "1000000000000000000000", "0"),
        said(-5, "لا يمكن إدخال مبالغ سالبة في القيد", "Negative amounts cannot be entered in the entry")}},
      // ---- stock
      {"InventoryService::create_adjustment(items.counted_quantity)",
       [&](const QVariant& v) {
         // The header names only the warehouse; the figures of a count are all in its lines.
         Record count{{"warehouse_id", 1}};
         InventoryService().create_adjustment(boss, count, count_line("counted_quantity", v));
       },
       plus(past_the_top("counted_quantity"),
            said(-1, "الكمية الفعلية لا يمكن أن تكون سالبة", "The counted quantity cannot be negative"))},
      {"InventoryService::create_adjustment(items.system_quantity)",
       [&](const QVariant& v) {
         // Stock may stand below zero in the books, so the system quantity is allowed to be
         // negative while the counted one is not.
         Record count{{"warehouse_id", 1}};
         InventoryService().create_adjustment(boss, count, count_line("system_quantity", v));
       },
       plus(past_the_top("system_quantity", kLowest),
            outside("system_quantity", -1e13, "-10000000000000", kLowest))},
      {"InventoryService::create_transfer(items.quantity)",
       [&](const QVariant& v) {
         Record transfer{{"from_warehouse_id", 1}, {"to_warehouse_id", second}};
         InventoryService().create_transfer(boss, transfer, {{{"product_id", product}, {"product_name", "صنف"}, {"quantity", v}}});
       },
       plus(past_the_top("quantity"),
            said(-1, "كمية التحويل يجب أن تكون أكبر من صفر", "The transfer quantity must be greater than zero"))},
      {"BranchTransferService::send(items.quantity)",
       [&](const QVariant& v) {
         BranchTransferService().send(admin, other_branch, 1,
                                      {QVariantMap{{"product_id", product}, {"product_name", "صنف"}, {"quantity", v}}});
       },
       plus(past_the_top("quantity"),
            said(-1, "الكمية يجب أن تكون أكبر من صفر", "The quantity must be greater than zero"))},
      // ---- the catalogue
      {"ProductService::save_product(product.public_sale_price)",
       [&](const QVariant& v) { product_with("public_sale_price", v); },
       plus(past_the_top("public_sale_price"),
            said(-1, "سعر البيع لا يمكن أن يكون سالباً: -1", "Sale price cannot be negative: -1"))},
      {"ProductService::save_product(product.sale_price_2)", [&](const QVariant& v) { product_with("sale_price_2", v); },
       plus(past_the_top("sale_price_2"),
            said(-1, "سعر البيع 2 لا يمكن أن يكون سالباً: -1", "Sale price 2 cannot be negative: -1"))},
      {"ProductService::save_product(product.sale_price_3)", [&](const QVariant& v) { product_with("sale_price_3", v); },
       plus(past_the_top("sale_price_3"),
            said(-1, "سعر البيع 3 لا يمكن أن يكون سالباً: -1", "Sale price 3 cannot be negative: -1"))},
      {"ProductService::save_product(product.minimum_sale_price)",
       [&](const QVariant& v) { product_with("minimum_sale_price", v); },
       plus(past_the_top("minimum_sale_price"),
            said(-1, "أقل سعر بيع لا يمكن أن يكون سالباً: -1", "Minimum sale price cannot be negative: -1"))},
      {"ProductService::save_product(product.average_cost)", [&](const QVariant& v) { product_with("average_cost", v); },
       plus(past_the_top("average_cost"),
            said(-1, "متوسط التكلفة لا يمكن أن يكون سالباً: -1", "Average cost cannot be negative: -1"))},
      {"ProductService::save_product(product.last_purchase_cost)",
       [&](const QVariant& v) { product_with("last_purchase_cost", v); },
       plus(past_the_top("last_purchase_cost"),
            said(-1, "سعر الشراء لا يمكن أن يكون سالباً: -1", "Purchase price cannot be negative: -1"))},
      {"ProductService::save_product(product.packing_quantity)",
       [&](const QVariant& v) { product_with("packing_quantity", v); },
       plus(past_the_top("packing_quantity"), refused_below_zero("packing_quantity", -1, "-1"))},
      {"ProductService::save_product(product.reorder_limit)", [&](const QVariant& v) { product_with("reorder_limit", v); },
       plus(past_the_top("reorder_limit"), refused_below_zero("reorder_limit", -1, "-1"))},
      {"ProductService::save_product(stocks.opening_balance)",
       [&](const QVariant& v) {
         // The opening balance comes in a stock line of its own, not in the product's record.
         // Unlike a customer's, it cannot be negative.
         Record item{{"code", "P-9"}, {"name_ar", "صنف جديد"}};
         ProductService().save_product(boss, item, {{{"warehouse_id", 1}, {"opening_balance", v}}});
       },
       plus(past_the_top("opening_balance"), said(-1, "الرصيد الافتتاحي لا يمكن أن يكون سالبًا: -1",
                                                  "The opening balance cannot be negative: -1"))},
      {"ProductService::save_product(unit_prices.sale_price)",
       [&](const QVariant& v) {
         // The unit prices are the last argument, so the optional one before them is passed as
         // absent.
         Record item{{"code", "P-9"}, {"name_ar", "صنف جديد"}};
         ProductService().save_product(boss, item, {}, std::nullopt, Records{{{"unit_id", unit}, {"sale_price", v}}});
       },
       plus(past_the_top("sale_price"), said(-1, "سعر بيع الوحدة لا يمكن أن يكون سالباً: -1",
                                             "The unit sale price cannot be negative: -1"))},
      {"ProductService::save_product(unit_prices.packing_quantity)",
       [&](const QVariant& v) {
         // The sale price is a valid 1, which leaves the packing quantity as the only wrong figure
         // of the line.
         Record item{{"code", "P-9"}, {"name_ar", "صنف جديد"}};
         ProductService().save_product(boss, item, {}, std::nullopt,
                                       Records{{{"unit_id", unit}, {"sale_price", 1}, {"packing_quantity", v}}});
       },
       plus(past_the_top("packing_quantity"), refused_below_zero("packing_quantity", -1, "-1"))},
      // ---- selling
      {"SalesService::complete_sale(invoice.discount)",
       [&](const QVariant& v) {
         // Two ranges apply one after the other. 10^21 fails the general range from -10^12 to
         // 10^12; -1 passes that and then fails the invoice's own range from 0 to 5.
         const auto [invoice, items] = sale_with({{"discount", v}}, {});
         SalesService().complete_sale(boss, invoice, items);
       },
       plus(past_the_top("discount", kLowest), outside("discount", -1, "-1", "0", "5"))},
      {"SalesService::complete_sale(invoice.points_discount)",
       [&](const QVariant& v) {
         const auto [invoice, items] = sale_with({{"points_discount", v}}, {});
         SalesService().complete_sale(boss, invoice, items);
       },
       // Read only to be refused when unreadable: the points taken set the discount.
       past_the_top("points_discount", kLowest)},
      {"SalesService::complete_sale(invoice.paid)",
       [&](const QVariant& v) {
         // The amount paid has 0 as its general lower end, so one range covers both directions.
         const auto [invoice, items] = sale_with({{"paid", v}}, {});
         SalesService().complete_sale(boss, invoice, items);
       },
       plus(past_the_top("paid"), refused_below_zero("paid", -1, "-1"))},
      {"SalesService::complete_sale(items.quantity)",
       [&](const QVariant& v) {
         // -1 passes the general range and is then refused by the rule that a sold quantity must
         // be above zero.
         const auto [invoice, items] = sale_with({}, {{"quantity", v}});
         SalesService().complete_sale(boss, invoice, items);
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية الصنف يجب أن تكون أكبر من صفر", "The item quantity must be greater than zero"))},
      {"SalesService::complete_sale(items.unit_price)",
       [&](const QVariant& v) {
         const auto [invoice, items] = sale_with({}, {{"unit_price", v}});
         SalesService().complete_sale(boss, invoice, items);
       },
       plus(past_the_top("unit_price", kLowest),
            said(-1, "سعر الصنف لا يمكن أن يكون سالبًا", "The item price cannot be negative"))},
      {"SalesService::complete_sale(items.discount)",
       [&](const QVariant& v) {
         // The line's discount meets the same two ranges as the invoice's, here with the line's
         // value of 5 as the upper end.
         const auto [invoice, items] = sale_with({}, {{"discount", v}});
         SalesService().complete_sale(boss, invoice, items);
       },
       plus(past_the_top("discount", kLowest), outside("discount", -1, "-1", "0", "5"))},
      {"SalesService::hold_sale(invoice.tax)",
       [&](const QVariant& v) {
         // Holding a sale reads the tax given with it, which the rows for completing a sale do not
         // send.
         const auto [invoice, items] = sale_with({{"tax", v}}, {});
         SalesService().hold_sale(boss, invoice, items);
       },
       plus(past_the_top("tax"), refused_below_zero("tax", -1, "-1"))},
      {"SalesService::hold_sale(invoice.paid)",
       [&](const QVariant& v) {
         const auto [invoice, items] = sale_with({{"paid", v}}, {});
         SalesService().hold_sale(boss, invoice, items);
       },
       plus(past_the_top("paid"), refused_below_zero("paid", -1, "-1"))},
      {"SalesService::hold_sale(invoice.discount)",
       [&](const QVariant& v) {
         // A sale that is only held must refuse the same discounts as one that is completed, with
         // the same range.
         const auto [invoice, items] = sale_with({{"discount", v}}, {});
         SalesService().hold_sale(boss, invoice, items);
       },
       plus(past_the_top("discount", kLowest), outside("discount", -1, "-1", "0", "5"))},
      {"SalesService::hold_sale(items.quantity)",
       [&](const QVariant& v) {
         // The quantity rule, too, is the same for a held sale as for a completed one.
         const auto [invoice, items] = sale_with({}, {{"quantity", v}});
         SalesService().hold_sale(boss, invoice, items);
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية الصنف يجب أن تكون أكبر من صفر", "The item quantity must be greater than zero"))},
      {"SalesService::create_sales_return(sales_return.refund_amount)",
       [&](const QVariant& v) {
         SalesService().create_sales_return(
             boss, {{"customer_id", customer}, {"warehouse_id", 1}, {"refund_amount", v}}, {sale_line(0)});
       },
       plus(past_the_top("refund_amount"), refused_below_zero("refund_amount", -1, "-1"))},
      {"SalesService::create_sales_return(sales_return.tax)",
       [&](const QVariant& v) {
         // No invoice is named, so the tax comes from the caller.
         SalesService().create_sales_return(boss, {{"customer_id", customer}, {"warehouse_id", 1}, {"tax", v}},
                                            {sale_line(0)});
       },
       plus(past_the_top("tax"), refused_below_zero("tax", -1, "-1"))},
      {"SalesService::create_sales_return(items.quantity)",
       [&](const QVariant& v) {
         // Refers to the stored sale of one piece; the quantity is refused before anything of the
         // return is stored.
         Record line = sale_line(0);
         line.insert("quantity", v);
         SalesService().create_sales_return(boss, {{"invoice_id", sold}}, {line});
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية المرتجع يجب أن تكون أكبر من صفر", "The return quantity must be greater than zero"))},
      {"SalesService::create_sales_return(items.unit_price)",
       [&](const QVariant& v) {
         // Without an invoice the price comes from the line. Only the upper end is tried here.
         Record line = sale_line(0);
         line.insert("unit_price", v);
         SalesService().create_sales_return(boss, {{"customer_id", customer}, {"warehouse_id", 1}}, {line});
       },
       past_the_top("unit_price", kLowest)},
      {"SalesService::create_sales_return(items.line_total)",
       [&](const QVariant& v) {
         // The name holds none of the figure words, so the scans would not miss this row; it is
         // listed by hand.
         Record line = sale_line(0);
         line.insert("line_total", v);
         SalesService().create_sales_return(boss, {{"customer_id", customer}, {"warehouse_id", 1}}, {line});
       },
       past_the_top("line_total", kLowest)},
      {"SalesService::value_sales_return(items.quantity)",
       [&](const QVariant& v) { SalesService().value_sales_return(sold, {{{"product_id", product}, {"quantity", v}}}); },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية المرتجع يجب أن تكون أكبر من صفر", "The return quantity must be greater than zero"))},
      // ---- buying
      {"PurchaseService::complete_purchase(invoice.discount)",
       [&](const QVariant& v) {
         // As with a sale, the general range comes first and then the document's own, from 0 to
         // the purchase's 100.
         const auto [invoice, items] = purchase_with({{"discount", v}}, {});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("discount", kLowest), outside("discount", -5, "-5", "0", "100"))},
      {"PurchaseService::complete_purchase(invoice.tax)",
       [&](const QVariant& v) {
         // The tax amount; the rate in the next row is a separate field with a narrower rule.
         const auto [invoice, items] = purchase_with({{"tax", v}}, {});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("tax"), refused_below_zero("tax", -1, "-1"))},
      {"PurchaseService::complete_purchase(invoice.tax_percent)",
       [&](const QVariant& v) {
         // -1 lies inside the general range and only then fails the rule of 0 to 100 percent.
         const auto [invoice, items] = purchase_with({{"tax_percent", v}}, {});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("tax_percent", kLowest),
            said(-1, "نسبة الضريبة يجب أن تكون بين 0 و 100", "The tax rate must be between 0 and 100"))},
      {"PurchaseService::complete_purchase(invoice.paid)",
       [&](const QVariant& v) {
         // Switched to cash, as the helper's purchase on credit is not meant to carry an amount
         // paid.
         const auto [invoice, items] = purchase_with({{"payment_method", "نقد"}, {"paid", v}}, {});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("paid"), refused_below_zero("paid", -1, "-1"))},
      {"PurchaseService::complete_purchase(items.quantity)",
       [&](const QVariant& v) {
         const auto [invoice, items] = purchase_with({}, {{"quantity", v}});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية الصنف يجب أن تكون أكبر من صفر", "The item quantity must be greater than zero"))},
      {"PurchaseService::complete_purchase(items.unit_cost)",
       [&](const QVariant& v) {
         // A cost of -1 is a readable figure within the general range and is refused by the rule
         // on item costs.
         const auto [invoice, items] = purchase_with({}, {{"unit_cost", v}});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("unit_cost", kLowest),
            said(-1, "تكلفة الصنف لا يمكن أن تكون سالبة", "The item cost cannot be negative"))},
      {"PurchaseService::complete_purchase(items.discount)",
       [&](const QVariant& v) {
         const auto [invoice, items] = purchase_with({}, {{"discount", v}});
         PurchaseService().complete_purchase(boss, invoice, items);
       },
       plus(past_the_top("discount", kLowest), outside("discount", -1, "-1", "0", "100"))},
      {"PurchaseService::update_purchase_invoice(invoice.paid)",
       [&](const QVariant& v) {
         // An edit of the stored purchase. A change kept by mistake would leave every row count as
         // it was, which is why this test compares whole rows.
         const auto [invoice, items] = purchase_with({{"payment_method", "نقد"}, {"paid", v}}, {});
         PurchaseService().update_purchase_invoice(boss, bought, invoice, items, boss);
       },
       plus(past_the_top("paid"), refused_below_zero("paid", -1, "-1"))},
      {"PurchaseService::update_purchase_invoice(items.quantity)",
       [&](const QVariant& v) {
         const auto [invoice, items] = purchase_with({}, {{"quantity", v}});
         PurchaseService().update_purchase_invoice(boss, bought, invoice, items);
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية الصنف يجب أن تكون أكبر من صفر", "The item quantity must be greater than zero"))},
      {"PurchaseService::create_purchase_return(purchase_return.refund_amount)",
       [&](const QVariant& v) {
         // Tied to the stored purchase, from which the return takes its supplier and warehouse;
         // none are sent.
         PurchaseService().create_purchase_return(boss, {{"invoice_id", bought}, {"refund_amount", v}},
                                                  {purchase_line(0)});
       },
       plus(past_the_top("refund_amount"), refused_below_zero("refund_amount", -1, "-1"))},
      {"PurchaseService::create_purchase_return(items.quantity)",
       [&](const QVariant& v) {
         // The original purchase had one piece, but the refusals expected here are about the
         // figure as such, not about returning too much.
         Record line = purchase_line(0);
         line.insert("quantity", v);
         PurchaseService().create_purchase_return(boss, {{"invoice_id", bought}}, {line});
       },
       plus(past_the_top("quantity", kLowest),
            said(-1, "كمية المرتجع يجب أن تكون أكبر من صفر", "The return quantity must be greater than zero"))},
      {"PurchaseService::create_purchase_return(items.unit_cost)",
       [&](const QVariant& v) {
         // Only the upper end is listed for the cost of a returned line.
         Record line = purchase_line(0);
         line.insert("unit_cost", v);
         PurchaseService().create_purchase_return(boss, {{"invoice_id", bought}}, {line});
       },
       past_the_top("unit_cost", kLowest)},
  };

  // Records that carry no figure of the caller's: a branch's code and name,
  // a count's or transfer's header (warehouses, number, notes), barcodes, a
  // save's answer, the shop's own details, ids.
  const QSet<QString> without_figures{
      "BranchTransferService::send(to_branch)",           "InventoryService::create_adjustment(adjustment)",
      "InventoryService::create_transfer(transfer)",      "ProductService::save_product(barcodes)",
      "SalesService::release_resumed_held_sale(replacement)", "SettingsService::save_store_settings(settings)",
      "SyncService::mark_records_as_synced(record_ids)"};
  // Figures a service's source names that no caller gives it: what the
  // books hold or work out (a shift's expected drawer, a stored document's
  // amount for the drawer, a product's stored balance, the settings' rate).
  const QHash<QString, QSet<QString>> from_the_books{
      {"CashierService", {"expected_amount", "amount", "paid"}},
      {"SalesService", {"amount", "tax_rate"}},
      {"PurchaseService", {"tax_rate"}},
      {"ProductService", {"current_balance"}},
      {"BranchTransferService", {"unit_cost"}},
  };

  // Every figure the headers offer is in the table, and the table names
  // only what they offer.
  const QList<FigureParameter> declared = declared_figure_parameters();
  // If the scan found nothing, the loops below would have nothing to check and would pass. This
  // stops the test instead.
  ASSERT_GE(declared.size(), 30) << "the headers were read";

  // The first set holds the full names with their fields, the second only the parameters, since
  // the headers know nothing of the fields inside a record.
  QSet<QString> covered, tabled_parameters;
  QSet<QString> classes;
  for (const Figure& figure : figures) {
    covered.insert(figure.where);
    // Cuts the field off: "SalesService::hold_sale(invoice.tax)" becomes
    // "SalesService::hold_sale(invoice)". A name without a dot loses its closing bracket and gets
    // it back, so it stays the same.
    tabled_parameters.insert(figure.where.section(QLatin1Char('.'), 0, 0).remove(QLatin1Char(')')) + ")");
  }
  QSet<QString> offered;
  for (const FigureParameter& parameter : declared) {
    offered.insert(parameter.where);
    // The part before the two colons is the class, whose source file is read further down.
    classes.insert(parameter.where.section(QStringLiteral("::"), 0, 0));
    if (!parameter.record)
      EXPECT_TRUE(covered.contains(parameter.where)) << "not covered: " << parameter.where.toStdString();
    else if (!without_figures.contains(parameter.where))
      EXPECT_TRUE(tabled_parameters.contains(parameter.where)) << "not covered: " << parameter.where.toStdString();
  }
  // The other direction: a row for a function or parameter that has been renamed or removed fails
  // here and does not linger unnoticed.
  for (const QString& parameter : tabled_parameters)
    EXPECT_TRUE(offered.contains(parameter)) << "no such parameter: " << parameter.toStdString();
  // Every figure column a service reads is sent to it somewhere.
  const QSet<QString> columns = figure_columns();
  const QHash<QString, QSet<QString>> read = figures_read_by_class(classes, columns);
  // A record counts as covered above as soon as one of its fields is listed. This loop goes
  // further and asks for each figure column that the service's source names.
  for (auto it = read.constBegin(); it != read.constEnd(); ++it) {
    for (const QString& field : it.value()) {

      // Listed by class, so "amount" is passed over for the cashier and sales services but still
      // asked for in the others.
      if (from_the_books.value(it.key()).contains(field)) continue;
      // One function of the class taking the field is enough. The dot or bracket in front makes
      // the whole name count: a row for "points_discount" does not stand in for "discount".
      const bool sent = std::any_of(figures.begin(), figures.end(), [&](const Figure& figure) {
        return figure.where.startsWith(it.key() + "::") &&
               (figure.where.endsWith("." + field + ")") || figure.where.endsWith("(" + field + ")"));
      });
      EXPECT_TRUE(sent) << "not covered: " << it.key().toStdString() << " reads " << field.toStdString();
    }
  }

  const Translator english(QStringLiteral("en"));
  for (const Figure& figure : figures) {
    // Each value is sent in a call of its own, so the refusal of one cannot hide that of the next.
    for (const Sent& sent : figure.sent) {
      SCOPED_TRACE(figure.where.toStdString() + " given " + sent.value.toString().toStdString());
      // Taken before every call, so a change made by one call is not blamed on the next.
      const QString before = every_row();
      // A call that is accepted leaves this empty and fails the comparison below.
      QString refusal;
      try {
        figure.send(sent.value);
      } catch (const UserError& error) {
        // UserError must be caught before the general exception; the other way round every refusal
        // would be marked as not in words.
        refusal = QString::fromUtf8(error.what());
      } catch (const std::exception& error) {
        // The database's own guard is no refusal in words.
        refusal = QStringLiteral("not in words: ") + QString::fromUtf8(error.what());
      }
      EXPECT_EQ(refusal.toStdString(), sent.arabic.toStdString());
      // The caught sentence itself is translated, so a wrong Arabic refusal fails here as well.
      EXPECT_EQ(english.refusal(refusal).toStdString(), sent.english.toStdString());
      // Compared inside EXPECT_TRUE, so a failure does not print the whole database twice.
      EXPECT_TRUE(every_row() == before) << "nothing stored";
    }
  }
}

// Every record field a service or repository checks is named by its label
// when refused: each field the checks name in the source has one, in both
// languages (a field added tomorrow without one fails here).
TEST(FieldLabels, EveryFieldTheChecksNameHasALabelInBothLanguages) {
  // Finds calls of the listed check functions and captures the field name in their first string
  // literal. Arguments before it may hold one level of parentheses, and a semicolon ends the
  // search, so a literal in the next statement is not picked up. A check function with a new name
  // has to be added here, or the fields it names go unseen.
  const QRegularExpression named(QStringLiteral(
      R"re(\b(require_figure|require_double|require_int|optional_id|bad_value|whole|whole_or|number_or|figure|)re"
      R"re(amount_of|amount_or|refuse_field_value|refuse_past_bounds|shift_amount|quantity_of|check_largest|)re"
      R"re(amount_to_check|non_negative_amount)\((?:[^;()]|\([^;()]*\))*?QStringLiteral\("([a-z_0-9]+)"\))re"));
  // A set, since many checks name the same field.
  QSet<QString> fields;
  // Both folders are read, because a field may be checked in a service or only in its repository.
  for (const char* folder : {"/accounting_pos/services", "/accounting_pos/repositories"}) {
    QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE) + QLatin1String(folder), {"*.cpp"}, QDir::Files);
    while (it.hasNext()) {
      QFile file(it.next());
      // An unreadable file ends the test, as its fields would otherwise be missing without notice.
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QString code = QString::fromUtf8(file.readAll());
      // The first group is the check function's name, the second the field.
      for (auto match = named.globalMatch(code); match.hasNext();) fields.insert(match.next().captured(2));
    }
  }
  // The discounts, quantities, prices, balances, points and references at least.
  EXPECT_GE(fields.size(), 30);
  const Translator arabic(QStringLiteral("ar"));
  const Translator english(QStringLiteral("en"));
  for (const QString& field : fields) {
    // The same key that the expected range sentences above use for their labels.
    const QString key = QStringLiteral("term.field.") + field;
    // Getting the key itself back is taken to mean that no label is defined for it.
    EXPECT_NE(arabic.text(key), key) << field.toStdString();
    // Builds the Arabic refusal with the label the repositories use and expects it in English with
    // the English label. The translator thus has to recognise the label inside the sentence, not
    // only the sentence around it.
    EXPECT_EQ(english.refusal(QStringLiteral("قيمة غير صحيحة للحقل %1: 1").arg(catalog::field_label(field))),
              QStringLiteral("Incorrect value for the field %1: 1").arg(english.text(key)))
        << field.toStdString();
  }
}

}  // namespace
}  // namespace tarnu
