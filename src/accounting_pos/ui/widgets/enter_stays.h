#pragma once

// What Enter does in the program's windows, for every window at once.
//
// A line edit emits its return signal and passes the same Enter on to its
// window, where a dialog presses its default button. Qt makes every push
// button of a dialog auto-default: the first one in the tab order becomes
// the default when the dialog shows, and the last one focused (a click
// focuses it) stays the default, so Enter typed into any field pressed a
// Delete, a Transfer or a Close. The policy:
// - no push button of the program's dialogs is auto-default; a dialog that
//   wants Enter to press a button names it (setDefault, or a standard
//   button box's accept button);
// - a line edit that acts on Enter (its return signal is connected) keeps
//   it: neither its window's own Enter handling nor a default button sees it
//   again, after whatever box its handler opened was answered; a held-down
//   Enter acts once, on its first press;
// - Enter on a focused push button that Qt had made auto-default presses
//   that button, as before; one the dialog made otherwise is left to the
//   dialog;
// - a form whose purpose is one action names that button its default once
//   the form is complete (enter_presses_when_filled), so that Enter in any
//   of its fields does it once, and nothing before.
// The standard dialogs of Qt (message boxes, input and file dialogs) keep
// Qt's own handling.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaMethod>
#include <QObject>
#include <QPushButton>
#include <algorithm>
#include <utility>

namespace tarnu {

// Each rule of the policy; the program keeps them all. A test turns one off
// to show that its own checks notice the rule missing.
struct EnterRules {
  bool every_window = true;         // windows that are not dialogs follow it too
  bool no_default_on_focus = true;  // a button focused after its dialog showed stays no default
};

class EnterPolicy : public QObject {
 public:
  using Rules = EnterRules;

  explicit EnterPolicy(QObject* parent, Rules rules = Rules()) : QObject(parent), rules_(rules) {}

  // A dialog of the program: QDialog itself or a class of the program
  // derived from it, not one of Qt's standard dialogs.
  static bool is_program_dialog(const QWidget* window) {
    if (!qobject_cast<const QDialog*>(window)) return false;
    const QMetaObject* type = window->metaObject();
    while (type && QByteArray(type->className()).contains("::")) type = type->superClass();
    return type == &QDialog::staticMetaObject;
  }

  // A window whose Enter follows this policy: any but Qt's standard dialogs.
  bool is_program_window(const QWidget* window) const {
    if (!window) return false;
    if (!qobject_cast<const QDialog*>(window)) return rules_.every_window;
    return is_program_dialog(window);
  }

  // A line edit of its own (not the editor of a spin box or a drop-down)
  // whose return signal does something.
  static bool acts_on_enter(const QLineEdit* field) {
    const QWidget* owner = field->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner)) return false;
    static const QMetaMethod return_pressed = QMetaMethod::fromSignal(&QLineEdit::returnPressed);
    return (field->*(&Probe::isSignalConnected))(return_pressed);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && is_program_dialog(dialog)) {
          // Before the dialog picks the first auto-default button as its default.
          for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->window() == dialog) no_auto_default(button);
        }
        return false;
      case QEvent::FocusIn:
        // Before the button makes itself the dialog's lasting default.
        if (auto* button = qobject_cast<QPushButton*>(watched);
            button && rules_.no_default_on_focus && is_program_dialog(button->window()))
          no_auto_default(button);
        return false;
      case QEvent::KeyPress:
        return key_press(watched, static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  // Names the protected QObject::isSignalConnected for any object.
  struct Probe : QObject {
    using QObject::isSignalConnected;
  };

  // Marks the buttons that were auto-default: Enter on them when focused
  // still presses them.
  static constexpr const char* kPressedByEnter = "tarnuPressedByEnter";
  static void no_auto_default(QPushButton* button) {
    if (!button->autoDefault()) return;
    button->setAutoDefault(false);
    button->setProperty(kPressedByEnter, true);
  }

  bool key_press(QObject* watched, QKeyEvent* key) {
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (spending_.event == key) {
      // The field's own handling, its event filters included, then nothing more.
      if (watched == spending_.field) return false;
      key->accept();
      return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !is_program_window(widget->window())) return false;
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      if (!button->property(kPressedByEnter).toBool()) return false;
      if (!key->isAutoRepeat() && button->isEnabled()) button->click();
      key->accept();
      return true;
    }
    auto* field = qobject_cast<QLineEdit*>(widget);
    if (!field || !acts_on_enter(field)) return false;
    if (!key->isAutoRepeat()) {
      // Delivered again from here, so that the way back to the window is
      // known to be this press's; a field's box may run further presses.
      const Spending outer = std::exchange(spending_, Spending{field, key});
      QCoreApplication::sendEvent(field, key);
      spending_ = outer;
    }
    key->accept();
    return true;
  }

  struct Spending {
    QObject* field = nullptr;
    QKeyEvent* event = nullptr;
  };
  Spending spending_;
  Rules rules_;
};

// `action` is its dialog's default button while every one of `required`
// holds text, and no button is before: a stray Enter in a half-filled form
// neither acts nor counts as an attempt. A click works at any time.
inline void enter_presses_when_filled(QPushButton* action, const QList<QLineEdit*>& required) {
  const auto name_default = [action, required] {
    action->setDefault(
        std::all_of(required.begin(), required.end(), [](const QLineEdit* field) { return !field->text().isEmpty(); }));
  };
  for (QLineEdit* field : required) QObject::connect(field, &QLineEdit::textChanged, action, name_default);
  name_default();
}

// Puts the policy on the application (once per application object).
inline void install_enter_policy() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  const QString name = QStringLiteral("tarnuEnterPolicy");
  if (app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  auto* policy = new EnterPolicy(app);
  policy->setObjectName(name);
  app->installEventFilter(policy);
}

}  // namespace tarnu
