#include "accounting_pos/ui/widgets/scan_queue.h"

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTimer>
#include <QWidget>

#include <utility>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/widgets/input_hold.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance = get_logger(QStringLiteral("accounting_pos.ui.widgets.scan_queue"));
  return instance;
}

QString trimmed_text(const QVariant& value) { return value.isNull() ? QString() : value.toString().trimmed(); }

}  // namespace

ScanQueue::ScanQueue(QLineEdit* field, ScanAsks::MakeRead make_read, std::function<bool()> ahead, QObject* parent)
    : QObject(parent), field_(field), asks_(new ScanAsks(std::move(make_read), std::move(ahead), this)) {
  asks_->on_answered = [this] { run([this] { add(false); }); };
}

void ScanQueue::run(const std::function<void()>& work) {
  if (guard) {
    guard(work);
    return;
  }
  try {
    work();
  } catch (const std::exception& error) {
    logger().exception(QStringLiteral("Scanned codes"), error);
  }
}

void ScanQueue::entered(const QString& code, double made_at) {
  if (field_) {
    // The next code's keys begin in an empty field.
    const QSignalBlocker blocker(field_.data());
    field_->clear();
  }
  queue(code, made_at, false);
}

void ScanQueue::taken(const QString& code, double made_at) { queue(code, made_at, true); }

void ScanQueue::queue(const QString& code, double made_at, bool later) {
  queued_.append(Scan{code, made_at, nullptr});
  if (later || handing_on_input_made_at()) {
    // Made while the window waited: the codes handed on with it are asked
    // about together, once they are all in.
    if (due_) return;
    due_ = true;
    QTimer::singleShot(0, this, [this] {
      due_ = false;
      run([this] { add(false); });
    });
    return;
  }
  add(false);
}

void ScanQueue::ask(bool all) {
  for (Scan& scan : queued_)
    if (!scan.ask) scan.ask = asks_->add(scan.code);
  asks_->send(all);
}

void ScanQueue::add(bool wait) {
  // Asked about at once, even while an add under way takes them next.
  ask(wait);
  if (adding_) return;
  adding_ = true;
  const auto done = qScopeGuard([this] {
    adding_ = false;
    if (settled) settled();
  });
  // Lines arriving while the user types on: the keys of the next code stay
  // in the field, and the keyboard where the user has it.
  const QString typed_after = field_ ? field_->text() : QString();
  const QPointer<QWidget> focus = QApplication::focusWidget();
  bool added = false;
  while (!queued_.isEmpty()) {
    if (!queued_.front().ask) ask(wait);  // queued while a line was added
    if (!queued_.front().ask->answered()) {
      if (!wait) break;
      try {
        asks_->wait(queued_.front().ask);
      } catch (const std::exception&) {
        // Its rows say what failed, below.
      }
    }
    const Scan scan = queued_.takeFirst();
    try {
      Records found;
      try {
        found = scan.ask->rows();
      } catch (const ServerUnavailableError&) {
        throw;
      } catch (const std::exception&) {
        // The code is then looked up on its own.
      }
      if (add_one) add_one(scan, found);
      added = true;
    } catch (...) {
      QList<Scan> gone{scan};
      gone += std::exchange(queued_, {});
      // Nothing of them is left to a later Enter; the log keeps them.
      QStringList codes;
      for (const Scan& each : gone) codes << each.code;
      logger().warning(QStringLiteral("Scanned codes not added: ") + codes.join(QStringLiteral(", ")));
      if (lost) lost(gone);
      throw;
    }
  }
  if (!added) return;
  const std::optional<QString> left = std::exchange(left_, std::nullopt);
  if (field_ && left && (typed_after.isEmpty() || !field_->hasFocus())) {
    field_->setText(*left);
    field_->selectAll();
  } else if (field_ && !typed_after.isEmpty()) {
    const QSignalBlocker blocker(field_.data());
    field_->setText(typed_after);
    if (typed_back) typed_back();
  }
  if ((keep_keyboard || !typed_after.isEmpty()) && !wait && focus && focus != QApplication::focusWidget())
    focus->setFocus(Qt::OtherFocusReason);
}

std::optional<Record> row_of_code(const Records& found, const QString& code) {
  for (const Record& row : found)
    if (trimmed_text(row.value(QStringLiteral("code"))) == code ||
        trimmed_text(row.value(QStringLiteral("barcode"))) == code)
      return row;
  return std::nullopt;
}

std::optional<double> stock_in(const Record& product, qint64 warehouse_id) {
  for (const QVariant& stock : product.value(QStringLiteral("stocks")).toList()) {
    const QVariantMap row = stock.toMap();
    if (to_int(row.value(QStringLiteral("warehouse_id"))) == warehouse_id)
      return to_double(row.value(QStringLiteral("current_balance")));
  }
  return std::nullopt;
}

}  // namespace tarnu
