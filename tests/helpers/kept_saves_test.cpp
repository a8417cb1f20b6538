// The saves a device keeps while their outcome is unknown: the file they are
// kept in, and the rule that every form saving a keyed document goes
// through the one mechanism that keeps them.

#include "accounting_pos/helpers/kept_saves.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <functional>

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
// key, forgotten by its key; a hand-edited entry naming a table the program
// does not know (or no key) is passed over, so no text of the file ever
// reaches a statement, and is carried over as it is when the file is
// written again.
TEST_F(KeptSavesTest, AreKeptInTheDataFolderOnceAKeyAndPassOverWhatIsNotTheirs) {
  EXPECT_TRUE(kept_saves().isEmpty());
  ASSERT_NO_THROW(keep_save({RECEIPT_KEYS.table, "k1", "d1", "REC-000001"}));
  ASSERT_NO_THROW(keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000004"}));
  ASSERT_NO_THROW(keep_save({RECEIPT_KEYS.table, "k1", "d1b", "REC-000001"}));  // the same save, said anew
  EXPECT_EQ(kept_saves_path(), QDir(DATA_DIR()).filePath("unconfirmed_saves.json"));
  const QList<KeptSave> kept = kept_saves();
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept[0].key, "k2");
  EXPECT_EQ(kept[1].digest, "d1b");
  EXPECT_EQ(kept_save_saying(RECEIPT_KEYS.table, "d1b")->number, "REC-000001");
  EXPECT_FALSE(kept_save_saying(EXPENSE_KEYS.table, "d1b"));  // another kind
  EXPECT_FALSE(QDir(DATA_DIR()).entryList(QDir::Files).filter(".tmp").size() > 0);
  ASSERT_NO_THROW(forget_save("k2"));
  ASSERT_NO_THROW(forget_save("never kept"));
  ASSERT_EQ(kept_saves().size(), 1);

  const struct {
    const char* name;
    QByteArray text;
  } files[] = {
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
    ASSERT_NO_THROW(keep_save({RECEIPT_KEYS.table, "k3", "d3", "REC-000003"}));
    ASSERT_EQ(kept_saves().size(), 1);
    QFile written(kept_saves_path());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(written.readAll()).array();
    EXPECT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries.contains(QJsonDocument::fromJson(f.text).array().first()));
  }
}

