#include "accounting_pos/ui/widgets/live_search.h"

#include <QLineEdit>

#include <utility>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/ui/widgets/scan_pace.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance = get_logger(QStringLiteral("accounting_pos.ui.widgets.live_search"));
  return instance;
}

}  // namespace

LiveSearch::LiveSearch(QLineEdit* field, std::function<Read(const QString& term)> make_read,
                       std::function<void(const QString& term, const Records& rows)> show, std::function<bool()> ahead,
                       QObject* parent)
    : QObject(parent), field_(field), make_read_(std::move(make_read)), show_(std::move(show)) {
  asks_ = new ScanAsks([this](const QStringList& terms) { return make_read_(terms.value(0)); }, std::move(ahead), this);
  asks_->on_answered = [this] { take_answer(); };
  timer_.setSingleShot(true);
  // Longer than a scanner's gap between keys: no request inside a burst,
  // where the next keys would wait behind it.
  timer_.setInterval(static_cast<int>(2 * kScannerGapMs));
  connect(&timer_, &QTimer::timeout, this, [this] { changed(); });
  if (field) connect(field, &QLineEdit::textChanged, this, [this] { timer_.start(); });
}

void LiveSearch::changed() {
  if (!field_) return;
  if (hold_off && hold_off()) {
    timer_.start();
    return;
  }
  const QString term = field_->text();
  if (shown_ == term || (latest_ && latest_term_ == term && !latest_->answered())) return;
  ask(term);
}

void LiveSearch::refresh() {
  timer_.stop();
  shown_.reset();
  if (field_) ask(field_->text());
}

void LiveSearch::ask(const QString& term) {
  latest_term_ = term;
  latest_ = asks_->add(term);
  asks_->send(true);
  if (latest_->answered()) take_answer();  // answered in place
}

void LiveSearch::catch_up() {
  timer_.stop();
  if (!field_) return;
  const QString term = field_->text();
  if (shown_ == term) return;
  if (!latest_ || latest_term_ != term) ask(term);
  if (shown_ == term) return;
  // The wait turns the event loop, where this read's answer may come in:
  // it is this call's to show or to throw, not the loop's.
  const ScanAsks::AskPtr pending = std::exchange(latest_, nullptr);
  // A list that could not be read is no list to act on: the action that
  // caught up is told, and the next one asks again.
  asks_->wait(pending);
  const Records rows = pending->rows();
  if (!field_ || field_->text() != term) return;
  shown_ = term;
  show_(term, rows);
}

void LiveSearch::take_answer() {
  if (!latest_ || !latest_->answered() || !field_) return;
  const ScanAsks::AskPtr ask = std::exchange(latest_, nullptr);
  // Overtaken by the next keys: the next pause asks again.
  if (latest_term_ != field_->text()) return;
  try {
    const Records rows = ask->rows();
    shown_ = latest_term_;
    show_(latest_term_, rows);
  } catch (const std::exception& error) {
    if (failed) failed(error);
    else logger().exception(QStringLiteral("Live search"), error);
  }
}

}  // namespace tarnu
