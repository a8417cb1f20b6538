#pragma once

// A Prompter for widget tests: records every box and answers from queues the
// test fills beforehand. An empty queue answers No / Cancel, so an unexpected
// question never confirms anything.

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QList>
#include <QUrl>
#include <deque>
#include <functional>
#include <memory>

#include "accounting_pos/ui/shell/prompter.h"
#include "support/test_support.h"

namespace tarnu::testing {

struct PromptRecord {
  QString kind;  // "information", "warning", "critical", "question", "text", "item", "open", "save", "dir", "url"
  QString title;
  QString text;
  // A question's default: what Enter on its box would answer.
  bool default_yes = false;
  // A file or folder box's proposal: where it opens.
  QString path;
};

class ScriptedPrompter : public Prompter {
 public:
  QList<PromptRecord> seen;
  std::deque<bool> answers;                        // question
  std::deque<std::optional<QString>> texts;        // text_input, choose_item, file and folder choices
  QList<QUrl> opened_urls;
  // Runs a dialog instead of exec(): by default it is rejected at once.
  std::function<int(QDialog&)> on_dialog;

  void information(QWidget* parent, const QString& title, const QString& text) override {
    add("information", title, text, parent);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    add("warning", title, text, parent);
  }
  void critical(QWidget* parent, const QString& title, const QString& text) override {
    add("critical", title, text, parent);
  }
  bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override {
    add("question", title, text, parent);
    seen.last().default_yes = default_yes;
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label, const QString&,
                                    bool) override {
    add("text", title, label, parent);
    return next_text();
  }
  std::optional<QString> choose_item(QWidget* parent, const QString& title, const QString& label,
                                     const QStringList& items, int) override {
    add("item", title, label, parent);
    for (const QString& item : items) note_box(parent, QStringLiteral("item"), title, item);
    return next_text();
  }
  std::optional<QString> open_file_name(QWidget*, const QString& title, const QString& directory,
                                        const QString&) override {
    add("open", title, QString());
    seen.last().path = directory;
    return next_text();
  }
  std::optional<QString> save_file_name(QWidget*, const QString& title, const QString& path, const QString&) override {
    add("save", title, QString());
    seen.last().path = path;
    return next_text();
  }
  std::optional<QString> existing_directory(QWidget*, const QString& title, const QString& directory) override {
    add("dir", title, QString());
    seen.last().path = directory;
    return next_text();
  }
  int exec_dialog(QDialog& dialog) override { return on_dialog ? on_dialog(dialog) : int(QDialog::Rejected); }
  bool open_url(const QUrl& url) override {
    add("url", QString(), url.toString());
    opened_urls.append(url);
    return true;
  }

  // The last record of a kind, or an empty one.
  PromptRecord last(const QString& kind) const {
    for (auto it = seen.crbegin(); it != seen.crend(); ++it)
      if (it->kind == kind) return *it;
    return {};
  }
  int count(const QString& kind) const {
    int n = 0;
    for (const auto& r : seen) n += r.kind == kind ? 1 : 0;
    return n;
  }

 private:
  // What a box shows is read as the user would read it (see shown_text_check.h).
  void add(const char* kind, const QString& title, const QString& text, QWidget* parent = nullptr) {
    seen.append({QString::fromLatin1(kind), title, text});
    note_box(parent, QString::fromLatin1(kind), title, text);
  }
  std::optional<QString> next_text() {
    if (texts.empty()) return std::nullopt;
    // Read as a text and a flag: copying the optional whole draws a false
    // "may be used uninitialized" from the optimiser.
    const bool given = texts.front().has_value();
    const QString value = texts.front().value_or(QString());
    texts.pop_front();
    if (!given) return std::nullopt;
    return value;
  }
};

// The next message box that shows, as the user meets it: which button is
// its default, and what Enter on it answers. Armed before the step that
// shows the box; it waits for the box, then reads it and presses Enter.
struct EnterOnNextBox {
  bool shown = false;
  QString title, text;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};
inline std::shared_ptr<EnterOnNextBox> press_enter_on_next_box() {
  auto seen = std::make_shared<EnterOnNextBox>();
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [seen, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    seen->shown = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    if (QAbstractButton* button = box->defaultButton()) seen->default_button = box->standardButton(button);
    QTest::keyClick(box, Qt::Key_Return);
  });
  timer->start();
  return seen;
}

// A ScriptedPrompter whose questions are the real boxes.
class BoxAskingPrompter : public ScriptedPrompter {
 public:
  bool question(QWidget* parent, const QString& title, const QString& text, bool default_yes) override {
    ScriptedPrompter::question(parent, title, text, default_yes);
    return Prompter::question(parent, title, text, default_yes);
  }
};

}  // namespace tarnu::testing
