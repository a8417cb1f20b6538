// Invoice printing: every paper size renders a stored sale to PDF, whose
// text (pdftotext) and QR code (pdftoppm + zbarimg) are read back.

#include "accounting_pos/ui/printing/invoice_printing.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QFile>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "accounting_pos/helpers/zatca.h"
#include "accounting_pos/repositories/customer_repository.h"
#include "accounting_pos/repositories/sales_repository.h"
#include "accounting_pos/services/settings_service.h"
#include "repositories/catalog_test_helpers.h"
#include "support/test_support.h"
#include "utils/protected_db.h"

namespace tarnu::testing {
namespace {

using namespace tarnu::invoice_printing;

// SetUp saves these values as the store's settings, and expected_tlv() builds the expected tax
// code from the first two, so both sides must keep using the same constants. The footer ends
// several order checks, which shows that the paper was printed to its end.
const QString kStoreName = QStringLiteral("متجر النور");
const QString kTaxNumber = QStringLiteral("300000000000003");
const QString kFooter = QStringLiteral("شكرا لزيارتكم");

bool has_tool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Returns standard output only. A program that can't start or takes longer than 60 seconds gives
// an empty string, the same as one that printed nothing, so a check that some text is absent means
// something only beside a check that other text is present.
QString run_tool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return QString();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// -layout keeps the physical arrangement, so what stands side by side on the paper shares a line
// of text, which the order checks count on. The final "-" sends the text to standard output.
QString pdf_text(const QString& pdf) { return run_tool(QStringLiteral("pdftotext"), {"-layout", pdf, "-"}); }

// pdftotext ends each page with a form feed, so their count is the page count.
int pdf_pages(const QString& pdf) { return pdf_text(pdf).count(QLatin1Char('\f')); }

// Every QR code found on the pages of the PDF, in page order.
QStringList pdf_qr_codes(const QString& pdf) {
  QTemporaryDir images;
  run_tool(QStringLiteral("pdftoppm"), {"-png", "-r", "200", pdf, images.filePath("page")});
  QStringList codes;
  // pdftoppm pads the page numbers with zeros to one length, so sorting by name gives page order
  // even past nine pages.
  QStringList pages = QDir(images.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
  for (const QString& page : pages) {
    // --raw leaves out the symbology prefix, so the output is the payload plus a line break, which
    // trimmed() removes. A page without a code adds no entry, so comparing the result with a
    // one-element list also proves that no other page carries a code.
    const QString out = run_tool(QStringLiteral("zbarimg"), {"--raw", "-q", images.filePath(page)});
    if (!out.trimmed().isEmpty()) codes << out.trimmed();
  }
  return codes;
}

// Arabic as it comes out of a PDF may be in presentation forms and in
// visual order; compare letters only.
QString letters(const QString& text) {
  // Form KC folds Arabic presentation forms back to the basic letters. Dropped are white space,
  // the invisible direction marks, embeddings and isolates, the tatweel (0x0640) and the vowel
  // marks, which may differ between the source text and the PDF. Case folding makes Latin
  // comparisons ignore case.
  QString out;
  for (const QChar ch : text.normalized(QString::NormalizationForm_KC)) {
    const char16_t u = ch.unicode();
    if (ch.isSpace() || (u >= 0x200E && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
        u == 0x0640 || (u >= 0x064B && u <= 0x065F) || u == 0x0670) continue;
    out += ch.toCaseFolded();
  }
  return out;
}
QString reversed(QString text) {
  std::reverse(text.begin(), text.end());
  return text;
}
// The token is tried forwards and backwards because a right-to-left run may come out in visual
// order. Both sides lose their spaces in letters(), so a phrase matches as adjacent words, and
// passing a whole document also lets it span a line break. The match is on a substring: "6.00" is
// found in "26.00" as well.
bool line_has(const QString& line, const QString& token) {
  const QString hay = letters(line);
  const QString needle = letters(token);
  return hay.contains(needle) || hay.contains(reversed(needle));
}

// The tokens appear in this order (a token may share a line with the one
// before it); reports the first one missing or out of place.
::testing::AssertionResult in_order(const QString& text, const QStringList& tokens) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  // Tokens are cut into words because a phrase may wrap or have its words in another order on the
  // line. A negated call with a single word therefore means that the word is nowhere in the text.
  QStringList words;
  for (const QString& token : tokens) words += token.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  int at = 0;
  for (const QString& token : words) {
    int found = -1;
    for (int i = at; i < lines.size(); ++i) {
      if (line_has(lines[i], token)) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      return ::testing::AssertionFailure() << "\"" << token.toStdString() << "\" not found at or after line " << at
                                           << " of:\n"
                                           << text.toStdString();
    }
    at = found;
  }
  return ::testing::AssertionSuccess();
}

class InvoicePrintingTest : public ProtectedDbTest {
 protected:
  // The application object comes first because fonts, printers and dialogs need it. The base SetUp
  // has to run before the settings and products are written, since those calls need its database.
  void SetUp() override {
    ensure_gui_app();
    ProtectedDbTest::SetUp();
    SettingsService().save_store_settings(testing::acting_administrator(), Record{{"store_name", kStoreName},
                                                 {"tax_number", kTaxNumber},
                                                 {"phone", "0501234567"},
                                                 {"address", "Riyadh Olaya"},
                                                 {"currency", "SAR"},
                                                 {"receipt_footer", kFooter}});
    set_setting("tax_regime", "zatca");
    juice_ = make_product("P1", QStringLiteral("عصير تفاح"), 1000);
    // The sale lines carry only the Arabic product_name, so "Apple Juice" on a receipt comes from
    // this column.
    sql_exec("UPDATE products SET name_en = 'Apple Juice' WHERE id = ?", {juice_});
    bread_ = make_product("P2", QStringLiteral("خبز"), 1000);
  }

  Record store() { return SettingsService().get_store_settings(); }

  // A stored sale of `lines` lines, to a named customer who had 500 points
  // and redeems 50 (the sale earns its total in points).
  Record stored_sale(int lines = 2, bool named_customer = true) {
    // Lines alternate between juice at 2 x 10 and bread at 1 x 6, with 15 % tax. The default two
    // lines give a subtotal of 26, tax 3.90, total 29.90, paid 19.90 and 10 left open; a single
    // line gives 20, 3 and 23. The record is read back after saving, so the tests print what the
    // database holds and not what was passed in.
    std::optional<qint64> customer;
    if (named_customer) {
      Record record{{"name", QStringLiteral("سالم")}, {"phone", "0550000000"}};
      customer = CustomerRepository().create_customer(record);
      sql_exec("UPDATE customers SET loyalty_points_balance = 500 WHERE id = ?", {*customer});
    }
    Records items;
    double subtotal = 0;
    for (int i = 0; i < lines; ++i) {
      const bool juice = i % 2 == 0;
      const double quantity = juice ? 2 : 1;
      const double price = juice ? 10.0 : 6.0;
      items << Record{{"product_id", juice ? juice_ : bread_},
                      {"product_name", juice ? QStringLiteral("عصير تفاح") : QStringLiteral("خبز")},
                      {"quantity", quantity},
                      {"unit_price", price},
                      {"discount", 0},
                      {"line_total", quantity * price}};
      subtotal += quantity * price;
    }
    const double tax = subtotal * 0.15;
    const double total = subtotal + tax;
    Record header{{"warehouse_id", 1},   {"subtotal", subtotal}, {"discount", 0},
                  {"tax", tax},          {"total", total},       {"paid", total - 10},
                  {"remaining", 10.0},   {"payment_method", QStringLiteral("آجل")}};
    if (customer) {
      header.insert("customer_id", *customer);
      header.insert("redeemed_points", 50);
    }
    Records payments{Record{{"method", QStringLiteral("آجل")}, {"amount", total - 10}}};
    const Record ref = SalesRepository().create_sale(header, items, payments);
    Record invoice = *SalesRepository().get_invoice(ref.value("id").toLongLong());
    invoice.insert("printed_by", QStringLiteral("Cashier Huda"));
    invoice.insert("change", 0);
    return invoice;
  }

  // The counter gives every call its own file, so repeated prints of one size don't overwrite each
  // other. settings is taken by value because rendering may fill in missing keys, which must not
  // reach the caller's record.
  QString render_pdf(const Record& invoice, const QString& size, Record settings) {
    const QString path = dir_.filePath(QStringLiteral("invoice-%1-%2.pdf").arg(size).arg(++count_));
    auto printer = invoice_printer(size);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    render_invoice(*printer, invoice, settings, size);
    return path;
  }

  // Rebuilds the tax code from the record's date, total and tax and the store constants. It
  // matches the printed code only while the paper uses the same values, so a test that alters one
  // of them needs its own expected code.
  static QString expected_tlv(const Record& invoice) {
    return generate_zatca_qr_base64(
        kStoreName, kTaxNumber, QDateTime::fromString(invoice.value("invoice_date").toString(), "yyyy-MM-dd HH:mm:ss"),
        invoice.value("total").toDouble(), invoice.value("tax").toDouble());
  }

  qint64 juice_ = 0;
  qint64 bread_ = 0;
  QTemporaryDir dir_;
  int count_ = 0;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on.
#define REQUIRE_PDF_TOOLS()                                                       \
  if (!has_tool("pdftotext") || !has_tool("pdftoppm") || !has_tool("zbarimg")) \
  GTEST_SKIP() << "poppler-utils or zbar-tools missing"

TEST_F(InvoicePrintingTest, EverySizePrintsTheStoredSaleInOrderWithItsTaxQr) {
  REQUIRE_PDF_TOOLS();
  const Record invoice = stored_sale();
  const QString number = invoice.value("invoice_no").toString();
  const int earned = invoice.value("points_earned").toInt();
  // The sale must earn something, or the balance of 500 - 50 + earned wouldn't show whether the
  // points were added.
  ASSERT_GT(earned, 0);
  ASSERT_EQ(invoice.value("points_redeemed").toInt(), 50);
  ASSERT_EQ(invoice.value("customer_points").toInt(), 500 - 50 + earned);

  // Roll receipts list everything one below the other and show the English
  // item name too; pages put the loyalty block beside the totals and the
  // currency beside the line amounts.
  const QStringList head{kStoreName, QStringLiteral("فاتورة ضريبية مبسطة"), number};
  // Amounts in the riyal's two decimals, quantities as counted.
  const QStringList totals{QStringLiteral("26.00"),   QStringLiteral("3.90"),   QStringLiteral("29.90"),
                           QStringLiteral("المدفوع"), QStringLiteral("19.90"), QStringLiteral("المتبقي"),
                           QStringLiteral("10.00")};
  const QStringList loyalty{QStringLiteral("Loyalty Points"), QString("+%1").arg(earned), QStringLiteral("-50"),
                            QString::number(500 - 50 + earned)};
  const QStringList roll_lines{QStringLiteral("عصير"), QStringLiteral("Apple Juice"), QStringLiteral("20.00"),
                               QStringLiteral("خبز"), QStringLiteral("6.00")};
  const QStringList page_lines{QStringLiteral("20.00 SAR"), QStringLiteral("عصير"), QStringLiteral("6.00 SAR"),
                               QStringLiteral("خبز")};
  const QStringList footer{QStringLiteral("Cashier Huda"), kFooter};
  for (const QString size : {"80mm", "58mm", "A5", "A4"}) {
    SCOPED_TRACE(size.toStdString());
    const QString pdf = render_pdf(invoice, size, store());
    const QString text = pdf_text(pdf);
    // Any of these would mean an amount printed with three decimals, or a whole quantity padded to
    // "2.000" or "1.000".
    for (const char* three : {"26.000", "29.900", "19.900", "10.000", "20.000", "2.000", "1.000"})
      EXPECT_FALSE(text.contains(QLatin1String(three))) << three;
    if (_is_thermal(size)) {
      EXPECT_TRUE(in_order(text, head + roll_lines + totals + loyalty + footer));
    } else {
      // Two passes, because the loyalty block beside the totals shares their lines: a single
      // sequence would demand it at or below the last total.
      EXPECT_TRUE(in_order(text, head + page_lines + totals + footer));
      EXPECT_TRUE(in_order(text, head + page_lines + loyalty + footer));
    }
    EXPECT_EQ(pdf_qr_codes(pdf), QStringList{expected_tlv(invoice)});
  }
}

// The roll receipt reads the same in either language: a sale to the
// walk-in customer, and its statement after returns, name no customer; a
// named buyer is named.
TEST_F(InvoicePrintingTest, TheRollNamesNoWalkInCustomer) {
  REQUIRE_PDF_TOOLS();
  Record invoice = stored_sale(1, false);
  sql_exec("UPDATE sales_invoices SET customer_id = 1 WHERE id = ?", {invoice.value("id")});
  invoice = *SalesRepository().get_invoice(invoice.value("id").toLongLong());
  // Proves that there is a name to leave out; without one the absence checks below would pass for
  // nothing.
  ASSERT_EQ(invoice.value("customer_name").toString(), QStringLiteral("عميل نقدي"));
  Record after_returns = invoice;
  after_returns.insert("after_returns", true);
  Record named = invoice;
  named.insert("customer_name", QStringLiteral("سالم الحربي"));
  for (const QString size : {"80mm", "58mm"}) {
    for (const Record& paper : {invoice, after_returns}) {
      SCOPED_TRACE((size + (paper.contains("after_returns") ? " after returns" : " sale")).toStdString());
      const QString text = pdf_text(render_pdf(paper, size, store()));
      // Shows that text was extracted at all before words are expected to be missing. The sale is
      // paid by "آجل", so "نقدي" wouldn't come from its payment method.
      EXPECT_TRUE(in_order(text, {QStringLiteral("طريقة الدفع")})) << text.toStdString();
      EXPECT_FALSE(in_order(text, {QStringLiteral("العميل")})) << text.toStdString();
      EXPECT_FALSE(in_order(text, {QStringLiteral("نقدي")})) << text.toStdString();
    }
    EXPECT_TRUE(in_order(pdf_text(render_pdf(named, size, store())), {QStringLiteral("الحربي")}));
  }
}

// A weighed line keeps its three decimals while its money takes the
// currency's; a shop of three decimals prints three.
TEST_F(InvoicePrintingTest, WeighedQuantitiesKeepThreeDecimalsAndAmountsTheCurrencys) {
  REQUIRE_PDF_TOOLS();
  Records items{Record{{"product_id", juice_}, {"product_name", QStringLiteral("جبن")}, {"quantity", 1.25},
                             {"unit_price", 8.0}, {"discount", 0}, {"line_total", 10.0}}};
  Record header{{"warehouse_id", 1}, {"subtotal", 10.0}, {"discount", 0}, {"tax", 1.5}, {"total", 11.5},
                      {"paid", 11.5}, {"remaining", 0.0}, {"payment_method", QStringLiteral("نقد")}};
  Records payments{Record{{"method", QStringLiteral("نقد")}, {"amount", 11.5}}};
  const Record ref = SalesRepository().create_sale(header, items, payments);
  const Record invoice = *SalesRepository().get_invoice(ref.value("id").toLongLong());
  // The trailing space in "1.25 " matters: it catches a quantity cut to two decimals without
  // matching "1.250". Plain contains() is needed for this, since letters() strips spaces and
  // "1.25" would then be found in "1.250".
  const struct {
    const char* decimals;
    QStringList shown;
    QStringList absent;
  } cases[] = {{"2", {"1.250", "8.00", "11.50"}, {"8.000", "11.500", "1.25 "}},
               {"3", {"1.250", "8.000", "11.500"}, {}}};
  for (const auto& c : cases) {
    // store() is called after this update, inside the size loop, so the new number of decimals
    // reaches the receipt.
    sql_exec("UPDATE system_settings SET value = ? WHERE key = 'currency_decimals'", {QString(c.decimals)});
    for (const QString size : {"80mm", "A4"}) {
      SCOPED_TRACE(std::string(c.decimals) + " " + size.toStdString());
      const QString text = pdf_text(render_pdf(invoice, size, store()));
      for (const QString& s : c.shown) EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
      for (const QString& s : c.absent) EXPECT_FALSE(text.contains(s)) << s.toStdString();
    }
  }
}

TEST_F(InvoicePrintingTest, LongRollReceiptKeepsTotalsQrAndFooter) {
  REQUIRE_PDF_TOOLS();
  const Record invoice = stored_sale(40, false);
  const QStringList end{QStringLiteral("الإجمالي"), QStringLiteral("المتبقي"), kFooter};

  // One page as long as the receipt.
  for (const QString size : {"80mm", "58mm"}) {
    SCOPED_TRACE(size.toStdString());
    const QString pdf = render_pdf(invoice, size, store());
    // A single page must come from fitting the page to the receipt, not from cutting the receipt,
    // so the totals, the footer and the code are checked too.
    EXPECT_EQ(pdf_pages(pdf), 1);
    EXPECT_TRUE(in_order(pdf_text(pdf), end));
    EXPECT_EQ(pdf_qr_codes(pdf), QStringList{expected_tlv(invoice)});
  }

  // A receipt longer than the longest page continues on further pages.
  const QString pdf = dir_.filePath("paged.pdf");
  auto printer = invoice_printer("80mm");
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(pdf);
  // Painting directly bypasses render_invoice, so the settings are completed by hand first. The
  // last argument, 200.0, caps the page length and makes the same forty lines run over several
  // pages.
  Record settings = store();
  _complete_print_settings(settings);
  _paint_thermal(*printer, invoice, settings, "80mm", 200.0);
  EXPECT_GT(pdf_pages(pdf), 2);
  const QString text = pdf_text(pdf);
  EXPECT_TRUE(in_order(text, QStringList{kStoreName} + end));
  for (int line = 0; line < 40; ++line) EXPECT_TRUE(line_has(text, "Apple Juice")) << line;
  EXPECT_EQ(pdf_qr_codes(pdf), QStringList{expected_tlv(invoice)});
}

TEST_F(InvoicePrintingTest, DraftAndCancelledSalesSaySoAndADraftHasNoTaxQr) {
  REQUIRE_PDF_TOOLS();
  // The draft is the stored record without its id and with a blank date, in the shape of a sale
  // not yet saved. The cancelled one is read back after cancel_sale, because the record held here
  // wouldn't show the new status.
  const Record stored = stored_sale(2, false);
  Record draft = stored;
  draft.remove("id");
  draft.insert("status", "draft");
  draft.insert("invoice_date", "");
  SalesRepository().cancel_sale(stored.value("id").toLongLong());
  Record cancelled = *SalesRepository().get_invoice(stored.value("id").toLongLong());
  ASSERT_EQ(cancelled.value("status").toString(), "cancelled");

  for (const QString size : {"80mm", "A4"}) {
    SCOPED_TRACE(size.toStdString());
    const QString draft_pdf = render_pdf(draft, size, store());
    const QString draft_text = pdf_text(draft_pdf);
    EXPECT_TRUE(in_order(draft_text, {"DRAFT - NOT AN INVOICE", kFooter}));
    EXPECT_FALSE(line_has(draft_text, QStringLiteral("ضريبية")));
    EXPECT_TRUE(pdf_qr_codes(draft_pdf).isEmpty());

    const QString cancelled_pdf = render_pdf(cancelled, size, store());
    const QString cancelled_text = pdf_text(cancelled_pdf);
    EXPECT_TRUE(in_order(cancelled_text, {QStringLiteral("ملغاة"), "CANCELLED INVOICE", kFooter}));
    // line_has gets the whole text and matches the phrase as adjacent words; in_order would look
    // for the three words one at a time.
    EXPECT_FALSE(line_has(cancelled_text, "SIMPLIFIED TAX INVOICE"));
  }
}

// A sale cleared as a standard tax invoice is titled as one and names its
// buyer (name, VAT number, national address) at every size; a credit note
// names its own number and what was refunded.
TEST_F(InvoicePrintingTest, StandardInvoiceNamesItsBuyerAndACreditNoteItsRefund) {
  REQUIRE_PDF_TOOLS();
  Record company{{"name", QStringLiteral("شركة المشتري")},
                 {"tax_number", "311111111100003"},
                 {"address_street", QStringLiteral("طريق الملك عبدالعزيز")},
                 {"address_building", "4321"},
                 {"address_district", QStringLiteral("الملز")},
                 {"address_city", QStringLiteral("جدة")},
                 {"address_postal", "21577"},
                 {"address_country", "SA"}};
  const qint64 buyer = CustomerRepository().create_customer(company);
  // stored_sale knows only its own customer, so the sale is saved without one, moved to the
  // company by SQL and read again to pick up the buyer.
  Record invoice = stored_sale(1, false);
  sql_exec("UPDATE sales_invoices SET customer_id = ? WHERE id = ?", {buyer, invoice.value("id")});
  invoice = *SalesRepository().get_invoice(invoice.value("id").toLongLong());
  // This row makes the sale a cleared standard invoice. The invoice record isn't touched by it, so
  // the title has to be looked up in the database when the paper is rendered.
  sql_exec("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, uuid, "
           "icv, invoice_hash, submission_type, status, qr_code) VALUES ('zatca', 'c', 'simulation', 'sales_invoice', "
           "?, 'u', 1, 'h', 'clearance', 'CLEARED', 'CLEARED-CODE')",
           {invoice.value("id")});

  // The credit note is a copy of the invoice record under another kind and number; its id stays
  // that of the sale. paid is the amount that the note labels as refunded.
  Record note = invoice;
  note.insert("document_kind", "sales_return");
  note.insert("invoice_no", "RET-000007");
  note.insert("paid", 11.5);

  for (const QString size : {"80mm", "58mm", "A5", "A4"}) {
    SCOPED_TRACE(size.toStdString());
    const QString pdf = render_pdf(invoice, size, store());
    // With TARNU_SCREENSHOT_DIR set, the PDFs are kept for viewing. QFile::copy doesn't replace an
    // existing file, so old copies must be removed to get new ones.
    const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!shots.isEmpty()) QFile::copy(pdf, QDir(shots).filePath("standard_invoice_" + size + ".pdf"));
    const QString text = pdf_text(pdf);
    EXPECT_TRUE(in_order(text, {QStringLiteral("فاتورة ضريبية"), QStringLiteral("TAX INVOICE")})) << text.toStdString();
    EXPECT_FALSE(in_order(text, {QStringLiteral("مبسطة")}));
    EXPECT_FALSE(in_order(text, {QStringLiteral("SIMPLIFIED")}));
    // Each part is searched from the top of the text on its own, so the test doesn't fix the order
    // or layout of the address.
    for (const QString& part : {QStringLiteral("311111111100003"), QStringLiteral("4321"), QStringLiteral("21577"),
                                QStringLiteral("جدة"), QStringLiteral("الملز")})
      EXPECT_TRUE(in_order(text, {part})) << text.toStdString();
    // The store's own VAT number stays.
    EXPECT_TRUE(in_order(text, {kTaxNumber}));

    const QString printed_note = pdf_text(render_pdf(note, size, store()));
    EXPECT_TRUE(in_order(printed_note, {QStringLiteral("إشعار دائن"), QStringLiteral("رقم الإشعار"),
                                        QStringLiteral("RET-000007"), QStringLiteral("المبلغ المسترد")}))
        << printed_note.toStdString();
    EXPECT_FALSE(in_order(printed_note, {QStringLiteral("المدفوع")}));
    EXPECT_FALSE(in_order(printed_note, {QStringLiteral("رقم الفاتورة")}));
  }

  // Not cleared: a sale whose document was reported stays simplified.
  sql_exec("UPDATE einvoicing_submissions SET submission_type = 'reporting', status = 'REPORTED'");
  const QString simplified = pdf_text(render_pdf(invoice, "A4", store()));
  EXPECT_TRUE(in_order(simplified, {QStringLiteral("فاتورة ضريبية مبسطة")}));
  EXPECT_FALSE(in_order(simplified, {QStringLiteral("311111111100003")}));
}

// A standard document is a tax invoice once the authority cleared it: until
// then, or when refused, the paper says so in both languages and carries no
// code; cleared (with warnings too) it prints as a tax invoice with the
// cleared code. Every size, the invoice and its credit note.
TEST_F(InvoicePrintingTest, AStandardDocumentNotClearedSaysSoAndHasNoCode) {
  REQUIRE_PDF_TOOLS();
  Record company{{"name", QStringLiteral("شركة المشتري")}, {"tax_number", "311111111100003"}};
  const qint64 buyer = CustomerRepository().create_customer(company);
  Record invoice = stored_sale(1, false);
  sql_exec("UPDATE sales_invoices SET customer_id = ? WHERE id = ?", {buyer, invoice.value("id")});
  invoice = *SalesRepository().get_invoice(invoice.value("id").toLongLong());
  Record note = invoice;
  note.insert("document_kind", "sales_return");
  note.insert("invoice_no", "RET-000007");

  const QStringList waiting{QStringLiteral("لم تعتمدها الهيئة بعد"), QStringLiteral("INVOICE NOT YET CLEARED BY ZATCA")};
  const QStringList refused{QStringLiteral("فاتورة رفضتها الهيئة"), QStringLiteral("INVOICE REFUSED BY ZATCA")};
  const QStringList cleared{QStringLiteral("فاتورة ضريبية"), QStringLiteral("TAX INVOICE")};
  // One state of the document at the authority, with the titles expected on the invoice and on its
  // credit note and whether a code is printed. The NOT_SENT and PENDING rows check a shorter part
  // of the note's title than the first row does.
  const struct {
    const char* status;  // nullptr: never sent at all
    QStringList title;
    QStringList note_title;
    bool coded;
  } cases[] = {
      {nullptr, waiting, {QStringLiteral("إشعار دائن لم تعتمده الهيئة بعد"), "CREDIT NOTE NOT YET CLEARED BY ZATCA"}, false},
      {"NOT_SENT", waiting, {QStringLiteral("لم تعتمده الهيئة بعد"), "NOT YET CLEARED"}, false},
      {"PENDING", waiting, {QStringLiteral("لم تعتمده الهيئة بعد"), "NOT YET CLEARED"}, false},
      {"FAILED", refused, {QStringLiteral("إشعار دائن رفضته الهيئة"), "CREDIT NOTE REFUSED BY ZATCA"}, false},
      {"CLEARED", cleared, {QStringLiteral("إشعار دائن"), "CREDIT NOTE"}, true},
      {"WARNING", cleared, {QStringLiteral("إشعار دائن"), "CREDIT NOTE"}, true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, or the row of the previous one could decide the title.
    sql_exec("DELETE FROM einvoicing_submissions");
    if (c.status) {
      // A document not sent has neither a submission type nor a code in its row; the other states
      // have both, even the refused one, whose code must still stay off the paper.
      const bool signed_doc = QLatin1String(c.status) != QLatin1String("NOT_SENT");
      // Both rows carry the id of the sale, since the note kept it, and differ in document_kind
      // and code. A paper that picked the other's row would show the wrong payload.
      for (const char* kind : {"sales_invoice", "sales_return"})
        sql_exec("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, "
                 "uuid, icv, invoice_hash, submission_type, status, qr_code) VALUES ('zatca', 'c', 'simulation', ?, "
                 "?, 'u', 1, 'h', ?, ?, ?)",
                 {QString(kind), invoice.value("id"), signed_doc ? QVariant("clearance") : QVariant(),
                  QString(c.status), signed_doc ? QString(kind) + "-CODE" : QString()});
    }
    for (const QString size : {"80mm", "58mm", "A5", "A4"}) {
      SCOPED_TRACE(std::string(c.status ? c.status : "none") + " " + size.toStdString());
      const QString pdf = render_pdf(invoice, size, store());
      const QString shots = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!shots.isEmpty())
        QFile::copy(pdf, QDir(shots).filePath(QStringLiteral("standard_%1_%2.pdf").arg(c.status ? c.status : "none", size)));
      const QString text = pdf_text(pdf);
      EXPECT_TRUE(in_order(text, c.title + QStringList{invoice.value("invoice_no").toString()}));
      // The phrase is checked as a whole because one word isn't enough: "فاتورة" also stands in
      // the titles for waiting and refused documents. The result must equal coded, so the phrase
      // is missing whenever the code is.
      EXPECT_EQ(line_has(text, QStringLiteral("فاتورة ضريبية")), c.coded) << text.toStdString();
      EXPECT_EQ(line_has(text, "TAX INVOICE"), c.coded);
      EXPECT_EQ(pdf_qr_codes(pdf), c.coded ? QStringList{"sales_invoice-CODE"} : QStringList{});
      // The buyer is still named as on the document the authority gets.
      EXPECT_TRUE(in_order(text, {QStringLiteral("311111111100003")}));

      const QString note_pdf = render_pdf(note, size, store());
      EXPECT_TRUE(in_order(pdf_text(note_pdf), c.note_title + QStringList{"RET-000007"}));
      EXPECT_EQ(pdf_qr_codes(note_pdf), c.coded ? QStringList{"sales_return-CODE"} : QStringList{});
    }
  }
}

TEST_F(InvoicePrintingTest, QrCodeSource) {
  REQUIRE_PDF_TOOLS();
  const Record invoice = stored_sale(1, false);
  const qint64 id = invoice.value("id").toLongLong();
  // Adds a row for this sale without removing earlier ones, so the failed row is still there when
  // the reported one is tested.
  auto submission = [&](const QString& status, const QString& qr) {
    sql_exec("INSERT INTO einvoicing_submissions (provider, company_id, environment, document_kind, document_id, "
             "uuid, icv, invoice_hash, status, qr_code) VALUES ('zatca', 'c', 'sandbox', 'sales_invoice', ?, 'u', 1, "
             "'h', ?, ?)",
             {id, status, qr});
  };

  // A failed submission's code is not the document's code.
  submission("FAILED", "FAILED-CODE");
  EXPECT_EQ(pdf_qr_codes(render_pdf(invoice, "A5", store())), QStringList{expected_tlv(invoice)});

  submission("REPORTED", "STORED-AUTHORITY-CODE");
  EXPECT_EQ(pdf_qr_codes(render_pdf(invoice, "A5", store())), QStringList{"STORED-AUTHORITY-CODE"});
  EXPECT_EQ(pdf_qr_codes(render_pdf(invoice, "58mm", store())), QStringList{"STORED-AUTHORITY-CODE"});

  // Without an active tax authority, or without a tax number: number and total only.
  Record plain = invoice;
  // The total is set to a round value so that its text in the code is known: "115.0", with one
  // decimal and not the currency's two.
  plain.insert("total", 115.0);
  const QString expected = "Invoice: " + invoice.value("invoice_no").toString() + "\nTotal: 115.0";
  Record no_tax_number = store();
  // Blanks count as no tax number. The reported row is still stored, so this also shows that a
  // missing number leads to the plain text even when an authority's code exists.
  no_tax_number.insert("tax_number", "  ");
  EXPECT_EQ(pdf_qr_codes(render_pdf(plain, "80mm", no_tax_number)), QStringList{expected});
  set_setting("tax_regime", "");
  EXPECT_EQ(pdf_qr_codes(render_pdf(plain, "A4", store())), QStringList{expected});
}

TEST_F(InvoicePrintingTest, AuthorityAndTitles) {
  struct Case {
    Record settings;
    bool zatca;
  };
  // tax_regime decides whenever its key is present, trimmed and without regard to case.
  // zatca_enabled counts only when that key is absent: beside an empty or null tax_regime the
  // answer is no.
  const QList<Case> cases{
      {Record{{"tax_regime", "  ZATCA "}}, true},
      {Record{{"tax_regime", "oman"}}, false},
      {Record{{"zatca_enabled", true}}, true},
      {Record{{"zatca_enabled", true}, {"tax_regime", ""}}, false},
      {Record{{"zatca_enabled", true}, {"tax_regime", QVariant()}}, false},
      {Record{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_is_zatca(c.settings), c.zatca);
    const auto titles = _invoice_titles(c.settings);
    EXPECT_EQ(titles.second, c.zatca ? "SIMPLIFIED TAX INVOICE" : "SALES INVOICE");
  }
}

TEST_F(InvoicePrintingTest, FormattingHelpers) {
  // _fmt: exact binary value, ties to even, unreadable as zero.
  EXPECT_EQ(_fmt("12.5"), "12.500");
  EXPECT_EQ(_fmt(" 7 "), "7.000");
  EXPECT_EQ(_fmt(QVariant()), "0.000");
  // A thousands separator makes the text unreadable, so the result is zero and not 1 or 1000.
  EXPECT_EQ(_fmt("1,000"), "0.000");
  // 2.5 lies exactly between 2 and 3 and goes to the even one. 2.675 is no tie: the nearest double
  // is slightly below it, so two decimals give 2.67.
  EXPECT_EQ(_fmt(2.5, 0), "2");
  EXPECT_EQ(_fmt(2.675, 2), "2.67");
  EXPECT_EQ(_fmt(-0.0001), "-0.000");
  EXPECT_EQ(_fmt(true), "1.000");

  // Missing, blank and non-numeric settings fall back to 3. A fraction is cut off, not rounded, so
  // 2.9 gives 2.
  EXPECT_EQ(_decimals(Record{}), 3);
  EXPECT_EQ(_decimals(Record{{"currency_decimals", " "}}), 3);
  EXPECT_EQ(_decimals(Record{{"currency_decimals", "two"}}), 3);
  EXPECT_EQ(_decimals(Record{{"currency_decimals", 2}}), 2);
  EXPECT_EQ(_decimals(Record{{"currency_decimals", 2.9}}), 2);

  EXPECT_EQ(_e(QVariant()), "");
  // The number zero gives an empty text, as null does. Text that is already escaped is escaped a
  // second time by the next call.
  EXPECT_EQ(_e(0), "");
  EXPECT_EQ(_e("a&b <c> \"d\" 'e' &amp;"), "a&amp;b &lt;c&gt; &quot;d&quot; &#x27;e&#x27; &amp;amp;");

  EXPECT_EQ(_normalize_size(" A4 "), "A4");
  // Only surrounding blanks are forgiven: the names are case-sensitive, and an unknown one becomes
  // the 80mm roll. _is_thermal follows the same rule, which makes "Letter" thermal.
  EXPECT_EQ(_normalize_size("a4"), "80mm");
  EXPECT_EQ(_normalize_size(""), "80mm");
  EXPECT_TRUE(_is_thermal("Letter"));
  EXPECT_FALSE(_is_thermal("A5"));

  const QDateTime expected(QDate(2024, 3, 1), QTime(10, 30, 15));
  // Fractions of a second are cut off, and a trailing Z doesn't shift the time, which is taken as
  // local. A time without seconds isn't read, leaving midnight of that day.
  EXPECT_EQ(_invoice_timestamp(Record{{"invoice_date", "2024-03-01 10:30:15.250"}}), expected);
  EXPECT_EQ(_invoice_timestamp(Record{{"invoice_date", "2024-03-01T10:30:15Z"}}), expected);
  EXPECT_EQ(_invoice_timestamp(Record{{"invoice_date", "2024-03-01 10:30"}}), QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
  // Unreadable and empty dates become the current time. The second taken off leaves room for a
  // result without milliseconds.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  EXPECT_GE(_invoice_timestamp(Record{{"invoice_date", "01/03/2024"}}), before);
  EXPECT_GE(_invoice_timestamp(Record{{"invoice_date", ""}}), before);
}

TEST_F(InvoicePrintingTest, PrinterSetUpPerSize) {
  struct Case {
    QString size;
    QString page_name;
    QSizeF page_mm;
    double margin_mm;
  };
  const QList<Case> cases{{"A4 ", "", QSizeF(210, 297), 10}, {"A5", "", QSizeF(148, 210), 8},
                          {"58mm", "58mm Receipt", QSizeF(58, 297), 2}, {"a4", "80mm Receipt", QSizeF(80, 297), 3},
                          {"", "80mm Receipt", QSizeF(80, 297), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.toStdString());
    // The first pass sets up a new printer; the second turns an A4 printer at 300 dpi into the
    // wanted size, as when the paper is changed on an existing printer. Both must end in the same
    // layout, and the second must also bring the resolution back to 96.
    for (int pass = 0; pass < 2; ++pass) {
      std::unique_ptr<QPrinter> printer;
      if (pass == 0) {
        printer = invoice_printer(c.size);
      } else {
        printer = invoice_printer("A4");
        printer->setResolution(300);
        apply_paper_size(*printer, c.size);
        EXPECT_EQ(printer->resolution(), 96);
      }
      const QPageLayout layout = printer->pageLayout();
      EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
      // The tolerance is needed because Qt keeps page sizes in whole points: 210 mm becomes 595
      // pt, which is 209.9 mm.
      EXPECT_NEAR(layout.pageSize().size(QPageSize::Millimeter).width(), c.page_mm.width(), 0.5);
      EXPECT_NEAR(layout.pageSize().size(QPageSize::Millimeter).height(), c.page_mm.height(), 0.5);
      if (!c.page_name.isEmpty()) {
        EXPECT_EQ(layout.pageSize().name(), c.page_name);
      }
      EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).left(), c.margin_mm, 0.01);
      EXPECT_NEAR(layout.margins(QPageLayout::Millimeter).bottom(), c.margin_mm, 0.01);
    }
  }
}

TEST_F(InvoicePrintingTest, SettingsAreCompletedFromTheSystemSettings) {
  set_setting("store_logo_base64", "iVBORw0KGgo=");
  set_setting("show_logo_in_print", "1");
  Record settings = store();
  settings.insert("show_logo_in_print", false);         // false: taken from the system settings
  settings.insert("store_logo_base64", "QUJD");          // true: kept
  // With the row gone the setting has no stored value, yet the completed record must still hold
  // its key, with a null value.
  sql_exec("DELETE FROM system_settings WHERE key = 'zatca_enabled'");
  // Called for its effect on settings, which it takes by reference and completes; the HTML is
  // ignored.
  invoice_html(stored_sale(1, false), settings, "A4");
  EXPECT_EQ(settings.value("show_logo_in_print").toString(), "1");
  EXPECT_EQ(settings.value("store_logo_base64").toString(), "QUJD");
  EXPECT_EQ(settings.value("tax_regime").toString(), "zatca");
  ASSERT_TRUE(settings.contains("zatca_enabled"));
  EXPECT_TRUE(settings.value("zatca_enabled").isNull());
}

TEST_F(InvoicePrintingTest, PageScaleFollowsTheNormalisedSize) {
  const Record invoice = stored_sale(1, false);
  struct Case {
    QString size;
    QString body_font;  // empty: the roll ticket
  };
  // Blanks around "A5" are trimmed, but "a5" isn't recognised and falls back to the roll, so its
  // HTML has the ticket class.
  const QList<Case> cases{{"A5", "6.5pt"}, {" A5 ", "6.5pt"}, {"A4", "9pt"}, {"a5", ""}, {"58mm", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size.toStdString());
    Record settings = store();
    const QString html = invoice_html(invoice, settings, c.size);
    EXPECT_EQ(html.contains("class='ticket'"), c.body_font.isEmpty());
    if (!c.body_font.isEmpty()) {
      EXPECT_TRUE(html.contains("; font-size:" + c.body_font + "; color:#334155;"));
    }
  }
}

TEST_F(InvoicePrintingTest, PageHtmlEscapesTextAndTakesOnlyBase64Logos) {
  Record invoice = stored_sale(1, false);
  // The list and the line are copies, so the changed line has to be put back into the list and the
  // list into the record.
  QVariantList items = invoice.value("items").toList();
  Record line = items[0].toMap();
  line.insert("product_name", "<b>Tea & \"Milk\"</b>");
  items[0] = line;
  invoice.insert("items", items);
  invoice.insert("notes", "  <script>x</script>  ");

  struct Case {
    QString logo;
    QString show;
    QString expected_img;  // empty: no image at all
  };
  // The line break inside the first logo is removed before use, and the show flag ignores case.
  // The last two hold characters outside the base64 alphabet, such as quotes and angle brackets;
  // they give no image at all, not a repaired one.
  const QList<Case> cases{
      {"iVBORw0K\nGgo=", "1", "data:image/png;base64,iVBORw0KGgo="},
      {"iVBORw0KGgo=", "TRUE", "data:image/png;base64,iVBORw0KGgo="},
      {"iVBORw0KGgo=", "false", ""},
      {"x\" onerror=\"alert(1)", "1", ""},
      {"AAAA'><script>", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logo.toStdString());
    for (const QString size : {"A4", "80mm"}) {
      Record settings = store();
      settings.insert("store_logo_base64", c.logo);
      settings.insert("show_logo_in_print", c.show);
      const QString html = invoice_html(invoice, settings, size);
      EXPECT_EQ(html.contains("<img src=\"data:image/png;base64,"), !c.expected_img.isEmpty());
      if (!c.expected_img.isEmpty()) {
        EXPECT_TRUE(html.contains(c.expected_img));
      }
      EXPECT_FALSE(html.contains("onerror"));
      EXPECT_FALSE(html.contains("<script>"));
      EXPECT_TRUE(html.contains("&lt;b&gt;Tea &amp; &quot;Milk&quot;&lt;/b&gt;"));
    }
  }
}

// Size in pixels at 96 dpi of the red area on the first page of the PDF.
QSizeF red_area_at_96dpi(const QString& pdf) {
  // Rendering at 192 dpi and halving the result measures to half a pixel at 96 dpi. The area is
  // the bounding box of the red pixels, so nothing but the logo may be red. An empty size also
  // comes back when no page was rendered.
  QTemporaryDir images;
  run_tool(QStringLiteral("pdftoppm"), {"-png", "-r", "192", "-f", "1", "-l", "1", pdf, images.filePath("page")});
  const QStringList pages = QDir(images.path()).entryList({"page*.png"}, QDir::Files, QDir::Name);
  if (pages.isEmpty()) return {};
  const QImage image(images.filePath(pages.first()));
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The limits leave room for edge pixels that are blended with their surroundings.
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) box |= QRect(x, y, 1, 1);
    }
  }
  return QSizeF(box.width() / 2.0, box.height() / 2.0);
}

