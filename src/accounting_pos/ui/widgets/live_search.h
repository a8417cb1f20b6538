#pragma once

// A list that follows what is typed into a search field: asked once the
// typing pauses for longer than a scanner's gap (a scanned code is never
// searched part by part), one request a change of the text, on the link's
// workers when the database is the main device's. The window goes on
// taking keys meanwhile: an answer for a text the field no longer holds is
// dropped, never waited for, and the next pause asks for the text then.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

#include "accounting_pos/ui/widgets/scan_asks.h"

class QLineEdit;

namespace tarnu {

class LiveSearch : public QObject {
 public:
  using Read = std::function<Records()>;
  // `make_read`: the read of one text's list, made on the window's thread;
  // `show`: puts the rows found in the list, on the window's thread.
  LiveSearch(QLineEdit* field, std::function<Read(const QString& term)> make_read,
             std::function<void(const QString& term, const Records& rows)> show, std::function<bool()> ahead,
             QObject* parent);

  // While it says so (scanned codes being added), the search waits.
  std::function<bool()> hold_off;
  // What a failed read is told as; by default it is logged.
  std::function<void(const std::exception& error)> failed;

  // Asks for the field's text now, without waiting for its answer.
  void refresh();
  // The list for the field's text, waited for unless it is shown already;
  // throws what failed when it could not be read.
  void catch_up();
  // The text whose list is shown, if any.
  std::optional<QString> shown() const { return shown_; }

 private:
  void changed();
  void ask(const QString& term);
  void take_answer();

  QPointer<QLineEdit> field_;
  std::function<Read(const QString&)> make_read_;
  std::function<void(const QString&, const Records&)> show_;
  QTimer timer_;
  ScanAsks* asks_;
  ScanAsks::AskPtr latest_;
  QString latest_term_;
  std::optional<QString> shown_;
};

}  // namespace tarnu
