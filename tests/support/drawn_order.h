#pragma once

// Where the characters of a text are drawn, as a label lays it out on one
// line in the interface's direction: a sentence whose name is in the other
// script can draw its colon or its figure on the wrong side of that name.

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace tarnu::testing {

// Whether `text`, laid out in `direction`, draws its character at `index`
// beyond every character of `part` (found in it), in the reading direction:
// right of them left to right, left of them right to left.
inline bool drawn_after(const QString& text, const QString& part, int index, Qt::LayoutDirection direction) {
  const int from = text.indexOf(part);
  if (from < 0 || index < 0 || index >= text.size()) return false;
  QTextLayout layout(text, QFont());
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  line.setLineWidth(1e6);
  layout.endLayout();
  const auto middle = [&line](int i) {
    return (line.cursorToX(i, QTextLine::Leading) + line.cursorToX(i, QTextLine::Trailing)) / 2;
  };
  const qreal at = middle(index);
  for (int i = from; i < from + part.size(); ++i) {
    if (text.at(i).category() == QChar::Other_Format || text.at(i).isSpace()) continue;
    if (direction == Qt::LeftToRight ? middle(i) >= at : middle(i) <= at) return false;
  }
  return true;
}

}  // namespace tarnu::testing
