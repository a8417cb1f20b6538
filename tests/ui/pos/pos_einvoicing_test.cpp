// The sale window while the tax authority is slow to answer: the sale is
// stored and sent off the window's thread, the window says it waits, keeps
// painting and starts nothing else; the outcome is shown as before.
// With TARNU_SCREENSHOT_DIR set, the waiting window is saved there as PNG.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

#include "accounting_pos/config.h"
#include "accounting_pos/repositories/settings_repository.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "ui/printing/zbar_support.h"

#include "accounting_pos/ui/widgets/one_line_notice.h"
#include "einvoicing/einvoicing_shop.h"
#include "einvoicing/kept_reason_cases.h"
#include "ui/widgets/box_shot.h"
#include "ui/pos/pos_dialog_test.h"

namespace tarnu::testing {
namespace {

class PosEInvoicingTest : public PosTest {
 protected:
  void SetUp() override {
    PosTest::SetUp();
    QString failure;
    authority_ = open_einvoicing_shop(failure);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    product("100", QStringLiteral("صنف"), 10, 50, "100");
  }
  void TearDown() override {
    released_.release(100);
    close_einvoicing_shop(authority_);
    PosTest::TearDown();
  }

  // The authority holds each document until the test lets it go.
  void hold_documents() {
    authority_->script = [this](const QString& call, const TestHttpRequest&) -> std::optional<TestHttpResponse> {
      if (call.startsWith(QLatin1String("invoices/"))) {
        asked_ = true;
        released_.tryAcquire(1, 30000);
      }
      return std::nullopt;
    };
  }

  // A window of the shop's 1366x768 that has just sold product "100".
  std::unique_ptr<PosDialog> sell_in_window() {
    auto dialog = open();
    dialog->setWindowState(Qt::WindowNoState);
    dialog->resize(1366, 768);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    scan(*dialog, "100");
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    return dialog;
  }

  std::unique_ptr<FakeZatcaAuthority> authority_;
  std::atomic<bool> asked_{false};
  QSemaphore released_;
};

TEST_F(PosEInvoicingTest, TheWindowWaitsForTheAuthorityAndStartsNothingMeanwhile) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    asked_ = false;
    hold_documents();
    const qint64 sales_before = count("sales_invoices");
    auto dialog = open();
    dialog->resize(1366, 768);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    scan(*dialog, "100");
    ASSERT_EQ(dialog->invoice_table->rowCount(), 1);

    bool looked = false;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!asked_ || looked) return;
      looked = true;
      // The window's own timers keep running while it waits.
      QTimer beat;
      QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
      beat.start(10);
      QTest::qWait(400);
      EXPECT_GT(ticks, 5);
      const auto* note = dialog->findChild<QLabel*>(QStringLiteral("waitingNote"));
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text(), language == "ar" ? QStringLiteral("جارٍ حفظ الفاتورة وإرسالها للهيئة… يرجى الانتظار")
                                               : QStringLiteral("Saving the invoice and sending it to the tax authority… please wait"));
      // The window takes what is typed (it reaches it once the sale is
      // stored); what sells, parks, starts anew or leaves is off.
      EXPECT_TRUE(dialog->isEnabled());
      const auto* bar = dialog->findChild<QWidget*>(QStringLiteral("posShortcutBar"));
      ASSERT_NE(bar, nullptr);
      EXPECT_FALSE(bar->isEnabled());
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty()) dialog->grab().save(QDir(folder).filePath("pos_waiting_" + language + ".png"));
      // Keys that would sell again, park, start anew or leave do nothing,
      // now or once the sale is stored.
      for (const Qt::Key key : {Qt::Key_F2, Qt::Key_Return, Qt::Key_F3, Qt::Key_F7, Qt::Key_Escape, Qt::Key_F6})
        QTest::keyClick(dialog.get(), key);
      dialog->close();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->invoice_table->rowCount(), 1);
      EXPECT_EQ(count("sales_invoices"), sales_before + 1);
      released_.release();
    });
    probe.start();
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    probe.stop();
    QTest::qWait(100);  // the keys made meanwhile are handed on

    EXPECT_TRUE(looked) << "the sale never reached the authority";
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(count("sales_invoices"), sales_before + 1);
    EXPECT_EQ(count("einvoicing_submissions", "status = 'REPORTED'"), sales_before + 1);
    // As before: the print question, a new empty cart, the window usable.
    EXPECT_EQ(log->print_questions.size(), sales_before + 1);
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("waitingNote")), nullptr);
    dialog->invoice_table->setRowCount(0);
  }
}

