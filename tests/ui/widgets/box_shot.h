#pragma once

// With TARNU_SCREENSHOT_DIR set, saves <name>.png there: `window` with a
// message box of `title` and `text` over its middle, as the user sees it,
// in the direction of `language`.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

namespace tarnu::testing {

inline void save_box_shot(QWidget& window, QMessageBox::Icon icon, const QString& title, const QString& text,
                          const QString& language, const QString& name) {
  const QString folder = qEnvironmentVariable("TARNU_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QMessageBox box(icon, title, text, QMessageBox::Ok, &window);
  box.setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
  box.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QPixmap canvas = window.grab();
  const QPixmap shown = box.grab();
  {
    // The box's title bar, which a grab leaves out, drawn above it.
    QPainter painter(&canvas);
    painter.fillRect(canvas.rect(), QColor(0, 0, 0, 60));
    const QRect at((canvas.width() - shown.width()) / 2, (canvas.height() - shown.height()) / 2, shown.width(),
                   shown.height());
    const QRect bar(at.left(), at.top() - 28, at.width(), 28);
    painter.fillRect(bar, QColor(0xe8, 0xe8, 0xe8));
    painter.setPen(Qt::black);
    painter.setLayoutDirection(box.layoutDirection());
    painter.drawText(bar.adjusted(8, 0, -8, 0),
                     Qt::AlignVCenter | (box.layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft),
                     title);
    painter.drawPixmap(at.topLeft(), shown);
  }
  box.hide();
  canvas.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace tarnu::testing
