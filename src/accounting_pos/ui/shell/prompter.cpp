/*
 * Asks the user things through one replaceable Prompter and prepares the files that are exported
 * or printed. prompter() returns the current object and ScopedPrompter swaps it for a while;
 * ask_export_path and open_written_file go through it, so a replacement answers for them too.
 * Boxes take their button texts from the interface language at the moment they are shown. For
 * printing, write_paper puts the HTML into the private folder from papers_folder and then has
 * place_document_font lay the font files beside it, where the rules from document_font_faces look
 * for them.
 */
#include "accounting_pos/ui/shell/prompter.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "accounting_pos/app.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/device_language.h"

namespace tarnu {

namespace {
// Returns the holder by reference so that ScopedPrompter can replace what it points to. It must
// never hold null, since prompter() dereferences it unchecked.
std::shared_ptr<Prompter>& current_prompter() {
  static std::shared_ptr<Prompter> instance = std::make_shared<Prompter>();
  return instance;
}

// Room beside a button's text (the program's padding and the button's
// frame) and beside a window title (the frame's icon and buttons).
constexpr int kButtonTextRoom = 40;
constexpr int kFrameButtonsRoom = 160;

// Qt's file dialogs return an empty string when cancelled; callers get nullopt instead.
std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}
}  // namespace

namespace {
// The keys of the standard buttons' texts (a message box's buttons have the
// same values as a button row's).
const QList<QPair<QDialogButtonBox::StandardButton, const char*>>& standard_button_keys() {
  static const QList<QPair<QDialogButtonBox::StandardButton, const char*>> keys = {
      {QDialogButtonBox::Yes, "common.yes"},        {QDialogButtonBox::No, "common.no"},
      {QDialogButtonBox::Ok, "common.ok"},          {QDialogButtonBox::Cancel, "action.cancel"},
      {QDialogButtonBox::Save, "action.save"},      {QDialogButtonBox::Close, "common.close"}};
  return keys;
}
}  // namespace

// button() gives null for a button the box does not have, so only those present are renamed. Call
// it after the buttons are added; one without a key in the table keeps Qt's text.
void name_standard_buttons(QMessageBox& box, const Translator& translator) {
  box.setLayoutDirection(translator.direction());
  for (const auto& [which, key] : standard_button_keys()) {
    if (QAbstractButton* button = box.button(static_cast<QMessageBox::StandardButton>(which)))
      button->setText(translator.text(QString::fromLatin1(key)));
  }
}

// Sets no layout direction, unlike the other two overloads: the row takes it from the dialog
// around it.
void name_standard_buttons(QDialogButtonBox& buttons, const Translator& translator) {
  for (const auto& [which, key] : standard_button_keys()) {
    if (QAbstractButton* button = buttons.button(which)) button->setText(translator.text(QString::fromLatin1(key)));
  }
}

void name_standard_buttons(QInputDialog& dialog, const Translator& translator) {
  dialog.setLayoutDirection(translator.direction());
  dialog.setOkButtonText(translator.text(QStringLiteral("common.ok")));
  dialog.setCancelButtonText(translator.text(QStringLiteral("action.cancel")));
}

void apply_interface_language(const QString& language) {
  apply_qt_catalogue(language);
  // Layout direction needs a GUI application; under a plain QCoreApplication, or with none, only
  // the catalogue is applied.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setLayoutDirection(Translator(language).direction());
}

namespace {
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  // The buttons go in with the constructor, because both the default button and the renaming need
  // them to exist.
  QMessageBox box(icon, title, text, buttons, parent);
  box.setDefaultButton(default_button);
  name_standard_buttons(box, Translator(interface_language()));
  return static_cast<QMessageBox::StandardButton>(box.exec());
}
}  // namespace

