// Backup page driven on a real database: plain and encrypted backups as the
// archive tools see them, the restore through both confirmations and the
// password prompt, encryption on and off, and the health report against
// what sqlite3 itself answers.

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "accounting_pos/ui/admin/admin_screen_support.h"
#include "accounting_pos/ui/admin/backup_page.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "ui/admin/admin_screens_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

// Each test opens the page on a service of its own, queues the answers and texts for the coming
// prompts in prompts_, and then clicks a button. The queue must be filled before the click,
// because the prompts are answered while the click is being handled. Results are read from the
// recorded prompts, from the page's table (column 2 path, 3 size, 4 state, 5 note), from the
// backup files and from the sqlite3 tool. Restores are followed through a marker row in the
// settings, which returns to its earlier value when the database is replaced.
const QString kLocked = QStringLiteral("🔒 تشفير النسخ: مفعّل");
// The encryption button's text doubles as its state, so the tests compare it with these two
// strings to tell whether encryption is on.
const QString kUnlocked = QStringLiteral("🔓 تشفير النسخ: معطّل");

class BackupPageTest : public AdminScreenTest {
 protected:
  // An empty record stands for the administrator created in the base set-up; tests about missing
  // rights pass another account's record. Pages opened in the same test share what is stored, not
  // a service object.
  std::unique_ptr<BackupPage> open(const QVariantMap& user = {}) {
    return std::make_unique<BackupPage>(std::make_shared<BackupService>(),
                                        user.isEmpty() ? signed_in("boss", "Secret123") : user);
  }

  // The match is on the complete text, so a button whose caption follows the interface language
  // must be looked up by its translated caption. Returns null when no button has the text.
  static QPushButton* button(BackupPage& page, const QString& text) {
    for (auto* b : page.findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  // Creates a backup from the page and returns the path it reported.
  QString create(BackupPage& page, const QString& note) {
    page.notes_input->setText(note);
    QTest::mouseClick(button(page, QStringLiteral("إنشاء نسخة احتياطية الآن")), Qt::LeftButton);
    const QString text = prompts_->last("information").text;
    // The message carries the path below its first line: from "Saved", a line break and
    // "/b/a.zip", section 1 onwards gives "/b/a.zip". Tests that expect a refusal click the button
    // themselves, since a refusal arrives as a warning and not as an information message.
    return text.section('\n', 1);
  }

  // Works only while encryption is off, when the button asks for the password and then for its
  // confirmation. While it is on, the same click asks a yes-or-no question instead and these texts
  // are not what it needs.
  void switch_encryption_on(BackupPage& page, const QString& password) {
    prompts_->texts = {password, password};
    QTest::mouseClick(page.encryption_button, Qt::LeftButton);
  }

  // Writes a value that a backup takes along, so a later restore can be recognised by the old
  // value coming back. The upsert lets a test set it repeatedly.
  void set_marker(const QString& value) {
    sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('page_marker', ?, 'text') "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {value});
  }
  // Reads through a separate sqlite3 process, so the answer comes from the database file and not
  // from anything the program holds in memory.
  static QString marker() { return sqlite3_cli("SELECT value FROM system_settings WHERE key = 'page_marker'"); }

  // Finds the row by its path because its position shifts as further backups and restores are
  // logged.
  void restore_row(BackupPage& page, const QString& path) {
    for (int r = 0; r < page.table->rowCount(); ++r) {
      if (page.table->item(r, 2)->text() == path) page.table->setCurrentCell(r, 2);
    }
    // Without a match the current row stays where it was, and the click would restore a different
    // backup. The assertion leaves only this helper, so the calling test still runs on after a
    // failure.
    ASSERT_EQ(page.table->item(page.table->currentRow(), 2)->text(), path);
    QTest::mouseClick(button(page, QStringLiteral("استعادة النسخة المحددة")), Qt::LeftButton);
  }
};

// The conversion to bool tells whether a callable factory is registered under the name; no page is
// built.
TEST_F(BackupPageTest, RegisteredAsTheBackupPage) { EXPECT_TRUE(bool(page_factory("backup"))); }

TEST_F(BackupPageTest, PlainAndEncryptedBackupsAsTheToolsSeeThem) {
  auto page = open();
  EXPECT_EQ(page->table->rowCount(), 0);
  EXPECT_EQ(page->encryption_button->text(), kUnlocked);
  EXPECT_TRUE(page->path_label->text().contains(QDir(BACKUP_DIR()).absolutePath()));

  // The blanks around this note are deliberate: the table further down is expected to show it
  // without them.
  const QString plain = create(*page, QStringLiteral("  أول نسخة "));
  EXPECT_EQ(prompts_->last("information").title, QStringLiteral("تم إنشاء النسخة"));
  EXPECT_TRUE(plain.endsWith(".zip")) << plain.toStdString();
  // The -Z1 option prints bare entry names, one to a line, so equality with a single name proves
  // that the archive holds the database and nothing else.
  const QString listing = run_tool("unzip", {"-Z1", plain}).trimmed();
  EXPECT_EQ(listing, "accounting_pos.sqlite3");
  EXPECT_TRUE(run_tool("unzip", {"-l", plain}).contains("1 file"));
  EXPECT_EQ(page->notes_input->text(), "");
  // After a backup the page selects the new row, so a restore could follow without another choice.
  EXPECT_EQ(page->table->currentRow(), 0);
  EXPECT_EQ(page->table->item(0, 2)->text(), plain);
  EXPECT_EQ(page->table->item(0, 4)->text(), QStringLiteral("ناجحة"));
  EXPECT_EQ(page->table->item(0, 5)->text(), QStringLiteral("أول نسخة"));
  // The expected size is taken from the file on disk and formatted by the page's own function;
  // SizeTexts checks that function by itself.
  EXPECT_EQ(page->table->item(0, 3)->text(), ltr_isolated(BackupPage::_size(QFileInfo(plain).size())));

  // Mismatched confirmation stores nothing.
  prompts_->texts = {QString("pw-one"), QString("pw-one ")};
  // The two entries differ only in a trailing blank, so this also shows that passwords are
  // compared without trimming.
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("كلمتا المرور غير متطابقتين، لم يتم الحفظ."));
  EXPECT_EQ(page->encryption_button->text(), kUnlocked);

  switch_encryption_on(*page, " pw-one ");
  EXPECT_EQ(page->encryption_button->text(), kLocked);
  const QString encrypted = create(*page, "");
  EXPECT_TRUE(encrypted.endsWith(".tnenc")) << encrypted.toStdString();
  // Reads exactly the first nine bytes, the length of the expected marker. run_tool does not trim,
  // so a stray byte would show up.
  EXPECT_EQ(run_tool("head", {"-c", "9", encrypted}), "TNBAKENC1");
  // One plain and one encrypted backup make two rows; neither the rejected password nor the
  // accepted one added an entry.
  EXPECT_EQ(page->table->rowCount(), 2);

  // Switching off answered No keeps it on; Yes switches it off.
  prompts_->answers = {false};
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);
  EXPECT_EQ(page->encryption_button->text(), kLocked);
  prompts_->answers = {true};
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);
  EXPECT_EQ(page->encryption_button->text(), kUnlocked);
  // The file ending shows that the switch reached the service and did not merely change the
  // button's text.
  EXPECT_TRUE(create(*page, "").endsWith(".zip"));
}

