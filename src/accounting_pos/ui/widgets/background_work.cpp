/*
 * Lays a note over the window, turns the given controls off and hands the work to wait_awake. A
 * local object's destructor then undoes all three changes, cursor included, whether the work
 * returns or throws.
 */
#include "accounting_pos/ui/widgets/background_work.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "accounting_pos/database/link_wait.h"

namespace tarnu {

void run_while_waiting(QWidget* window, const QString& note, const std::function<void()>& work,
                       QWidget* actions) {
  QPointer<QLabel> label = new QLabel(note, window);
  label->setObjectName(QStringLiteral("waitingNote"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral(
      "QLabel#waitingNote { background: #fffbeb; color: #78350f; border: 2px solid #f59e0b;"
      " border-radius: 10px; padding: 18px 28px; font-size: 16px; font-weight: bold; }"));
  // Leaves 20 pixels a side where it can, but never goes under 200: a window 300 wide gives 260,
  // one 220 wide gives 200.
  const int width = std::min(window->width() - 40, std::max(360, label->sizeHint().width()));
  label->setFixedWidth(std::max(width, 200));
  label->adjustSize();
  label->move((window->width() - label->width()) / 2, (window->height() - label->height()) / 2);
  label->raise();
  // The label is also the timer's context, so deleting it within the 250 ms cancels the pending
  // show.
  label->hide();
  // Most work ends at once: the note shows only once the wait is felt.
  QTimer::singleShot(250, label, &QWidget::show);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QPointer<QWidget> controls = actions;
  const bool controls_enabled = controls && controls->isEnabled();
  if (controls) controls->setEnabled(false);
  // Holds references to the guarded pointers, so a widget destroyed during the wait reads as null
  // here. Controls that were already off stay off.
  struct Restore {
    QPointer<QLabel>& label;
    QPointer<QWidget>& controls;
    bool controls_enabled;
    ~Restore() {
      QApplication::restoreOverrideCursor();
      delete label.data();
      if (controls) controls->setEnabled(controls_enabled);
    }
  } restore{label, controls, controls_enabled};
  // The window stays enabled: what the user types meanwhile is held and
  // reaches it afterwards.
  wait_awake(work, WaitFor::Other);
}

}  // namespace tarnu