void Prompter::information(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompter::warning(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// default_yes only decides which button Enter presses. Closing the box or pressing Escape counts
// as No, so true means that Yes was really chosen.
bool Prompter::question(QWidget* parent, const QString& title, const QString& text, bool default_yes) {
  return run_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                 default_yes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> Prompter::text_input(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial, bool password) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
  dialog.setTextValue(initial);
  name_standard_buttons(dialog, Translator(interface_language()));
  // Cancelling gives nullopt, while accepting an empty field gives an empty string; callers can
  // tell the two apart.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

// Builds and sizes the dialog without running it. The caller owns it although it also has a
// parent, so the pointer must be let go before the parent is destroyed.
std::unique_ptr<QInputDialog> item_choice_dialog(QWidget* parent, const QString& title, const QString& label,
                                                 const QStringList& items, int current) {
  auto dialog = std::make_unique<QInputDialog>(parent);
  dialog->setWindowTitle(title);
  dialog->setLabelText(label);
  dialog->setComboBoxItems(items);
  dialog->setComboBoxEditable(false);
  // An index outside the list, such as -1, is skipped and the box stays on its first item.
  if (current >= 0 && current < items.size()) dialog->setTextValue(items.at(current));
  name_standard_buttons(*dialog, Translator(interface_language()));
  // The box lays itself out on first asking for its size.
  dialog->ensurePolished();
  dialog->minimumSizeHint();
  // The buttons keep their whole text with the program's padding.
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    button->ensurePolished();
    // With a text 60 pixels wide the button needs 60 + 40 = 100: a size hint of 80 is raised to
    // 100, one of 120 is kept.
    button->setMinimumWidth(std::max(button->sizeHint().width(),
                                     button->fontMetrics().horizontalAdvance(button->text()) + kButtonTextRoom));
  }
  // The title shows in the window's frame beside the frame's own buttons;
  // the box keeps its layout's size, so the label asks for that width.
  const int title_width = dialog->fontMetrics().horizontalAdvance(title) + kFrameButtonsRoom;
  // The layout adds its margins around the label, so they are taken off first: a title of 300
  // pixels asks for 300 + 160 = 460, which with margins of 10 on each side leaves 440 for the
  // label.
  if (QLabel* text = dialog->findChild<QLabel*>()) {
    const QMargins margins = dialog->layout() ? dialog->layout()->contentsMargins() : QMargins();
    text->setMinimumWidth(std::max(text->minimumWidth(), title_width - margins.left() - margins.right()));
  }
  // Comes after the minimum widths are set, so that the dialog's size takes them in.
  dialog->adjustSize();
  return dialog;
}

// The answer is the item's text and not its index, so items with equal texts cannot be told apart
// by the caller.
std::optional<QString> Prompter::choose_item(QWidget* parent, const QString& title, const QString& label,
                                             const QStringList& items, int current) {
  const std::unique_ptr<QInputDialog> dialog = item_choice_dialog(parent, title, label, items, current);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return dialog->textValue();
}

std::optional<QString> Prompter::open_file_name(QWidget* parent, const QString& title, const QString& directory,
                                                const QString& filter) {
  return chosen(QFileDialog::getOpenFileName(parent, title, directory, filter));
}

std::optional<QString> Prompter::save_file_name(QWidget* parent, const QString& title, const QString& path,
                                                const QString& filter) {
  return chosen(QFileDialog::getSaveFileName(parent, title, path, filter));
}

std::optional<QString> Prompter::existing_directory(QWidget* parent, const QString& title, const QString& directory) {
  return chosen(QFileDialog::getExistingDirectory(parent, title, directory));
}

int Prompter::exec_dialog(QDialog& dialog) { return dialog.exec(); }

bool Prompter::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

// Fetch it anew for each use and do not keep the reference: the object may be gone once a
// ScopedPrompter ends.
Prompter& prompter() { return *current_prompter(); }

// previous_ copies the current pointer before the body overwrites it, which keeps the old object
// alive. A null replacement means a plain Prompter. Nested scopes must end in reverse order, or an
// older prompter is put back too early.
ScopedPrompter::ScopedPrompter(std::shared_ptr<Prompter> replacement) : previous_(current_prompter()) {
  current_prompter() = replacement ? std::move(replacement) : std::make_shared<Prompter>();
}

ScopedPrompter::~ScopedPrompter() { current_prompter() = std::move(previous_); }

// Tries the remembered folder, then the documents folder, then home. The first two are checked on
// disk each time, since a remembered folder may have been deleted or its drive unplugged.
QString export_folder() {
  const QString remembered = remembered_export_folder();
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return remembered;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

std::optional<QString> ask_export_path(QWidget* parent, const QString& title, const QString& file_name,
                                       const QString& filter) {
  // Only the last part of file_name is used, so "a/b/report.pdf" is proposed as "report.pdf"
  // inside the export folder.
  const QString proposed = QDir(export_folder()).filePath(QFileInfo(file_name).fileName());
  std::optional<QString> chosen = prompter().save_file_name(parent, title, proposed, filter);
  // Cancelling leaves the remembered folder unchanged. The folder is noted as soon as a path is
  // chosen, before the caller writes anything.
  if (chosen && !chosen->isEmpty()) remember_export_folder(QFileInfo(*chosen).absolutePath());
  return chosen;
}

// Does its work in two steps: it fills in the file field now, and notes the folder once the dialog
// is accepted. Where the dialog has no such field, the first step is skipped.
void propose_print_file(QPrintDialog& dialog, const QString& file_name) {
  // The dialog's file field, named so by Qt's own form; its proposal is
  // only set when the printer has no file yet.
  if (QLineEdit* field = dialog.findChild<QLineEdit*>(QStringLiteral("filename"))) {
    if (dialog.printer() && dialog.printer()->outputFileName().isEmpty())
      field->setText(QDir(export_folder()).filePath(QFileInfo(file_name).fileName()));
  }
  // The overload with a printer is picked because the lambda must see the final settings. With the
  // dialog as context, the connection ends when the dialog does.
  QObject::connect(&dialog, qOverload<QPrinter*>(&QPrintDialog::accepted), &dialog, [](QPrinter* printer) {
    // Printing on paper names no file, so only PDF output changes the remembered folder.
    if (printer && printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty())
      remember_export_folder(QFileInfo(printer->outputFileName()).absolutePath());
  });
}

// On false the user has already been warned and shown the path, so the caller need not report it
// again; the file stays where it is.
bool open_written_file(QWidget* parent, const QString& title, const QString& path, const Translator& translator) {
  if (prompter().open_url(QUrl::fromLocalFile(path))) return true;
  prompter().warning(parent, title,
                     translator.text(QStringLiteral("message.no_opener"),
                                     {{QStringLiteral("path"), QDir::toNativeSeparators(path)}}));
  return false;
}

namespace {
// The program's copy of one weight's file.
QString shipped_font(const DocumentFontFile& font) {
  return QDir(resource_dir()).filePath(QStringLiteral("fonts/") + QString::fromLatin1(font.file));
}
}  // namespace

QString document_font_faces() {
  QString faces;
  for (const DocumentFontFile& font : kDocumentFontFiles) {
    // A weight whose file is not shipped gets no rule; if none is there, the result is empty.
    if (!QFileInfo(shipped_font(font)).isFile()) continue;
    // The url is a bare file name, so it resolves beside the HTML file. place_document_font must
    // therefore copy under the same names into the same folder.
    faces += QStringLiteral("@font-face { font-family: 'Cairo'; font-style: normal; font-weight: %1; "
                            "src: url('%2') format('truetype'); }\n")
                 .arg(font.weight)
                 .arg(QString::fromLatin1(font.file));
  }
  return faces;
}

// True when at least one font file is shipped and each shipped one is in place. A failure does not
// stop the loop, so the remaining weights are still tried.
bool place_document_font(const QString& folder) {
  bool any = false;
  bool placed = true;
  for (const DocumentFontFile& font : kDocumentFontFiles) {
    const QString source = shipped_font(font);
    const QFileInfo from(source);
    if (!from.isFile()) continue;
    any = true;
    const QString target = QDir(folder).filePath(QString::fromLatin1(font.file));
    const QFileInfo to(target);
    // A link at the target is left untouched and counts as not placed.
    if (to.isSymLink()) {
      placed = false;
      continue;
    }
    // A file of equal size counts as already placed, which spares a copy on every print.
    if (to.isFile() && to.size() == from.size()) continue;
    // QFile::copy refuses to overwrite, so an older file has to go first.
    QFile::remove(target);
    // copy() stands on the left of && so that it still runs after an earlier weight has failed.
    placed = QFile::copy(source, target) && placed;
  }
  return any && placed;
}

namespace {

// A real folder (no link) of this user that no one else may enter.
bool only_its_user_reaches(const QString& folder) {
  const QFileInfo info(folder);
  // isDir() follows links, so a link to a folder would pass without the isSymLink() test.
  if (info.isSymLink() || !info.isDir()) return false;
#ifndef _WIN32
  if (info.ownerId() != ::getuid()) return false;
  constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther;
  // One group or other bit is enough to refuse: mode 0700 passes, 0750 does not.
  if (info.permissions() & others) return false;
#endif
  return true;
}

}  // namespace

// Makes one temporary folder per run and returns it on each later call. The lock covers both the
// check and the creation, so two threads cannot each make one. The folder is removed with its
// contents when the static is destroyed at exit.
QString papers_folder() {
  static std::mutex mutex;
  static std::unique_ptr<QTemporaryDir> made;
  const std::lock_guard<std::mutex> lock(mutex);
  if (made) {
    const QString path = made->path();
    // Checked again on every call, because the folder can vanish or change during a long run.
    if (only_its_user_reaches(path)) return path;
    // Whatever stands there now is not ours to remove.
    made->setAutoRemove(false);
    made.reset();
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test. If nothing
    // stands at the path, control goes on and a new folder is made.
    if (info.exists() || info.isSymLink()) throw UserError(QStringLiteral("مجلد المعاينة غير آمن: ") + path);
  }
  auto fresh = std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("tarnu-papers-XXXXXX")));
  // Checked before it is stored in made, so a failed attempt leaves made empty and the next call
  // tries again.
  if (!fresh->isValid() || !only_its_user_reaches(fresh->path()))
    throw UserError(QStringLiteral("تعذر إنشاء مجلد الطباعة"));
  made = std::move(fresh);
  return made->path();
}

// Characters other than letters, digits, "-" and "_" become "_", so "INV/12 a" is written as
// "INV_12_a.html" and no separator can lead out of the folder. Arabic letters count as letters and
// stay. The same stem replaces the earlier paper.
QString write_paper(const QString& stem, const QString& html) {
  QString safe;
  for (const QChar ch : stem)
    safe += (ch.isLetterOrNumber() || ch == QLatin1Char('-') || ch == QLatin1Char('_')) ? ch : QLatin1Char('_');
  if (safe.isEmpty()) safe = QStringLiteral("print");
  const QString folder = papers_folder();
  const QString path = QDir(folder).filePath(safe + QStringLiteral(".html"));
  // QSaveFile replaces the target only on commit(), so a failed write leaves an earlier paper of
  // that name whole.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit())
    throw UserError(QStringLiteral("تعذر كتابة ملف الطباعة"));
  // The result is ignored on purpose: a missing font does not fail the paper.
  place_document_font(folder);
  return path;
}

// unconfirmed is read as well as written, so the caller must keep it across retries of one save.
// An unknown outcome sets it, an unreachable device leaves it, and another error clears it. For
// example, an unknown outcome followed by a retry that finds the device away still gives the
// unconfirmed title; a retry that is answered with a refusal gives failed_key's text.
QString keyed_save_title(const Translator& translator, const std::exception& error, bool& unconfirmed,
                         const QString& failed_key) {
  if (dynamic_cast<const OutcomeUnknownError*>(&error))
    unconfirmed = true;
  else if (!dynamic_cast<const ServerUnavailableError*>(&error))
    unconfirmed = false;  // the main device answered: stored or not, it is known
  return translator.text(unconfirmed ? QStringLiteral("network.save_unconfirmed") : failed_key);
}

}  // namespace tarnu
