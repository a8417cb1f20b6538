#pragma once

// A notice that keeps to one line, so that it takes no more room than the
// slot it is given: the text is cut to the label's width with an ellipsis
// and the whole of it is the tooltip.

#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <QString>
#include <algorithm>

namespace tarnu {

class OneLineNotice : public QLabel {
 public:
  explicit OneLineNotice(QWidget* parent = nullptr) : QLabel(parent) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

  void set_notice(const QString& text) {
    full_ = text;
    setToolTip(text);
    fit();
  }
  const QString& notice() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    const int room = std::max(contentsRect().width() - 2 * margin() - 4, 0);
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, room));
  }

  QString full_;
};

}  // namespace tarnu
