#pragma once

// Linked into every test program with the shared-state guard: while a test
// shows English, every text the program puts before the user (a window's
// and a box's title and text, a label, a button, a group's title, a field, a
// drop-down item, a tab, a table's headers and cells, a list, a paper) that
// carries an Arabic letter fails the test, naming where it stood, unless it
// is the shop's own data (a text stored in the test's database, not one the
// program wrote there itself) or one of the few texts fixed in Arabic in
// both languages (kept below with their reasons).
//
// A test shows English once it has made an English translator; a window
// laid out right to left is an Arabic one and is left alone, so that a test
// of both languages checks only its English screens.
//
// Windows are read when they are shown, hidden or closed, after each click
// and each non-typing key given to them (once the next event arrives), when
// a box is asked of the test's prompter, and at the end of the test.

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarnu::testing {

// One text as the user reads it, and where it stood.
struct ShownText {
  QString where;
  QString text;
  const QWidget* widget = nullptr;  // the widget that shows it, if any
};

// The texts a window or a widget tree shows, one a line.
QList<ShownText> texts_shown_by(QWidget& root);
// The texts of an HTML paper, one a line.
QList<ShownText> texts_of_paper(const QString& paper, const QString& html);

// Why an English reader should not meet `text`: empty when it carries no
// Arabic letter, is allowed, or is (in its Arabic parts) the shop's stored data.
QString arabic_fault(const QString& text);

// Fails the running test for each text of `root` with a fault (when the test
// shows English and `root` is not laid out right to left).
void check_window(QWidget& root);
// The same for one text a box or a paper showed.
void check_text(const QString& where, const QString& text);

// A text fixed in Arabic in both languages (see shown_text_check.cpp for
// each one's reason), and a source file of a screen written wholly in them
// (a path under src/, "accounting_pos/ui/..."): the code-reading check
// shares them.
bool is_fixed_arabic_text(const QString& text);
// Whether `text` reads as a sentence (a message, a prompt, a note) rather
// than a label: such a text follows the interface language, and the list
// of fixed texts does not let it through.
bool reads_as_sentence(const QString& text);
// The texts of that list that read as sentences: none should.
QStringList fixed_texts_read_as_sentences();
// True once the running test has made an English translator.
bool test_shows_english();

class ShownTextCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override;
  void OnTestEnd(const ::testing::TestInfo& test) override;
};

}  // namespace tarnu::testing