QString red_png_base64(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(png.toBase64());
}

TEST_F(InvoicePrintingTest, LogoIsScaledIntoItsBox) {
  if (!has_tool("pdftoppm")) GTEST_SKIP() << "poppler-utils missing";
  const Record invoice = stored_sale(1, false);
  struct Case {
    QString size;
    QSize logo;
    QSizeF drawn;  // pixels at 96 dpi
  };
  // The logo keeps its proportions and the tighter limit wins. 40 x 40 in a box of 150 x 100 is
  // scaled by 2.5, not 3.75, to 100 x 100. On 58mm the 54 mm between the margins are about 204 px,
  // 0.7 of which is about 143 px, within the tolerance of the 142 expected.
  const QList<Case> cases{
      {"80mm", {40, 40}, {100, 100}},   // small logos are enlarged
      {"80mm", {600, 200}, {150, 50}},  // within 150 x 100
      {"58mm", {600, 200}, {142, 47}},  // within 0.7 of the paper
      {"A4", {300, 100}, {195, 65}},    // 65 high on A4
      {"A5", {300, 100}, {105, 35}},    // 35 high on A5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2x%3").arg(c.size).arg(c.logo.width()).arg(c.logo.height()).toStdString());
    Record settings = store();
    settings.insert("store_logo_base64", red_png_base64(c.logo.width(), c.logo.height()));
    settings.insert("show_logo_in_print", "1");
    const QSizeF drawn = red_area_at_96dpi(render_pdf(invoice, c.size, settings));
    EXPECT_NEAR(drawn.width(), c.drawn.width(), 2.0);
    EXPECT_NEAR(drawn.height(), c.drawn.height(), 2.0);

    settings.insert("show_logo_in_print", "0");
    // With the logo hidden no red is left, which confirms that the area measured above was the
    // logo.
    EXPECT_TRUE(red_area_at_96dpi(render_pdf(invoice, c.size, settings)).isEmpty());
  }
}

