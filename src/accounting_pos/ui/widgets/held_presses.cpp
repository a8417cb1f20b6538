/*
 * Turns on the holding of input and gives it a check that maps a press on a native window to the
 * widget under it, refusing the press when that widget is disabled.
 */
#include "accounting_pos/ui/widgets/held_presses.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "accounting_pos/ui/widgets/input_hold.h"

namespace tarnu {

void aim_held_presses_at_widgets() {
  install_input_hold();
  set_press_target_check([](QObject* receiver, const QEvent& press) {
    auto* window = qobject_cast<QWindow*>(receiver);
    if (!window) return true;
    QWidget* top = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->windowHandle() == window) top = widget;
    if (!top) return true;
    QPoint at;
    if (press.type() == QEvent::ContextMenu) {
      at = static_cast<const QContextMenuEvent&>(press).pos();
    } else {
      at = static_cast<const QSinglePointEvent&>(press).position().toPoint();
    }
    QWidget* under = top->childAt(at);
    // Where no child lies under the point, the top-level widget itself decides.
    return (under ? under : top)->isEnabled();
  });
}

}  // namespace tarnu
