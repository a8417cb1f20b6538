#pragma once

// A window's own sign that it waits on the main device: shown while a wait
// on it outlasts the moment (link_wait.h), hidden when the last one ends.
// Object name linkWaitSign.

#include <QLabel>

#include "accounting_pos/database/link_wait.h"

namespace tarnu {

class LinkWaitSign : public QLabel {
 public:
  explicit LinkWaitSign(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
    setObjectName(QStringLiteral("linkWaitSign"));
    setStyleSheet(QStringLiteral("QLabel#linkWaitSign { color: #8a5a00; font-weight: bold; }"));
    setAlignment(Qt::AlignCenter);
    setVisible(link_wait_shown());
    watch_ = watch_link_wait([this](bool waiting) { setVisible(waiting); });
  }
  ~LinkWaitSign() override { unwatch_link_wait(watch_); }
  LinkWaitSign(const LinkWaitSign&) = delete;
  LinkWaitSign& operator=(const LinkWaitSign&) = delete;

 private:
  int watch_ = 0;
};

}  // namespace tarnu