// The notes the program gives the backups it makes itself read in the
// interface language; a note the user typed reads as typed.
TEST_F(BackupPageTest, TheProgramsOwnNotesReadInTheInterfaceLanguage) {
  BackupService service;
  const QString typed = QStringLiteral("قبل الجرد السنوي");
  // The order matters: the table lists the newest entry first, so the expected list below runs
  // backwards from the typed note, created last, to the automatic one, created first.
  for (const QString& note : {AUTOMATIC_BACKUP_NOTE, SAFETY_BACKUP_NOTE, CLOUD_SAFETY_BACKUP_NOTE})
    service.create_automatic_backup(note);
  service.create_automatic_backup(typed);
  // The backups are made once, before this loop, so both passes show the same stored rows and
  // differ only in how the notes are displayed.
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text') "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {language});
    // A new page is opened after the language is stored, so its rows are built under that
    // language.
    auto page = open();
    page->resize(1366, 768);
    page->show();
    QStringList notes;
    for (int r = 0; r < page->table->rowCount(); ++r) notes << page->table->item(r, 5)->text();
    const Translator translator(language);
    const QStringList expected = {translator.backup_note(typed), translator.backup_note(CLOUD_SAFETY_BACKUP_NOTE),
                                  translator.backup_note(SAFETY_BACKUP_NOTE),
                                  translator.backup_note(AUTOMATIC_BACKUP_NOTE)};
    EXPECT_EQ(notes, expected);
    // Fixed texts are checked besides the translator's results, because a comparison with the
    // translator alone would also pass if a translation were missing on both sides.
    EXPECT_EQ(notes.first(), typed);
    if (language == QLatin1String("en")) {
      EXPECT_EQ(notes.last(), QStringLiteral("Automatic backup on closing the program"));
      // Starts at the second note, since the first is the typed Arabic one and stays Arabic in
      // both languages. The range U+0600 to U+06FF is the Arabic block.
      for (const QString& note : notes.mid(1))
        EXPECT_FALSE(note.contains(QRegularExpression(QStringLiteral("[\\x{0600}-\\x{06FF}]")))) << note.toStdString();
    } else {
      EXPECT_EQ(notes.last(), AUTOMATIC_BACKUP_NOTE);
    }
    testing::shoot_screen(*page, QStringLiteral("backup_notes_") + language);
  }
}

