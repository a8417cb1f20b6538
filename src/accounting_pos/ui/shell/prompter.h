#pragma once

// What the back-office screens ask or tell the user, and what they hand to
// the desktop (files to choose, addresses to open). Screens call prompter();
// the default shows Qt's standard dialogs, tests put a scripted double in its
// place with ScopedPrompter so that no modal box ever blocks them.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <exception>
#include <memory>
#include <optional>

class QWidget;
class QDialog;
class QDialogButtonBox;
class QInputDialog;
class QMessageBox;
class QPrintDialog;

namespace tarnu {

class Prompter {
 public:
  virtual ~Prompter() = default;

  virtual void information(QWidget* parent, const QString& title, const QString& text);
  virtual void warning(QWidget* parent, const QString& title, const QString& text);
  virtual void critical(QWidget* parent, const QString& title, const QString& text);
  // Yes / No question; true for Yes. The default button is No unless
  // default_yes is set, so a stray Enter never confirms a destructive step.
  virtual bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes = false);
  // One line of text (hidden while typed when password is set); nothing when cancelled.
  virtual std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial = QString(), bool password = false);
  // One entry of a list; nothing when cancelled.
  virtual std::optional<QString> choose_item(QWidget* parent, const QString& title, const QString& label,
                                             const QStringList& items, int current = 0);
  // A file to read or to write; nothing when cancelled.
  virtual std::optional<QString> open_file_name(QWidget* parent, const QString& title, const QString& directory,
                                                const QString& filter);
  virtual std::optional<QString> save_file_name(QWidget* parent, const QString& title, const QString& path,
                                                const QString& filter);
  // A folder; nothing when cancelled.
  virtual std::optional<QString> existing_directory(QWidget* parent, const QString& title, const QString& directory);
  // Runs a modal dialog and returns its result code (QDialog::Accepted or Rejected).
  virtual int exec_dialog(QDialog& dialog);
  // Hands an address (a file URL from QUrl::fromLocalFile, a web page) to the desktop.
  virtual bool open_url(const QUrl& url);
};

// The prompter in use; the standard one unless a test replaced it.
Prompter& prompter();

// The box choose_item shows, wide enough for its title in the window's frame
// and for each button's text whole in either language.
std::unique_ptr<QInputDialog> item_choice_dialog(QWidget* parent, const QString& title, const QString& label,
                                                 const QStringList& items, int current = 0);

class Translator;

// Makes `language` the one the program's boxes and Qt's own dialogs speak
// from here on, without a restart: Qt's catalogue (see apply_qt_catalogue)
// and the application's layout direction, which every new window takes.
void apply_interface_language(const QString& language);

// Gives a box's standard buttons (Yes, No, OK, Cancel, Save, Close) their
// texts from the translation table, so they speak the program's language
// whatever catalogue Qt has loaded, also after a switch of language without
// a restart. Every box the program shows names its buttons through these:
// a message box, a row of standard buttons, an input box (OK and Cancel).
// A message box and an input box are also laid out in the translator's
// direction: a box is a window of its own and otherwise takes the
// application's direction, whatever language its texts are in.
void name_standard_buttons(QMessageBox& box, const Translator& translator);
void name_standard_buttons(QDialogButtonBox& buttons, const Translator& translator);
void name_standard_buttons(QInputDialog& dialog, const Translator& translator);

// The title of the box that says why a keyed save (a document saved under
// its form's key) did not end: "Save Not Confirmed Yet" while nobody knows
// whether the document was stored, by this try or by an earlier one under
// the same key that was never answered; else the text of `failed_key`.
// `unconfirmed` follows the outcome: the form keeps its key either way.
QString keyed_save_title(const Translator& translator, const std::exception& error, bool& unconfirmed,
                         const QString& failed_key);

// Hands a file the program has written (a printout, a report page) to the
// desktop. When no program takes it, a warning under `title` tells where the
// file was written and that no program could open it. True when opened.
bool open_written_file(QWidget* parent, const QString& title, const QString& path, const Translator& translator);

// Every box that asks where to write a file the user keeps (an export in
// CSV, PDF or XLSX, a saved log) goes through here: it proposes `file_name`
// in export_folder(), never the program's working folder, and remembers the
// folder of the path chosen. Nothing when cancelled.
std::optional<QString> ask_export_path(QWidget* parent, const QString& title, const QString& file_name,
                                       const QString& filter);
// The folder the user last saved to on this device while it is there, else
// the user's documents folder (the home folder when there is none).
QString export_folder();
// A print dialog's "print to file" proposes `file_name` in export_folder()
// too (Qt's own proposes the working or the home folder), and the folder of
// a file printed to is remembered. Called on every print dialog made.
void propose_print_file(QPrintDialog& dialog, const QString& file_name);

// The application font's files, one a weight, as they lie in fonts/ beside
// the program and beside a written document.
struct DocumentFontFile {
  int weight;
  const char* file;
};
inline constexpr DocumentFontFile kDocumentFontFiles[] = {
    {400, "Cairo.ttf"}, {600, "Cairo-SemiBold.ttf"}, {700, "Cairo-Bold.ttf"}, {800, "Cairo-ExtraBold.ttf"}};

// The @font-face rules of a browser document for the application font
// shipped beside it: one a weight whose file the program has, naming that
// file in the same folder; nothing when it has none, so the fallback fonts
// apply. Placed before the document's own style sheet, so that a web font,
// when it loads, still takes precedence.
QString document_font_faces();
// Copies the application font's files the program has into `folder`, each
// unless the same file is there already; false when there is no font to ship
// or a copy failed (the documents then fall back to the installed fonts).
bool place_document_font(const QString& folder);

// The folder this run's papers (printouts and previews for the browser) are
// written to: a new temporary folder with a name no one can foresee, made
// for this run and readable by its user only (0700), removed when the
// program ends; made anew when it has gone. Never one found under a fixed
// name. Throws UserError when none can be made, or when the one made has
// been replaced (by a link, or opened to others).
QString papers_folder();
// Writes `html` as UTF-8 into papers_folder() as "<stem>.html", with the
// application font beside it, and returns the path. The stem keeps only
// letters, digits, '-' and '_', so a typed number never leaves the folder.
// Throws UserError when it cannot be written.
QString write_paper(const QString& stem, const QString& html);

// Puts a prompter in place for the life of this object; the earlier one
// comes back afterwards. Used by tests on the GUI thread.
class ScopedPrompter {
 public:
  explicit ScopedPrompter(std::shared_ptr<Prompter> replacement);
  ~ScopedPrompter();
  ScopedPrompter(const ScopedPrompter&) = delete;
  ScopedPrompter& operator=(const ScopedPrompter&) = delete;

 private:
  std::shared_ptr<Prompter> previous_;
};

}  // namespace tarnu
