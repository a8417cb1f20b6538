/*
 * Creates widgets for the given parent to delete; without one, the caller owns them until a layout
 * or parent takes them.
 */
#include "accounting_pos/ui/widgets/classic_frames.h"

namespace tarnu {

QLabel* page_title(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setObjectName(QStringLiteral("pageTitleClassic"));
  return title;
}

QFrame* group_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QStringLiteral("classicGroupFrame"));
  return frame;
}

}  // namespace tarnu