// A restore's entry says so, with its safety backup, in the interface language.
TEST_F(BackupPageTest, ARestoresNoteReadsInTheInterfaceLanguage) {
  // A single restore is made before the loop, so the two expected texts describe one and the same
  // entry and have to be put into words when the page shows it.
  BackupService service;
  const QString path = service.create_automatic_backup().value("path").toString();
  const QString safety =
      service.restore_backup(acting_administrator(), path).value("safety_backup").toString();
  // With an empty path the expected notes would shrink to their opening words and the comparison
  // would say nothing about the safety backup.
  ASSERT_FALSE(safety.isEmpty());
  const struct {
    const char* language;
    QString note;
  } cases[] = {{"ar", QStringLiteral("تمت الاستعادة. نسخة الأمان قبل الاستعادة: ") + safety},
               {"en", QStringLiteral("Restored. Safety backup taken before the restore: ") + safety}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text') "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {QString::fromLatin1(c.language)});
    auto page = open();
    page->resize(1366, 768);
    page->show();
    ASSERT_GE(page->table->rowCount(), 1);
    // The restore is the newest entry and therefore stands in row 0.
    EXPECT_EQ(page->table->item(0, 5)->text(), c.note);
    page->hide();
  }
}

TEST_F(BackupPageTest, RestoreRoundTripKeepsASafetyBackupInTheList) {
  // The marker is "before" inside the backup and "after" in the running database, so its value
  // tells at any point whether a restore has taken place.
  auto page = open();
  set_marker("before");
  const QString backup = create(*page, "");
  set_marker("after");

  // Empty answers mean No at the first confirmation; then No at the second.
  restore_row(*page, backup);
  prompts_->answers = {true, false};
  restore_row(*page, backup);
  EXPECT_EQ(marker(), "after");
  // The first attempt stops after one question and the second after two: 1 + 2 = 3. A higher count
  // would mean that a No had not ended the attempt.
  EXPECT_EQ(prompts_->count("question"), 3);

  prompts_->answers = {true, true};
  restore_row(*page, backup);
  EXPECT_EQ(prompts_->last("information").title, QStringLiteral("تمت الاستعادة"));
  EXPECT_EQ(marker(), "before");
  const QString text = prompts_->last("information").text;
  // Section 2 to 2 is the third line of the message, where the path of the safety backup stands.
  const QString safety = text.section('\n', 2, 2);
  EXPECT_TRUE(QFile::exists(safety)) << text.toStdString();
  QStringList paths;
  for (int r = 0; r < page->table->rowCount(); ++r) paths << page->table->item(r, 2)->text();
  // The restored database was saved before the safety backup existed, so its entry cannot have
  // come out of the archive and must be written after the restore.
  EXPECT_TRUE(paths.contains(safety));
  // The restore's entry in the user's words, like a backup's.
  EXPECT_EQ(page->table->item(0, 4)->text(), QStringLiteral("مستعادة"));
  // The safety backup holds the state before the restore.
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM backup_logs WHERE backup_path = '" + safety + "'"), "1");
}