TEST_F(InvoicePrintingTest, MissingPrinterIsAnErrorNotACrash) {
  const Record invoice = stored_sale(1, false);
  const QString missing = QStringLiteral("No Such Printer 42");
  Record settings = store();
  for (const QString size : {"80mm", "A4"}) {
    SCOPED_TRACE(size.toStdString());
    // Caught by hand and not with EXPECT_THROW, because the message has to name the printer.
    try {
      print_invoice(invoice, settings, size, missing);
      ADD_FAILURE() << "printed to a printer that does not exist";
    } catch (const PrinterUnavailableError& error) {
      EXPECT_TRUE(error.message().contains(missing)) << error.message().toStdString();
    }
    EXPECT_THROW(invoice_preview_dialog(invoice, settings, size, missing, "preview"), PrinterUnavailableError);

    // A caller that names the printer on its own printer is stopped too.
    auto printer = invoice_printer(size);
    printer->setPrinterName(missing);
    // A printer in PDF format writes to a file and needs no installed printer, so the check
    // applies to native printing only.
    if (printer->outputFormat() == QPrinter::NativeFormat) {
      EXPECT_THROW(render_invoice(*printer, invoice, settings, size), PrinterUnavailableError);
    }
  }

  // No printer name on a machine without printers: an error as well.
  if (QPrinterInfo::availablePrinterNames().isEmpty()) {
    EXPECT_THROW(print_invoice(invoice, settings, "A5", QString()), PrinterUnavailableError);
  }

  // A PDF printer without a file cannot start its job.
  auto printer = invoice_printer("80mm");
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(QString());
  EXPECT_THROW(render_invoice(*printer, invoice, settings, "80mm"), PrinterUnavailableError);
}