// A refusal is shown once the wait is over, with the authority's own rules
// and messages as its answer gave them.
TEST_F(PosEInvoicingTest, ARefusalIsShownAfterTheWait) {
  authority_->script = FakeZatcaAuthority::answer_on(
      "invoices/reporting/single", 400,
      R"({"reportingStatus":"NOT_REPORTED","validationResults":{"errorMessages":[{"type":"ERROR","code":"BR-KSA-44",)"
      R"("message":"The seller VAT number is not valid."},{"code":"BR-KSA-F-06","message":"A second rule."}]}})");
  auto dialog = open();
  dialog->show();
  QApplication::setActiveWindow(dialog.get());
  scan(*dialog, "100");
  QTest::keyClick(dialog.get(), Qt::Key_F2);
  ASSERT_EQ(log->warnings.size(), 1);
  EXPECT_TRUE(log->warnings[0].endsWith(QStringLiteral(
      "BR-KSA-44: The seller VAT number is not valid.\nBR-KSA-F-06: A second rule.")))
      << log->warnings[0].toStdString();
  EXPECT_EQ(count("sales_invoices"), 1);
  EXPECT_TRUE(dialog->isEnabled());
}

// A sale the program cannot sign (the shop's address incomplete) is kept
// and the cashier is told so in the window, with no box to close. At the
// shop's 1366x768 the notice takes no room from the touch cards: the header
// keeps its height and cards that fitted still fit without a scroll bar.
TEST_F(PosEInvoicingTest, ASaleNotSentIsSaidInTheWindow) {
  SettingsRepository().update_system_setting("zatca_city", "");
  // Every layout pass the window asks for is done.
  const auto settle = [] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  const auto shown = [this, settle] {
    auto dialog = open();
    dialog->setWindowState(Qt::WindowNoState);
    dialog->resize(1366, 768);
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    settle();
    return dialog;
  };
  const auto card_area = [](PosDialog& dialog) -> QScrollArea* {
    if (dialog.product_cards.isEmpty()) return nullptr;
    QWidget* up = dialog.product_cards.first();
    while (up && !qobject_cast<QScrollArea*>(up)) up = up->parentWidget();
    return qobject_cast<QScrollArea*>(up);
  };
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    log->warnings.clear();
    // As many touch cards as the area holds without a scroll bar.
    for (int i = count("products"); i < 60; ++i)
      product(QStringLiteral("F%1").arg(i), QStringLiteral("صنف %1").arg(i), 5, 50);
    set_setting(QStringLiteral("pos_touch_buttons_count"), QStringLiteral("60"));
    int fitting = 0;
    {
      auto probe = shown();
      QScrollArea* cards = card_area(*probe);
      ASSERT_NE(cards, nullptr);
      for (const QPushButton* card : probe->product_cards)
        fitting += card->geometry().bottom() < cards->viewport()->height();
    }
    set_setting(QStringLiteral("pos_touch_buttons_count"), QString::number(fitting));
    auto dialog = shown();
    QScrollArea* cards = card_area(*dialog);
    ASSERT_NE(cards, nullptr);
    ASSERT_EQ(dialog->product_cards.size(), fitting);
    ASSERT_FALSE(cards->verticalScrollBar()->isVisible()) << "the cards fit before the notice";
    auto* header = dialog->findChild<QFrame*>(QStringLiteral("posTopPanel"));
    ASSERT_NE(header, nullptr);
    const int header_height = header->height();

    const qint64 before = count("sales_invoices");
    scan(*dialog, "100");
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    settle();
    EXPECT_EQ(count("sales_invoices"), before + 1);
    EXPECT_EQ(count("einvoicing_submissions", "status = 'NOT_SENT'"), before + 1);
    EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
    // The notice in the window, in the header, the whole text at hand.
    const QString number = sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
    const QLabel* note = nullptr;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
      if (label->isVisible() && (label->text() + label->toolTip()).contains(number)) note = label;
    ASSERT_NE(note, nullptr) << "no notice shown";
    const QString whole = note->toolTip().isEmpty() ? note->text() : note->toolTip();
    const QString said = dialog->tr_text(QStringLiteral("pos.einvoice_not_sent"),
                                         {{QStringLiteral("number"), number}, {QStringLiteral("message"), QString()}});
    EXPECT_TRUE(whole.startsWith(said)) << whole.toStdString();
    // The reason follows, in the interface language.
    const QString reason = language == "ar"
                               ? QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: اسم المدينة مطلوب — أكمله في "
                                                "إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعدها تلقائياً")
                               : QStringLiteral("The shop's national address is incomplete: the city is required. "
                                                "Complete it in the e-invoicing settings, and it will then be sent "
                                                "by itself");
    EXPECT_EQ(whole.toStdString(), (said + reason).toStdString());
    EXPECT_TRUE(note->text().startsWith(said.left(12))) << note->text().toStdString();
    EXPECT_TRUE(header->rect().contains(note->mapTo(header, QPoint(0, 0))));
    // It takes no room from the cards.
    EXPECT_EQ(header->height(), header_height);
    EXPECT_FALSE(cards->verticalScrollBar()->isVisible())
        << fitting << " cards: " << cards->widget()->height() << " in " << cards->viewport()->height();
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) dialog->grab().save(QDir(folder).filePath("pos_not_sent_" + language + ".png"));
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_EQ(dialog->invoice_table->rowCount(), 0);
  }
}