// A file that cannot be read or written stops what needs it with a
// sentence in either language saying what to do; it is never passed over
// as empty nor written over. A text that does not read is moved aside
// whole under the name the sentence gives, a link is not followed (its
// target is left as it was), and a write the disk refuses leaves the last
// whole file and no half-written one beside it.
TEST_F(KeptSavesTest, AFileThatCannotBeReadOrWrittenStopsSavesInWordsAndIsNeverSkippedOrOverwritten) {
  keep_save({RECEIPT_KEYS.table, "k1", "d1", "REC-000001"});
  QFile kept(kept_saves_path());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  const QByteArray whole = kept.readAll();
  kept.close();
  const auto read = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const auto refusal = [](const std::function<void()>& work) -> QString {
    try {
      work();
    } catch (const KeptSavesError& error) {
      return error.message();
    }
    return {};
  };
  QTemporaryDir elsewhere;
  const QString target = QDir(elsewhere.path()).filePath("target.json");
  const Translator arabic(QStringLiteral("ar")), english(QStringLiteral("en"));

  enum class Fault { Text, Link, Write };
  const struct {
    const char* name;
    Fault fault;
    QByteArray text;  // Text: what the file holds
    int error;        // Write: what the disk answers
    const char* key;
    int kept_again = 0;  // Text: its entries that read whole
  } cases[] = {
      {"truncated", Fault::Text, whole.left(whole.size() / 2), 0, "refusal.kept_saves_moved"},
      {"garbage", Fault::Text, QByteArray("\x00\x01\xfe garbage", 12), 0, "refusal.kept_saves_moved"},
      {"not a list", Fault::Text, R"({"kind": "receipt_vouchers", "key": "k"})", 0, "refusal.kept_saves_moved", 1},
      {"a list of texts", Fault::Text, R"(["receipt_vouchers"])", 0, "refusal.kept_saves_moved"},
      {"a link", Fault::Link, {}, 0, "refusal.kept_saves_link"},
      {"unwritable", Fault::Write, {}, EACCES, "refusal.kept_saves_denied"},
      {"read-only disk", Fault::Write, {}, EROFS, "refusal.kept_saves_denied"},
      {"full", Fault::Write, {}, ENOSPC, "refusal.kept_saves_full"},
      {"failing disk", Fault::Write, {}, EIO, "refusal.kept_saves_disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(kept_saves_path());
    for (const QString& aside : QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files))
      QFile::remove(QDir(DATA_DIR()).filePath(aside));
    // A path reads left to right inside a right-to-left sentence.
    const auto shown = [](const QString& path) { return QChar(0x2066) + path + QChar(0x2069); };
    QVariantMap values{{"file", shown(kept_saves_path())}};
    QString message;
    switch (c.fault) {
      case Fault::Text: {
        QFile file(kept_saves_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text);
        file.close();
        message = refusal([] { keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000002"}); });
        // Moved aside whole; the next save starts a file of its own and
        // leaves it as it is.
        const QStringList aside = QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        values.insert("moved", shown(QDir(DATA_DIR()).filePath(aside[0])));
        EXPECT_EQ(read(QDir(DATA_DIR()).filePath(aside[0])), c.text);
        // An entry that still reads whole is kept again.
        EXPECT_EQ(QFile::exists(kept_saves_path()), c.kept_again > 0);
        ASSERT_NO_THROW(keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000002"}));
        EXPECT_EQ(kept_saves().size(), 1 + c.kept_again);
        EXPECT_EQ(read(QDir(DATA_DIR()).filePath(aside[0])), c.text);
        break;
      }
      case Fault::Link: {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole);
        file.close();
        ASSERT_TRUE(QFile::link(target, kept_saves_path()));
        message = refusal([] { keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000002"}); });
        for (const auto& again : std::initializer_list<std::function<void()>>{
                 [] { kept_saves(); }, [] { forget_save("k1"); }, [] { kept_save_saying(RECEIPT_KEYS.table, "d1"); }})
          EXPECT_EQ(refusal(again), message);
        EXPECT_EQ(read(target), whole);
        EXPECT_TRUE(QFileInfo(kept_saves_path()).isSymLink());
        break;
      }
      case Fault::Write: {
        QFile file(kept_saves_path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(whole);
        file.close();
        set_kept_saves_write_failure_for_tests(c.error);
        message = refusal([] { keep_save({EXPENSE_KEYS.table, "k2", "d2", "EXP-000002"}); });
        EXPECT_EQ(refusal([] { forget_save("k1"); }), message);
        set_kept_saves_write_failure_for_tests(0);
        EXPECT_EQ(read(kept_saves_path()), whole);
        EXPECT_EQ(QDir(DATA_DIR()).entryList({"unconfirmed_saves.json.*"}, QDir::Files), QStringList());
        ASSERT_EQ(kept_saves().size(), 1);  // what was kept still reads
        break;
      }
    }
    ASSERT_FALSE(message.isEmpty());
    EXPECT_EQ(arabic.refusal(message), arabic.text(QString::fromLatin1(c.key), values));
    EXPECT_EQ(english.refusal(message), english.text(QString::fromLatin1(c.key), values));
    QFile::remove(kept_saves_path());
  }
}

// A damaged file moved aside keeps guarding what it held: the entries
// whose kind, key and digest still read are kept again (they go on under
// their keys), and while it lies in the data folder a new save that was in
// it goes under its key, one its digest or kind shows it was not goes on as
// it is, and one that may be in what did not read is refused in words. An
// entry guards only until its key is settled and forgotten.
// A till goes on selling unless the damage may hide a sale. Deleting the
// file lets everything go on.
TEST_F(KeptSavesTest, AFileMovedAsideKeepsWhatReadsAndHoldsBackOnlyWhatItMayStillHold) {
  const QString receipts = RECEIPT_KEYS.table, expenses = EXPENSE_KEYS.table, sales = SALE_KEYS.table;
  // What the guard answers a save of `kind` that said `digest`: the key it
  // goes under, "-" for none, "refused" for a refusal in words.
  const auto guard = [](const QString& kind, const QString& digest) -> QString {
    try {
      const std::optional<KeptSave> kept = kept_save_set_aside(kind, digest);
      return kept ? kept->key : QStringLiteral("-");
    } catch (const KeptSavesError& error) {
      EXPECT_EQ(Translator(QStringLiteral("en")).refusal(error.message()).left(40),
                Translator(QStringLiteral("en")).text(QStringLiteral("refusal.kept_saves_set_aside"), {{"moved", "x"}}).left(40));
      return QStringLiteral("refused");
    }
  };
  const struct {
    const char* name;
    const char* cut_before;  // the text is cut just before this in the second entry; null: garbage
    int into = 0;            // and so many characters past it
    bool keep_end = false;   // the cut leaves the whole list but its end
    QStringList kept_again;
    // the guard's answers to: the first receipt again, the expense again, another
    // expense, another sale
    QStringList answers;
    // and to the receipt and the expense again once every key kept is settled
    QStringList settled;
  } cases[] = {
      {"cut before the expense's number", "\"number\"", 0, false, {"k1", "k2"}, {"k1", "k2", "-", "-"}, {"-", "-"}},
      {"cut before the expense's kind", "\"kind\"", 0, false, {"k1"}, {"k1", "k2", "-", "-"}, {"-", "-"}},
      {"cut inside the expense's key", "\"key\"", 9, false, {"k1"}, {"k1", "refused", "-", "-"}, {"-", "refused"}},
      {"cut inside the expense's digest", "\"digest\"", 12, false, {"k1"}, {"k1", "refused", "refused", "refused"},
       {"refused", "refused"}},
      {"the list's end cut off", nullptr, 0, true, {"k1", "k2"}, {"k1", "k2", "-", "-"}, {"-", "-"}},
      {"garbage", nullptr, 0, false, {}, {"refused", "refused", "refused", "refused"}, {"refused", "refused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(kept_saves_path());
    for (const QString& aside : QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files))
      QFile::remove(QDir(DATA_DIR()).filePath(aside));
    keep_save({receipts, "k1", "d1receipt", "REC-000001"});
    keep_save({expenses, "k2", "d2expense", "EXP-000002"});
    QFile file(kept_saves_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const qsizetype second = whole.indexOf('{', whole.indexOf('}'));
    ASSERT_GT(second, 0);
    QByteArray damaged;
    if (c.cut_before) {
      const qsizetype at = whole.indexOf(c.cut_before, second);
      ASSERT_GT(at, 0);
      damaged = whole.left(at + c.into);
    } else {
      damaged = c.keep_end ? whole.left(whole.lastIndexOf(']')) : QByteArray("\x00\x01\xfe garbage", 12);
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();
    EXPECT_THROW(kept_saves(), KeptSavesError);

    QStringList kept;
    for (const KeptSave& save : kept_saves()) kept << save.key;
    EXPECT_EQ(kept, c.kept_again);
    const QStringList aside = QDir(DATA_DIR()).entryList({"unconfirmed_saves.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    const QStringList answers{guard(receipts, "d1receipt"), guard(expenses, "d2expense"), guard(expenses, "d3other"),
                              guard(sales, "d4sale")};
    EXPECT_EQ(answers, c.answers);
    // Told and forgotten: what it held is settled, and the same again is another document.
    for (const KeptSave& save : kept_saves()) forget_save(save.key);
    EXPECT_EQ(QStringList({guard(receipts, "d1receipt"), guard(expenses, "d2expense")}), c.settled);
    ASSERT_TRUE(QFile::remove(QDir(DATA_DIR()).filePath(aside[0])));  // its owner has dealt with it
    for (const QString& kind : {receipts, expenses, sales}) EXPECT_EQ(guard(kind, "d1receipt"), "-");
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

// A window that saves a keyed document takes its key from KeyedSave, which
// keeps the save on the device before it is sent: no other screen makes a
// document key, puts one into what it sends, or asks the main device by a
// key itself, so a window added tomorrow that keys its own save fails here.
TEST_F(KeptSavesTest, EveryFormThatKeysADocumentSavesThroughKeyedSave) {
  const QSet<QString> own_way{};
  const QSet<QString> mechanism{"accounting_pos/ui/shell/keyed_form.h", "accounting_pos/ui/shell/keyed_form.cpp"};
  const QRegularExpression keys_itself(QStringLiteral(
      R"(\bnew_document_key\s*\(|\bDOCUMENT_KEY\b|client_key|\b(find|stored)_document\s*\(|\w+_for_key\s*\(|)"
      R"(\b(keep|forget)_save\s*\(|\bkept_save_saying\s*\()"));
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
