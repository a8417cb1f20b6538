#pragma once

// Keys typed into a widget as the window system queues them: posted from a
// thread of their own, each stamped when it is made, so they keep coming
// while the window's thread waits for an answer. Given a window of the
// window system (a widget's windowHandle()), each key goes to what has the
// keyboard when it is handled, as a real keyboard's or scanner's would. Each text's characters go
// `gap_ms` apart; with `enter`, each text ends in Enter, the next at once.
// `stall`, when given, adds its milliseconds before key `key` (from 0, the
// Enter counted) of text `text`, as a loaded machine holds a key back.

#include <QCoreApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tarnu::testing {

class Typist {
 public:
  using Stall = std::function<int(int text, int key)>;
  Typist(QObject* target, QStringList texts, int gap_ms, int start_ms = 50, bool enter = true, Stall stall = {})
      : keyboard_(QInputDevice::primaryKeyboard()),  // made here, where the application lives
        thread_([this, target, texts = std::move(texts), gap_ms, start_ms, enter, stall = std::move(stall)] {
          std::this_thread::sleep_for(std::chrono::milliseconds(start_ms));
          auto due = std::chrono::steady_clock::now();
          int text_at = 0, key_at = 0;
          const auto type = [&](int key, const QString& text) {
            if (stall) due += std::chrono::milliseconds(stall(text_at, key_at));
            ++key_at;
            std::this_thread::sleep_until(due);
            due += std::chrono::milliseconds(gap_ms);
            const auto made = static_cast<quint64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count());
            if (first_key_ms_ < 0) first_key_ms_ = static_cast<qint64>(made);
            last_key_ms_ = static_cast<qint64>(made);
            for (const QEvent::Type kind : {QEvent::KeyPress, QEvent::KeyRelease}) {
              auto* event = new QKeyEvent(kind, key, Qt::NoModifier, text);
              event->setTimestamp(made);
              QCoreApplication::postEvent(target, event);
            }
          };
          for (const QString& text : texts) {
            for (const QChar c : text) type(c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
            if (enter) type(Qt::Key_Return, QStringLiteral("\r"));
            ++text_at;
            key_at = 0;
          }
          done_ = true;
        }) {}
  ~Typist() { thread_.join(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  bool done() const { return done_; }
  // When the first and the last key were made, in steady-clock milliseconds
  // (-1 before one is).
  qint64 first_key_ms() const { return first_key_ms_; }
  qint64 last_key_ms() const { return last_key_ms_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<qint64> first_key_ms_{-1};
  std::atomic<qint64> last_key_ms_{-1};
  const QInputDevice* keyboard_;
  std::thread thread_;
};

}  // namespace tarnu::testing