// Every cause that keeps a sale unsent is told in the window as a sentence
// that says what to do, in the interface language; the failure's own words
// (file paths, system texts, the network layer's) are not among it.
TEST_F(PosEInvoicingTest, EveryKeptReasonIsASentenceInTheInterfaceLanguage) {
  for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
    SCOPED_TRACE(language.toStdString());
    set_setting(QStringLiteral("app_language"), language);
    QApplication::setLayoutDirection(language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    const Translator translator(language);
    for (const KeptReasonCase& c : kept_reason_cases()) {
      SCOPED_TRACE(c.name);
      c.spoil();
      auto dialog = sell_in_window();
      c.mend();
      EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
      log->warnings.clear();
      const QString number = sql_value("SELECT invoice_no FROM sales_invoices ORDER BY id DESC LIMIT 1").toString();
      const auto* notice = dialog->findChild<OneLineNotice*>(QStringLiteral("posEinvoiceNotice"));
      ASSERT_NE(notice, nullptr);
      EXPECT_TRUE(notice->isVisible());
      EXPECT_EQ(notice->notice(),
                translator.text(QStringLiteral("pos.einvoice_not_sent"),
                                {{QStringLiteral("number"), number},
                                 {QStringLiteral("message"), translator.text(c.key, c.values(language))}}));
      for (const QString& word : c.never_shown) EXPECT_FALSE(notice->notice().contains(word)) << word.toStdString();
      const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
      if (!folder.isEmpty())
        dialog->grab().save(QDir(folder).filePath(QStringLiteral("pos_kept_%1_%2.png")
                                                      .arg(QString::fromLatin1(c.name).replace(' ', '_'), language)));
    }
  }
}

