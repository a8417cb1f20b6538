#include "accounting_pos/ui/widgets/background_work.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <thread>

namespace tarnu {

void run_while_waiting(QWidget* window, const QString& note, const std::function<void()>& work) {
  QPointer<QWidget> guarded_window(window);
  const bool was_enabled = window->isEnabled();
  window->setEnabled(false);

  auto* label = new QLabel(note, window);
  label->setObjectName(QStringLiteral("waitingNote"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  // Plain colours: the window around it is disabled, the note must not look so.
  label->setStyleSheet(QStringLiteral(
      "QLabel#waitingNote { background: #fffbeb; color: #78350f; border: 2px solid #f59e0b;"
      " border-radius: 10px; padding: 18px 28px; font-size: 16px; font-weight: bold; }"));
  const int width = std::min(window->width() - 40, std::max(360, label->sizeHint().width()));
  label->setFixedWidth(std::max(width, 200));
  label->adjustSize();
  label->move((window->width() - label->width()) / 2, (window->height() - label->height()) / 2);
  label->raise();
  label->hide();
  // Most work ends at once: the note shows only once the wait is felt.
  QTimer::singleShot(250, label, &QWidget::show);
  QApplication::setOverrideCursor(Qt::WaitCursor);

  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();

  QApplication::restoreOverrideCursor();
  if (guarded_window) {
    delete label;
    guarded_window->setEnabled(was_enabled);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace tarnu
