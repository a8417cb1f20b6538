// The saves a device keeps while their outcome is unknown: the file they are
// kept in, and the rule that every form saving a keyed document goes
// through the one mechanism that keeps them.

#include "accounting_pos/helpers/kept_saves.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include "accounting_pos/config.h"
#include "accounting_pos/i18n.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

class KeptSavesTest : public testing::AppDirTest {};

QString source(const QString& relative) {
  QFile file(QDir(QStringLiteral(TARNU_SOURCE_TREE)).filePath(relative));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
  return QString::fromUtf8(file.readAll());
}

// Kept through a restart (a file of the device's data folder), one entry a
// key, forgotten by its key; a file that does not read keeps nothing, and a
// hand-edited entry naming a table the program does not know (or no key)
// is passed over, so no text of the file ever reaches a statement.
TEST_F(KeptSavesTest, AreKeptInTheDataFolderOnceAKeyAndPassOverWhatIsNotTheirs) {
  EXPECT_TRUE(kept_saves().isEmpty());
  ASSERT_TRUE(keep_save({RECEIPT_KEYS.table, "k1", "d1", "REC-000001"}));
  ASSERT_TRUE(keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000004"}));
  ASSERT_TRUE(keep_save({RECEIPT_KEYS.table, "k1", "d1b", "REC-000001"}));  // the same save, said anew
  EXPECT_EQ(kept_saves_path(), QDir(DATA_DIR()).filePath("unconfirmed_saves.json"));
  const QList<KeptSave> kept = kept_saves();
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept[0].key, "k2");
  EXPECT_EQ(kept[1].digest, "d1b");
  EXPECT_EQ(kept_save_saying(RECEIPT_KEYS.table, "d1b")->number, "REC-000001");
  EXPECT_FALSE(kept_save_saying(EXPENSE_KEYS.table, "d1b"));  // another kind
  EXPECT_FALSE(QDir(DATA_DIR()).entryList(QDir::Files).filter(".tmp").size() > 0);
  ASSERT_TRUE(forget_save("k2"));
  ASSERT_TRUE(forget_save("never kept"));
  ASSERT_EQ(kept_saves().size(), 1);

  const struct {
    const char* name;
    QByteArray text;
  } files[] = {
      {"not json", "{{{"},
      {"not a list", R"({"kind": "receipt_vouchers", "key": "k"})"},
      {"unknown table", R"([{"kind": "users; DROP TABLE users", "key": "k", "digest": "d"}])"},
      {"no key", R"([{"kind": "receipt_vouchers", "key": "", "digest": "d"}])"},
      {"key too long", "[{\"kind\": \"receipt_vouchers\", \"key\": \"" + QByteArray(65, 'k') + "\"}]"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    QFile file(kept_saves_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(f.text);
    file.close();
    EXPECT_TRUE(kept_saves().isEmpty());
  }
}

// What a form says is compared without its key and without the number it
// shows (a new form shows the next one), but every other member counts.
TEST_F(KeptSavesTest, AFormsDigestLeavesOutItsKeyAndShownNumberOnly) {
  const Record said{{"receipt_no", "REC-000001"}, {"amount", 12.0}, {"notes", "دفعة"}};
  const QString digest = form_digest(RECEIPT_KEYS.table, said, "receipt_no");
  Record again = said;
  again["receipt_no"] = "REC-000002";
  again[DOCUMENT_KEY] = "another key";
  EXPECT_EQ(form_digest(RECEIPT_KEYS.table, again, "receipt_no"), digest);
  for (const char* member : {"amount", "notes"}) {
    SCOPED_TRACE(member);
    Record changed = said;
    changed[QString::fromLatin1(member)] = QStringLiteral("13");
    EXPECT_NE(form_digest(RECEIPT_KEYS.table, changed, "receipt_no"), digest);
  }
  EXPECT_NE(form_digest(PAYMENT_KEYS.table, said, "receipt_no"), digest);
}

// Every kind of keyed document the code declares can be kept and settled,
// and is named in both languages.
TEST_F(KeptSavesTest, EveryKeyedKindDeclaredIsKnownAndNamed) {
  const QRegularExpression declared(
      QStringLiteral(R"(inline\s+const\s+KeyedDocuments\s+(\w+)\s*\{\s*QStringLiteral\(\"(\w+)\"\))"));
  QSet<QString> tables;
  for (auto it = declared.globalMatch(source("accounting_pos/helpers/document_keys.h")); it.hasNext();)
    tables << it.next().captured(2);
  ASSERT_GE(tables.size(), 18);
  QSet<QString> known;
  for (const KeyedDocuments& kind : keyed_kinds()) known << kind.table;
  EXPECT_EQ(known, tables);
  for (const QString& table : tables) {
    SCOPED_TRACE(table.toStdString());
    EXPECT_TRUE(TRANSLATIONS().find(QStringLiteral("kept_save.") + table));
  }
}

// A form that saves a keyed document takes its key from KeyedSave: no other
// screen makes a document key or puts one into what it sends, so a form
// added tomorrow that keys its own save fails here. The sale window keeps
// its unconfirmed sale its own way (it asks before the cart goes) and is
// named here.
TEST_F(KeptSavesTest, EveryFormThatKeysADocumentSavesThroughKeyedSave) {
  const QSet<QString> own_way{
      "accounting_pos/ui/pos/pos_dialog.h",          "accounting_pos/ui/pos/pos_dialog_checkout.cpp",
      "accounting_pos/ui/pos/pos_dialog_hold.cpp",   "accounting_pos/ui/pos/pos_dialog_products.cpp"};
  const QSet<QString> mechanism{"accounting_pos/ui/shell/keyed_form.h", "accounting_pos/ui/shell/keyed_form.cpp"};
  const QRegularExpression keys_itself(QStringLiteral(R"(\bnew_document_key\s*\(|\bDOCUMENT_KEY\b|client_key)"));
  const QDir tree(QStringLiteral(TARNU_SOURCE_TREE));
  QDirIterator it(tree.filePath("accounting_pos/ui"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  QStringList offenders, users;
  while (it.hasNext()) {
    const QString path = tree.relativeFilePath(it.next());
    const QString text = source(path);
    if (text.contains(QLatin1String("KeyedSave"))) users << path;
    if (mechanism.contains(path) || own_way.contains(path)) continue;
    if (keys_itself.match(text).hasMatch()) offenders << path;
  }
  EXPECT_TRUE(offenders.isEmpty()) << offenders.join(", ").toStdString();
  // The forms that do save through it: a screen that drops it fails too.
  for (const char* form : {"cash/voucher_pages.h", "cash/expenses_page.h", "cash/cashier_page.h",
                           "books/journals_page.h", "stock/inventory_page.h", "customers/customers_page.h",
                           "customers/suppliers_page.h", "customers/loyalty_page.h", "catalogue/warehouses_dialog.h",
                           "catalogue/products_page.h", "catalogue/product_material_dialog.h",
                           "purchases/purchase_invoices_page.h", "purchases/purchase_returns_page.h",
                           "sales/sales_returns_page.h", "network/transfers_page.h", "pos/pos_dialog.h"})
    EXPECT_TRUE(users.contains(QStringLiteral("accounting_pos/ui/") + QLatin1String(form))) << form;
}

// A page (a widget the main window swaps for another screen) holding a
// form saved through KeyedSave asks before it goes while the save is
// unconfirmed: each of its KeyedSave members is handed to the main window's
// question, or to its own document windows' when the form is a dialog of
// the page. A page added tomorrow that drops its unconfirmed form fails here.
TEST_F(KeptSavesTest, EveryPageHoldingAKeyedSaveAsksBeforeAnotherScreen) {
  const QRegularExpression page_class(QStringLiteral(R"(\bclass\s+(\w+)\s*:\s*public\s+QWidget\s*\{)"));
  const QRegularExpression member(QStringLiteral(R"(\bKeyedSave\s+(\w+)\s*\{)"));
  const QDir tree(QStringLiteral(TARNU_SOURCE_TREE));
  QString every_source;
  QStringList headers;
  QDirIterator it(tree.filePath("accounting_pos/ui"), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = tree.relativeFilePath(it.next());
    every_source += source(path);
    if (path.endsWith(QLatin1String(".h"))) headers << path;
  }
  // Functions that run a page's document window around a KeyedSave they are handed.
  QStringList window_runners{QStringLiteral("ask_before_closing")};
  const QRegularExpression runner(QStringLiteral(R"((\w+)\s*\([^;{]*const\s+KeyedSave&\s*\w+\s*\)\s*\{)"));
  for (auto found = runner.globalMatch(every_source); found.hasNext();) {
    const QRegularExpressionMatch definition = found.next();
    if (every_source.mid(definition.capturedEnd(), 400).contains(QLatin1String("ask_before_closing(")))
      window_runners << definition.captured(1);
  }
  QStringList pages, silent;
  for (const QString& header : headers) {
    const QString text = source(header);
    for (auto found = page_class.globalMatch(text); found.hasNext();) {
      const QRegularExpressionMatch page = found.next();
      // The class's body: up to the next class of the header.
      const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral(R"(\nclass\s+\w+\s*[:{])")),
                                         page.capturedEnd());
      const QString body = text.mid(page.capturedEnd(), end < 0 ? -1 : end - page.capturedEnd());
      for (auto saves = member.globalMatch(body); saves.hasNext();) {
        const QString name = saves.next().captured(1);
        pages << page.captured(1);
        const QRegularExpression asks(
            QStringLiteral(R"(ask_before_leaving\s*\(\s*\*this\s*,\s*%1\b|\b(%2)\s*\([\s\S]{0,300}?\b%1\s*[,)])")
                .arg(name, window_runners.join(QLatin1Char('|'))));
        if (!asks.match(every_source).hasMatch()) silent << page.captured(1) + "::" + name;
      }
    }
  }
  EXPECT_TRUE(silent.isEmpty()) << silent.join(", ").toStdString();
  for (const char* page : {"PurchaseReturnsPage", "SalesReturnsPage", "TransfersPage", "CashierPage", "ProductsPage"})
    EXPECT_TRUE(pages.contains(QLatin1String(page))) << page;
}

// Every deletion and cancellation a service offers is settled as it ended
// when its answer is lost: its body runs through remove_once or mark_once
// (or change_once), or hands over to another that does. A deletion added
// tomorrow that writes on its own fails here.
TEST_F(KeptSavesTest, EveryDeletionAndCancellationAServiceOffersIsSettledAsItEnded) {
  const QRegularExpression definition(
      QStringLiteral(R"(\n\w[\w:<>, ]*\s+(\w+Service)::((?:delete|cancel|remove|discard)\w*)\s*\()"));
  const QRegularExpression settled(QStringLiteral(R"(\b(remove_once|mark_once|change_once)\s*\()"));
  QDirIterator it(QDir(QStringLiteral(TARNU_SOURCE_TREE)).filePath("accounting_pos/services"), {"*.cpp"},
                  QDir::Files);
  struct Found {
    QString name, body;
  };
  QList<Found> changes;
  QSet<QString> names;
  while (it.hasNext()) {
    const QString text = source(QDir(QStringLiteral(TARNU_SOURCE_TREE)).relativeFilePath(it.next()));
    for (auto found = definition.globalMatch(text); found.hasNext();) {
      const QRegularExpressionMatch m = found.next();
      const qsizetype open = text.indexOf(QLatin1Char('{'), m.capturedEnd());
      const qsizetype close = text.indexOf(QStringLiteral("\n}\n"), open);
      if (open < 0 || close < 0 || text.mid(m.capturedEnd(), open - m.capturedEnd()).contains(QLatin1Char(';')))
        continue;  // a declaration, not a definition
      changes << Found{m.captured(1) + "::" + m.captured(2), text.mid(open, close - open)};
      names << m.captured(2);
    }
  }
  ASSERT_GE(changes.size(), 15);
  QStringList unsettled;
  for (const Found& change : changes) {
    if (settled.match(change.body).hasMatch()) continue;
    // Handed over to another of the service's own (not to a repository's of the same name).
    bool hands_over = false;
    for (const QString& other : names)
      hands_over = hands_over || change.body.contains(QRegularExpression("(?<![\\w.>])" + other + "\\s*\\("));
    if (!hands_over) unsettled << change.name;
  }
  EXPECT_TRUE(unsettled.isEmpty()) << unsettled.join(", ").toStdString();
}

}  // namespace
}  // namespace tarnu