// A refused sale's box says the authority refused it and why, and that the
// refusal is final: no advice to resend it or to look for settings to mend.
TEST_F(PosEInvoicingTest, TheRefusalBoxSaysTheRefusalIsFinal) {
  struct Case {
    QString language, title, final_word;
    QStringList never;
  };
  const Case cases[] = {
      {"ar", QStringLiteral("⚠️ رفضت هيئة الزكاة والضريبة الفاتورة"), QStringLiteral("الرفض نهائي"),
       {QStringLiteral("إعادة الإرسال"), QStringLiteral("التكاملات")}},
      {"en", "⚠️ The tax authority refused the invoice", "The refusal is final", {"resend", "Integrations"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.toStdString());
    set_setting(QStringLiteral("app_language"), c.language);
    QApplication::setLayoutDirection(c.language == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
    authority_->script = FakeZatcaAuthority::answer_on(
        "invoices/reporting/single", 400,
        R"({"reportingStatus":"NOT_REPORTED","validationResults":{"errorMessages":[{"type":"ERROR","code":"BR-KSA-44",)"
        R"("message":"The seller VAT number is not valid."}]}})");
    log->warnings.clear();
    auto dialog = sell_in_window();
    ASSERT_EQ(log->warnings.size(), 1);
    const QString title = log->warnings[0].section('|', 0, 0);
    const QString text = log->warnings[0].section('|', 1);
    EXPECT_EQ(title, c.title);
    EXPECT_TRUE(text.contains(c.final_word)) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("BR-KSA-44: The seller VAT number is not valid."))) << text.toStdString();
    for (const QString& word : c.never) EXPECT_FALSE(text.contains(word, Qt::CaseInsensitive)) << word.toStdString();
    save_box_shot(*dialog, QMessageBox::Warning, title, text, c.language, "pos_refusal_box_" + c.language);
  }
}

// ---------------------------------------------------------------- one figure everywhere

// What the till shows is the stored sale's figure, and the same figure is in
// its journal entry, its drawer movement, the printed receipt (read back with
// pdftotext), the signed e-invoice and its QR code (read back with zbarimg):
// sales with a line and an invoice discount, a weighed item and points.
class TillFiguresTest : public PosEInvoicingTest {
 protected:
  struct Shown {
    qint64 id = 0;
    QString total;
    QString tax;
  };

  void prepare(const char* decimals) {
    set_setting("currency_decimals", decimals);
    set_setting("default_tax_rate", "15");
    set_setting("loyalty_enabled", "1");
    set_setting("loyalty_redeem_enabled", "1");
    set_setting("loyalty_point_value", "0.015");
    set_setting("loyalty_min_redeem_points", "100");
    set_setting("loyalty_max_redeem_percent", "50");
    set_setting("pos_barcode_scale_enabled", "1");
    set_setting("pos_barcode_scale_prefix", "21");
    set_setting("pos_barcode_scale_weight_digits", "5");
    product("C1", QStringLiteral("قهوة"), 12.45, 100, "201");
    product("W1", QStringLiteral("ماء"), 4.75, 100, "202");
    product("00077", QStringLiteral("جبن بالوزن"), 12.5, 100);
    member = customer(QStringLiteral("عميل النقاط"), QString(), 333);
    shift = cashier->open_session(cashier_id, 100).value("id").toLongLong();
  }

