/*
 * Builds a caption over a value that starts at zero, and keeps the value's label in `value_label`
 * so the caller can change the figure later.
 */
#include "accounting_pos/ui/widgets/total_frame.h"

#include <QLabel>
#include <QVBoxLayout>

#include "accounting_pos/core/money.h"

namespace tarnu {

TotalFrame* make_total_frame(const QString& title, int decimals, QWidget* parent) {
  auto* frame = new TotalFrame(parent);
  frame->setObjectName(QStringLiteral("classicGroupFrame"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(2);
  // Made without a parent: adding a label to the layout makes it the frame's child, deleted with
  // it.
  auto* caption = new QLabel(title);
  caption->setObjectName(QStringLiteral("fieldLabel"));
  caption->setAlignment(Qt::AlignCenter);
  auto* value = new QLabel(money_text(0.0, decimals));
  value->setObjectName(QStringLiteral("summaryValueLabel"));
  value->setAlignment(Qt::AlignCenter);
  layout->addWidget(caption);
  layout->addWidget(value);
  frame->value_label = value;
  return frame;
}

}  // namespace tarnu