TEST_F(InvoicePrintingTest, UnreadableCustomerOrPointsStopThePrintBeforeItStarts) {
  const Record stored = stored_sale(1, false);
  // "7.5" is a number but not a whole one; an id like that is refused, not rounded.
  const QList<QPair<QString, QVariant>> faults{{"customer_id", "abc"}, {"customer_id", "7.5"},
                                               {"points_earned", "many"}, {"change", "x"}};
  for (const auto& [key, value] : faults) {
    for (const QString size : {"80mm", "A4"}) {
      if (key == "change" && size == "A4") continue;  // the page shows no change
      SCOPED_TRACE((key + " " + size).toStdString());
      Record invoice = stored;
      // A readable customer id is set first, so the sale has a customer when the points or the
      // change are at fault. For the customer_id faults the next line replaces it.
      invoice.insert("customer_id", 5);
      invoice.insert(key, value);
      const QString pdf = dir_.filePath("refused.pdf");
      auto printer = invoice_printer(size);
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(pdf);
      Record settings = store();
      EXPECT_THROW(render_invoice(*printer, invoice, settings, size), UserError);
      // The refusal must come before the printer starts its job, which would create the file. The
      // cases share this path, so a file left by one would also fail the next.
      EXPECT_FALSE(QFile::exists(pdf));
    }
  }
}