  // Sells what `fill` put in the cart, as the cashier does (F2); what the
  // window showed just before.
  Shown sell(const std::function<void(PosDialog&)>& fill) {
    auto dialog = open();
    dialog->show();
    QApplication::setActiveWindow(dialog.get());
    fill(*dialog);
    dialog->_recalculate_totals();
    Shown shown{0, dialog->total_label->text(), dialog->tax_label->text()};
    const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
      dialog->resize(1366, 768);
      dialog->grab().save(QDir(folder).filePath(QStringLiteral("till_%1_%2.png").arg(count("sales_invoices")).arg(
          to_int(sql_value("SELECT value FROM system_settings WHERE key = 'currency_decimals'")))));
    }
    const qint64 before = count("sales_invoices");
    QTest::keyClick(dialog.get(), Qt::Key_F2);
    EXPECT_EQ(count("sales_invoices"), before + 1) << log->warnings.join('\n').toStdString();
    shown.id = to_int(sql_value("SELECT MAX(id) FROM sales_invoices"));
    return shown;
  }

  QList<Shown> sell_the_day(int decimals) {
    QList<Shown> sold;
    // 2 coffee and 20 water.
    sold << sell([](PosDialog& d) {
      d.qty_input->setText("2");
      scan(d, "201");
      d.qty_input->setText("20");
      scan(d, "202");
    });
    // A weighed 0.735 kg, a line discount and an invoice discount.
    sold << sell([decimals](PosDialog& d) {
      scan(d, "2100077007350");
      d.qty_input->setText("3");
      scan(d, "201");
      // As many places as the currency holds: a third is refused in a shop of two.
      edit_cell(d, 1, 6, decimals == 2 ? "1.01" : "1.005");
      d.discount_input->setText(decimals == 2 ? "2.35" : "2.345");
    });
    // Points worth 0.015 each, for a named customer paying cash.
    sold << sell([this](PosDialog& d) {
      d.qty_input->setText("3");
      scan(d, "201");
      d._set_combo_data(d.customer_combo, member);
      d.use_points_checkbox->setChecked(true);
    });
    return sold;
  }

  static QString text_of_pdf(const Record& invoice, Record settings, const QString& path) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    apply_paper_size(printer, "A4");
    render_invoice(printer, invoice, settings, "A4");
    return run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")}).value_or(QString());
  }

  // TLV fields of the QR text: tag -> value.
  static QHash<int, QString> qr_fields(const QString& base64) {
    const QByteArray raw = QByteArray::fromBase64(base64.toLatin1());
    QHash<int, QString> fields;
    for (qsizetype at = 0; at + 2 <= raw.size();) {
      const int tag = static_cast<unsigned char>(raw[at]);
      const int length = static_cast<unsigned char>(raw[at + 1]);
      fields.insert(tag, QString::fromUtf8(raw.mid(at + 2, length)));
      at += 2 + length;
    }
    return fields;
  }

  void check_every_place(const QList<Shown>& sold, int decimals, bool signed_documents) {
    double counted = 100.0;
    for (const Shown& s : sold) {
      SCOPED_TRACE(s.id);
      const Record stored = sql_rows("SELECT * FROM sales_invoices WHERE id = ?", {s.id}).first();
      const double total = stored.value("total").toDouble();
      const double tax = stored.value("tax").toDouble();
      const QString total_text = format_fixed(total, decimals);
      const QString tax_text = format_fixed(tax, decimals);
      // Stored in the currency's unit: the text reads back as the figure.
      EXPECT_EQ(total_text.toDouble(), total);
      EXPECT_EQ(tax_text.toDouble(), tax);
      EXPECT_EQ(s.total, total_text);
      EXPECT_EQ(s.tax, tax_text);
      EXPECT_DOUBLE_EQ(stored.value("paid").toDouble(), total);
      counted += s.total.toDouble();

      const auto journal = [&](const char* code, const char* column) {
        return sql_value(QStringLiteral("SELECT SUM(i.%1) FROM journal_items i JOIN journal_entries e ON e.id = i.entry_id "
                                        "JOIN accounts a ON a.id = i.account_id WHERE e.reference_type = 'sales_invoice' "
                                        "AND e.reference_id = ? AND a.code = ?")
                             .arg(QLatin1String(column)),
                         {s.id, code})
            .toDouble();
      };
      EXPECT_DOUBLE_EQ(journal("1101", "debit"), total);
      EXPECT_DOUBLE_EQ(journal("2201", "credit"), tax);
      EXPECT_DOUBLE_EQ(sql_value("SELECT amount FROM cash_drawer_movements WHERE session_id = ? AND reference_id = ? "
                                 "AND movement_type = 'sale'",
                                 {shift, s.id})
                           .toDouble(),
                       total);

      Record settings = SettingsRepository().get_store_settings();
      settings.insert("currency_decimals", decimals);
      const QString printed =
          text_of_pdf(sales->get_invoice(s.id), settings, QDir(DATA_DIR()).filePath(QStringLiteral("receipt-%1.pdf").arg(s.id)));
      EXPECT_TRUE(printed.contains(total_text)) << printed.toStdString();
      EXPECT_TRUE(printed.contains(tax_text)) << printed.toStdString();

      if (!signed_documents) continue;
      const Record submission =
          sql_rows("SELECT signed_xml_path, qr_code FROM einvoicing_submissions WHERE document_kind = 'sales_invoice' "
                   "AND document_id = ?",
                   {s.id})
              .value(0);
      QFile file(submission.value("signed_xml_path").toString());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QString xml = QString::fromUtf8(file.readAll());
      const auto amount = [&xml](const QString& tag) {
        return QRegularExpression("<cbc:" + tag + "[^>]*>([^<]+)</cbc:" + tag + ">").match(xml).captured(1);
      };
      EXPECT_EQ(amount("TaxInclusiveAmount"), total_text);
      EXPECT_EQ(amount("PayableAmount"), total_text);
      EXPECT_EQ(amount("TaxAmount"), tax_text);
      const QHash<int, QString> qr = qr_fields(submission.value("qr_code").toString());
      EXPECT_EQ(qr.value(4), total_text);
      EXPECT_EQ(qr.value(5), tax_text);
    }
    // The drawer counted to the shown figures closes without a difference.
    cashier->close_session(cashier_id, counted);
    EXPECT_NEAR(sql_value("SELECT difference FROM cashier_sessions WHERE id = ?", {shift}).toDouble(), 0.0, 1e-9);
  }

  qint64 member = 0;
  qint64 shift = 0;
};

