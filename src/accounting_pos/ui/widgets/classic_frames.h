#pragma once

// The two shapes every back-office page is built of: the page's bold title
// and the framed group its fields and tables sit in (the style sheet draws
// both by object name).

#include <QFrame>
#include <QLabel>
#include <QString>

namespace tarnu {

QLabel* page_title(const QString& text, QWidget* parent = nullptr);
QFrame* group_frame(QWidget* parent = nullptr);

}  // namespace tarnu