TEST_F(BackupPageTest, EncryptedBackupOfAnotherPasswordAsksForItsOwn) {
  auto page = open();
  // The backup is made under the first password and the stored one is then changed, which takes
  // two steps: switch encryption off, then on again with the new password.
  switch_encryption_on(*page, "first-pw1");
  set_marker("before");
  const QString backup = create(*page, "");
  set_marker("after");
  prompts_->answers = {true};
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);  // off
  switch_encryption_on(*page, "second-pw2");
  // Drops the records of the set-up, so that the full comparison of prompts below begins with the
  // restore.
  prompts_->seen.clear();

  // The stored password fails; Yes asks for the backup's own, a wrong one
  // asks again, No leaves everything as it was.
  prompts_->answers = {true, true, true, false};
  // The queued replies are used up in this order: Yes and Yes to the two confirmations, Yes to
  // trying the backup's own password, this wrong text, and No to another attempt.
  prompts_->texts = {QString("wrong-pw")};
  restore_row(*page, backup);
  QStringList kinds;
  for (const PromptRecord& r : prompts_->seen) kinds << r.kind + ":" + r.title;
  // Comparing kind and title of every prompt fixes both their order and their number, so an
  // additional prompt anywhere fails the test.
  EXPECT_EQ(kinds, QStringList({"question:" + QStringLiteral("تأكيد الاستعادة"),
                                "question:" + QStringLiteral("تأكيد نهائي"),
                                "question:" + QStringLiteral("تعذر فتح النسخة المشفّرة"),
                                "text:" + QStringLiteral("كلمة مرور النسخة الاحتياطية"),
                                "question:" + QStringLiteral("تعذر فتح النسخة المشفّرة")}));
  // The question names the backup by its file name only, not by its whole path.
  EXPECT_EQ(prompts_->last("question").text,
            QStringLiteral("تعذر فتح النسخة الاحتياطية %1: الملف تالف أو كلمة المرور غير صحيحة"
                           "\n\nهل تريد المحاولة مرة أخرى؟")
                .arg(QFileInfo(backup).fileName()));
  EXPECT_EQ(marker(), "after");

  // The third Yes is still needed because the stored second password is tried first and fails;
  // only then is the backup's own password asked for.
  prompts_->answers = {true, true, true};
  prompts_->texts = {QString("first-pw1")};
  restore_row(*page, backup);
  EXPECT_EQ(prompts_->last("information").title, QStringLiteral("تمت الاستعادة"));
  EXPECT_EQ(marker(), "before");
}

TEST_F(BackupPageTest, EncryptedBackupWithoutStoredPasswordPromptsAndCancelEndsQuietly) {
  auto page = open();
  switch_encryption_on(*page, "only-pw1");
  const QString backup = create(*page, "");
  prompts_->answers = {true};
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);  // off
  // Creating the backup left an information message behind, which would spoil the count of zero at
  // the end.
  prompts_->seen.clear();
  prompts_->answers = {true, true};
  // No value stands for a prompt the user cancels, as distinct from one answered with a text.
  prompts_->texts = {std::nullopt};
  restore_row(*page, backup);
  // With no password stored there is no failed attempt to report, so the password is asked for
  // directly after the two confirmations.
  EXPECT_EQ(prompts_->count("text"), 1);
  EXPECT_EQ(prompts_->count("warning") + prompts_->count("information"), 0);
}

TEST_F(BackupPageTest, RefusalsBeforeAnyChange) {
  // The role grants one right that has nothing to do with backups, so the clerk can sign in and
  // open the page but may not make a backup.
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'أمين', '[\"pos.access\"]')");
  insert_test_user("clerk", "Clerk1234", 3, "Clerk");
  auto clerk_page = open(signed_in("clerk", "Clerk1234"));
  QTest::mouseClick(button(*clerk_page, QStringLiteral("إنشاء نسخة احتياطية الآن")), Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("ليست لديك صلاحية إدارة النسخ الاحتياطي"));
  // Both the log table and the backup folder are checked, since a refusal must leave neither an
  // entry nor a file.
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM backup_logs"), "0");
  EXPECT_TRUE(QDir(BACKUP_DIR()).entryList(QDir::Files).isEmpty());

  auto page = open();
  QTest::mouseClick(button(*page, QStringLiteral("استعادة النسخة المحددة")), Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, QStringLiteral("اختر نسخة احتياطية من الجدول"));
  // The missing selection is noticed before the first confirmation, so the user is never asked to
  // confirm a restore of nothing.
  EXPECT_EQ(prompts_->count("question"), 0);
}

