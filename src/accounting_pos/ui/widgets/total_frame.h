#pragma once

#include <QFrame>

class QLabel;

namespace tarnu {

// A total under a list: a caption over a centred value, in a classic frame.
class TotalFrame : public QFrame {
 public:
  using QFrame::QFrame;
  QLabel* value_label = nullptr;
};

// A total frame showing zero in the currency's decimals until the page sets its value.
TotalFrame* make_total_frame(const QString& title, int decimals, QWidget* parent = nullptr);

}  // namespace tarnu