TEST_F(TillFiguresTest, TheRiyalsFigureIsTheSameEverywhere) {
  prepare("2");
  const QList<Shown> sold = sell_the_day(2);
  ASSERT_EQ(sold.size(), 3);
  EXPECT_TRUE(log->warnings.isEmpty()) << log->warnings.join('\n').toStdString();
  EXPECT_EQ(sold[0].total, "137.89");  // VAT 17.985 on 119.90 is 17.99
  EXPECT_EQ(sold[0].tax, "17.99");
  EXPECT_EQ(count("customer_points_transactions", "transaction_type = 'redeem'"), 1);
  check_every_place(sold, 2, true);

  // The printed receipts carry the stored QR, as zbarimg reads it, and the
  // signed chain states each stored total.
  QStringList printed;
  for (const Shown& s : sold) {
    Record settings = SettingsRepository().get_store_settings();
    const QString path = QDir(DATA_DIR()).filePath(QStringLiteral("printed-%1.html").arg(s.id));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(invoice_html(sales->get_invoice(s.id), settings, "A4").toUtf8());
    printed << path << "sales_invoice" << QString::number(s.id);
  }
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start("bash", QStringList{QStringLiteral(TARNU_EINVOICING_TEST_DIR "/check_stored_chain.sh"), DB_PATH(),
                                  QDir(DATA_DIR()).filePath("chain_check")} +
                          printed);
  ASSERT_TRUE(check.waitForFinished(120000));
  EXPECT_EQ(QString::fromUtf8(check.readAll()).trimmed().section('\n', -1), "chain of 3 documents checked");
}

// A currency of three decimals keeps three everywhere the shop sees it.
TEST_F(TillFiguresTest, ThreeDecimalsStayThree) {
  prepare("3");
  const QList<Shown> sold = sell_the_day(3);
  ASSERT_EQ(sold.size(), 3);
  EXPECT_EQ(sold[0].total, "137.885");
  EXPECT_EQ(sold[0].tax, "17.985");
  check_every_place(sold, 3, false);
}

}  // namespace
}  // namespace tarnu::testing