TEST_F(InvoicePrintingTest, PreviewDrawsThePagesOfEachSize) {
  // Forty lines make the roll outgrow 297 mm, the page length that invoice_printer gives it.
  const Record invoice = stored_sale(40, true);
  for (const QString& size : INVOICE_PRINT_SIZES()) {
    SCOPED_TRACE(size.toStdString());
    auto dialog = invoice_preview_dialog(invoice, store(), size, QString(), "معاينة فاتورة المبيعات");
    EXPECT_EQ(dialog->windowTitle(), "معاينة فاتورة المبيعات");
    auto* widget = dialog->findChild<QPrintPreviewWidget*>();
    ASSERT_NE(widget, nullptr);
    // The dialog is never shown, so the pages are drawn by this call and can be counted after it.
    widget->updatePreview();
    EXPECT_GE(widget->pageCount(), 1);
    // The roll preview shows the whole receipt on one long page.
    if (_is_thermal(size)) {
      EXPECT_EQ(widget->pageCount(), 1);
      EXPECT_GT(dialog->printer()->pageLayout().pageSize().size(QPageSize::Millimeter).height(), 297);
    }
  }
}

}  // namespace
}  // namespace tarnu::testing

namespace tarnu::testing {
namespace {

// Columns of the image holding ink: first and last.
std::pair<int, int> ink_span(const QImage& image) {
  // Both stay -1 on an image without ink. One dark pixel is enough for a column, so the result is
  // the horizontal extent whatever the height of the glyphs.
  int first = -1;
  int last = -1;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 128) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return {first, last};
}

// A preview records text runs and replays each on its own, which glued
// "طازج" to "1لتر" and the amount to its currency. Drawn as outlines for a
// recording painter, the receipt's text lands where drawText puts it.
TEST(ReceiptPreviewText, OutlinesForARecordingPainterMatchTheDrawnText) {
  ensure_gui_app();
  const QFont font(print_font_family(), 12);
  const QStringList texts = {QStringLiteral("حليب طازج 1لتر"), QStringLiteral("25.875 ر.س"),
                             QStringLiteral(": الإجمالي 25.875 ر.س"), QStringLiteral("Rice Basmati 5kg")};
  // Each flag set runs in both layout directions because Qt swaps AlignLeft and AlignRight for a
  // right-to-left painter, and the outlines have to land on the same side as the drawn text.
  const QList<int> flag_sets = {Qt::AlignRight | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,
                                Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                                Qt::AlignRight | Qt::AlignVCenter | Qt::TextForceLeftToRight};
  // Ten pixels are left free on either side, so text that runs out of the box still shows in the
  // span.
  const QRectF box(10, 0, 380, 40);
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    for (const QString& text : texts) {
      for (const int flags : flag_sets) {
        SCOPED_TRACE(text.toStdString() + " flags " + std::to_string(flags) + " dir " + std::to_string(direction));
        QImage drawn(400, 40, QImage::Format_RGB32);
        drawn.fill(Qt::white);
        {
          // The painters live in blocks of their own because each must be finished before its
          // image or picture is read or replayed.
          QPainter painter(&drawn);
          painter.setLayoutDirection(direction);
          painter.setFont(font);
          painter.setPen(Qt::black);
          painter.drawText(box, flags, text);
        }
        QPicture picture;
        {
          QPainter painter(&picture);
          painter.setLayoutDirection(direction);
          painter.setFont(font);
          painter.setPen(Qt::black);
          // Makes sure that a painter on a QPicture counts as a recording one, the case that the
          // outlines are for.
          ASSERT_TRUE(records_text_runs(painter));
          draw_text_outlines(painter, box, flags, text);
        }
        QImage replayed(400, 40, QImage::Format_RGB32);
        replayed.fill(Qt::white);
        {
          QPainter painter(&replayed);
          picture.play(&painter);
        }
        const auto [first, last] = ink_span(drawn);
        const auto [outline_first, outline_last] = ink_span(replayed);
        // Without ink both spans would be -1 and agree.
        ASSERT_GE(first, 0);
        // Only the left and right edges are compared. Outlines are filled as paths and not drawn
        // as glyphs, so an edge may differ by a pixel or two.
        EXPECT_NEAR(outline_first, first, 2);
        EXPECT_NEAR(outline_last, last, 2);
      }
    }
  }
}

}  // namespace
}  // namespace tarnu::testing