// A signed-in record that claims backup.manage for an account without it:
// the service refuses the backup and the password change, the page says so
// and nothing is stored.
TEST_F(BackupPageTest, TheStoredAccountsRightDecidesNotTheSignedInRecord) {
  sql_exec("INSERT INTO roles (id, name, permissions) VALUES (3, 'أمين', '[\"pos.access\"]')");
  insert_test_user("clerk", "Clerk1234", 3, "Clerk");
  QVariantMap claimed = signed_in("clerk", "Clerk1234");
  // Changes only the record held in memory; the role stored in the database keeps its single
  // right.
  claimed["permissions"] = QStringList{"pos.access", "backup.manage"};
  auto page = open(claimed);
  // This wording differs from the refusal in the previous test, which shows that the request
  // passed the page's own check and was turned down further on.
  const QString refused = QStringLiteral("ليست لديك صلاحية هذا الإجراء: النسخ الاحتياطي");
  page->notes_input->setText("يدوي");
  QTest::mouseClick(button(*page, QStringLiteral("إنشاء نسخة احتياطية الآن")), Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, refused);
  EXPECT_EQ(sqlite3_cli("SELECT COUNT(*) FROM backup_logs"), "0");
  EXPECT_TRUE(QDir(BACKUP_DIR()).entryList(QDir::Files).isEmpty());

  // Both password prompts are answered and match, so the missing right is the only thing that can
  // stop the change.
  switch_encryption_on(*page, "سر-1");
  EXPECT_EQ(prompts_->last("warning").text, refused);
  EXPECT_EQ(prompts_->count("information"), 0);
  EXPECT_EQ(page->encryption_button->text(), kUnlocked);
  EXPECT_EQ(BackupService().get_backup_password(), "");

  // Switched on by one who may, it stays on when the clerk tries to clear it.
  switch_encryption_on(*open(), "سر-1");
  // Yes is queued so that the clerk confirms switching off; the stored account's right must then
  // still hold the change back.
  prompts_->answers = {true};
  QTest::mouseClick(page->encryption_button, Qt::LeftButton);
  EXPECT_EQ(prompts_->last("warning").text, refused);
  EXPECT_EQ(BackupService().get_backup_password(), "سر-1");
}

TEST_F(BackupPageTest, HealthReportAgreesWithSqlite3) {
  auto page = open();
  auto* health = button(*page, QStringLiteral("فحص سلامة البيانات"));
  QTest::mouseClick(health, Qt::LeftButton);
  // The record is copied, as the second check further down adds another one.
  const PromptRecord sound = prompts_->last("information");
  EXPECT_EQ(sound.title, QStringLiteral("فحص سلامة البيانات"));
  QStringList lines = sound.text.split('\n');
  // An assertion and not an expectation, because the lines are then read by index.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[0], QStringLiteral("حالة قاعدة البيانات: سليمة"));
  // The expected result is taken from sqlite3 at run time, so the report is held against an
  // independent check of the same file.
  EXPECT_EQ(lines[1], QStringLiteral("فحص integrity_check: ") + sqlite3_cli("PRAGMA integrity_check"));
  EXPECT_EQ(lines[2], QStringLiteral("فحص quick_check: ") + sqlite3_cli("PRAGMA quick_check"));
  EXPECT_EQ(lines[3], QStringLiteral("أخطاء العلاقات: 0"));
  EXPECT_EQ(sqlite3_cli("PRAGMA foreign_key_check"), "");
  EXPECT_EQ(lines[4], QStringLiteral("الجداول المفقودة: لا يوجد"));

  // Two rows that point at a missing user: the check says so.
  sqlite3_cli("INSERT INTO audit_logs (user_id, action) VALUES (9999, 'x'); "
              "INSERT INTO audit_logs (user_id, action) VALUES (9998, 'y');");
  // foreign_key_check prints one line for each offending row, giving 2 here. Skipping empty parts
  // matters because splitting an empty output would otherwise count as 1.
  const int violations = int(sqlite3_cli("PRAGMA foreign_key_check").split('\n', Qt::SkipEmptyParts).size());
  ASSERT_EQ(violations, 2);
  // A report with problems arrives as a warning, whereas the sound one came as an information
  // message.
  QTest::mouseClick(health, Qt::LeftButton);
  lines = prompts_->last("warning").text.split('\n');
  EXPECT_EQ(lines[0], QStringLiteral("حالة قاعدة البيانات: تحتاج مراجعة"));
  EXPECT_EQ(lines[3], QStringLiteral("أخطاء العلاقات: ") + QString::number(violations));
}

