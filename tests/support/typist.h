#pragma once

// Keys typed into a widget as the window system queues them: posted from a
// thread of their own, each stamped when it is made, so they keep coming
// while the window's thread waits for an answer. Each text's characters go
// `gap_ms` apart; with `enter`, each text ends in Enter, the next at once.

#include <QCoreApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnu::testing {

class Typist {
 public:
  Typist(QWidget* target, QStringList texts, int gap_ms, int start_ms = 50, bool enter = true)
      : keyboard_(QInputDevice::primaryKeyboard()),  // made here, where the application lives
        thread_([this, target, texts = std::move(texts), gap_ms, start_ms, enter] {
          std::this_thread::sleep_for(std::chrono::milliseconds(start_ms));
          auto due = std::chrono::steady_clock::now();
          const auto type = [&](int key, const QString& text) {
            std::this_thread::sleep_until(due);
            due += std::chrono::milliseconds(gap_ms);
            const auto made = static_cast<quint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count());
            for (const QEvent::Type kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
              auto* event = new QKeyEvent(kind, key, Qt::NoModifier, text);
              event->setTimestamp(made);
              QCoreApplication::postEvent(target, event);
            }
          };
          for (const QString& text : texts) {
            for (const QChar c : text) type(c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
            if (enter) type(Qt::Key_Return, QStringLiteral("\r"));
          }
          done_ = true;
        }) {}
  ~Typist() { thread_.join(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  bool done() const { return done_; }

 private:
  std::atomic<bool> done_{false};
  const QInputDevice* keyboard_;
  std::thread thread_;
};

}  // namespace tarnu::testing