// The password prompts (switching encryption on, and the restore of an
// encrypted backup) and the health report read in the interface language;
// the page's fixed Arabic buttons stay as they are.
TEST_F(BackupPageTest, PasswordPromptsAndTheHealthReportReadInTheInterfaceLanguage) {
  for (const QString language : {"ar", "en"}) {
    SCOPED_TRACE(language.toStdString());
    sql_exec("INSERT INTO system_settings (key, value, value_type) VALUES ('app_language', ?, 'text') "
             "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {language});
    // Each pass has to start with encryption off, or the click would ask whether to switch it off
    // and no password prompt would appear.
    BackupService().clear_backup_password(acting_administrator());
    const Translator translator(language);
    auto page = open();
    page->resize(1366, 768);
    page->show();
    // The prompts of the previous language are dropped, as the count of three below is meant for
    // one pass.
    prompts_->seen.clear();
    switch_encryption_on(*page, "pw-" + language);
    ASSERT_EQ(page->encryption_button->text(), kLocked);
    page->notes_input->clear();
    // The create and restore_row helpers look for the Arabic captions, so their steps are repeated
    // here with the captions of the current language.
    QTest::mouseClick(button(*page, translator.text(QStringLiteral("backup.create_now"))), Qt::LeftButton);
    const QString backup = prompts_->last("information").text.section('\n', 1);
    prompts_->answers = {true};
    QTest::mouseClick(page->encryption_button, Qt::LeftButton);  // off: the restore must ask
    prompts_->answers = {true, true};
    // Cancelling is enough: the prompt is recorded with its title and text, and the database stays
    // as it is for the next pass.
    prompts_->texts = {std::nullopt};
    for (int r = 0; r < page->table->rowCount(); ++r)
      if (page->table->item(r, 2)->text() == backup) page->table->setCurrentCell(r, 2);
    QTest::mouseClick(button(*page, translator.text(QStringLiteral("backup.restore_selected"))), Qt::LeftButton);
    QList<PromptRecord> asked;
    for (const PromptRecord& seen : prompts_->seen)
      if (seen.kind == QLatin1String("text")) asked << seen;
    ASSERT_EQ(asked.size(), 3);  // the password, its confirmation, the encrypted backup's password
    for (const PromptRecord& prompt : asked) {
      EXPECT_TRUE(reads_in(language, prompt.title));
      EXPECT_TRUE(reads_in(language, prompt.text));
    }
    // The first two prompts come from switching encryption on, so index 2 is the one raised by the
    // restore.
    EXPECT_EQ(asked[2].title, translator.text(QStringLiteral("backup.password_title")));

    QTest::mouseClick(button(*page, QStringLiteral("فحص سلامة البيانات")), Qt::LeftButton);
    const PromptRecord report = prompts_->last("information");
    EXPECT_TRUE(reads_in(language, report.title));
    const QStringList lines = report.text.split('\n');
    ASSERT_EQ(lines.size(), 8);
    for (const QString& line : lines) EXPECT_TRUE(reads_in(language, line));
    EXPECT_EQ(lines[0], language == QLatin1String("ar") ? QStringLiteral("حالة قاعدة البيانات: سليمة")
                                                        : QStringLiteral("Database state: sound"));
    testing::shoot_screen(*page, QStringLiteral("backup_prompts_") + language);
  }
}

// The folder reads left to right inside the Arabic sentence: it is embedded
// left to right (an isolate is not honoured by the label's text layout, and
// let the leading slash wander to the far end).
TEST_F(BackupPageTest, TheFolderPathReadsLeftToRightInTheArabicLabel) {
  auto page = open();
  const QString folder = BackupService().backup_directory();
  // U+202A opens the left-to-right embedding and U+202C closes it, which keeps the direction
  // change confined to the path.
  EXPECT_EQ(page->path_label->text(),
            QStringLiteral("مجلد النسخ: ") + QChar(0x202A) + folder + QChar(0x202C));
}

TEST_F(BackupPageTest, SizeTexts) {
  // Sizes below 1048576 bytes are shown in KB with one decimal, larger ones in MB with three. 51 /
  // 1024 is 0.0498 and rounds to 0.0, while 52 / 1024 is 0.0508 and gives 0.1. One byte under the
  // limit still reads 1024.0 KB. A string counts only if it is a whole number, so "2048" gives 2.0
  // KB and "1.5" gives zero, as does a missing value.
  const QList<std::pair<QVariant, QString>> cases = {
      {QVariant(), "0.0 KB"},          {0, "0.0 KB"},
      {51, "0.0 KB"},                  {52, "0.1 KB"},
      {1024, "1.0 KB"},                {1048575, "1024.0 KB"},
      {1048576, "1.000 MB"},           {1049101, "1.001 MB"},
      {qint64(2147483648), "2048.000 MB"}, {QString("2048"), "2.0 KB"},
      {QString("abc"), "0.0 KB"},      {QString("1.5"), "0.0 KB"},
      {1536.9, "1.5 KB"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(BackupPage::_size(value), text) << value.toString().toStdString();
}

}  // namespace
}  // namespace tarnu::testing
