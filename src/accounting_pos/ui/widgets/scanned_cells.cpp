#include "accounting_pos/ui/widgets/scanned_cells.h"

#include <QAbstractItemDelegate>
#include <QChildEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include "accounting_pos/ui/widgets/scan_pace.h"

namespace tarnu {

ScannedCells::ScannedCells(QTableWidget* table, QList<int> columns, std::optional<int> role)
    : QObject(table), table_(table), columns_(std::move(columns)), role_(role), pace_(new ScanPace(nullptr, this)) {
  table->viewport()->installEventFilter(this);
  // After the table has written the editor's text into the cell.
  connect(table->itemDelegate(), &QAbstractItemDelegate::commitData, this,
          [this](QWidget* editor) { committed(editor); });
}

std::optional<QString> ScannedCells::scanned_into(const QTableWidgetItem* item) const {
  if (!item || !columns_.contains(item->column()) || !entered_) return std::nullopt;
  const std::optional<QString> scanned = pace_->scanned();
  if (scanned && item->text().contains(*scanned)) return scanned;
  return std::nullopt;
}

QString ScannedCells::typed_before(const QString& text, const QString& code) {
  QString typed = text;
  if (const qsizetype at = typed.lastIndexOf(code); at >= 0) typed.remove(at, code.size());
  return typed.trimmed().isEmpty() ? QString() : typed;
}

bool ScannedCells::eventFilter(QObject* watched, QEvent* event) {
  // The editor is made on the viewport before the key that opened it is handed on.
  if (watched == table_->viewport() && event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child && child->isWidgetType()) {
      // A new editor: nothing of an earlier cell's keys is read into it.
      pace_->reset();
      entered_ = false;
      in_front_ = false;
      held_.clear();
      for (const int column : columns_) {
        QStringList& texts = held_[column];
        for (int row = 0; row < table_->rowCount(); ++row) {
          const QTableWidgetItem* cell = table_->item(row, column);
          texts << (cell ? cell->text() : QString());
        }
      }
      child->installEventFilter(this);
    }
  } else if (watched != table_->viewport() && event->type() == QEvent::KeyPress) {
    if (!in_front_) {
      // Ahead of the delegate's filter from the next key on, so that a
      // scanner's Enter is taken here before it commits the editor later.
      watched->installEventFilter(this);
      in_front_ = true;
    }
    // Each key counted once, here: the pace watches nothing itself.
    static_cast<QObject*>(pace_)->eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    entered_ = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (entered_ && take_ && pace_->scanned()) return take_scan(static_cast<QWidget*>(watched));
  }
  return QObject::eventFilter(watched, event);
}

bool ScannedCells::take_scan(QWidget* editor) {
  auto* line = qobject_cast<QLineEdit*>(editor);
  QTableWidgetItem* item = table_->itemAt(editor->geometry().center());
  if (!line || !item || !columns_.contains(item->column())) return false;
  const QString code = *pace_->scanned();
  pace_->reset();
  entered_ = false;
  // What the hand typed before the scanner is the cell's figure, as if
  // entered; with nothing typed the cell keeps what it held. The editor is
  // closed now, not once the loop turns: the next code's keys, maybe handed
  // on at once after a wait, find the cell, never this editor.
  const QString typed = typed_before(line->text(), code);
  const QStringList& texts = held_.value(item->column());
  if (!typed.isEmpty()) line->setText(typed);
  else if (item->row() < texts.size()) line->setText(texts.at(item->row()));
  QAbstractItemDelegate* delegate = table_->itemDelegate();
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
  take_(code);
  return true;  // the Enter was the scanner's
}

void ScannedCells::committed(QWidget* editor) {
  QTableWidgetItem* item = editor ? table_->itemAt(editor->geometry().center()) : nullptr;
  if (!item || !columns_.contains(item->column())) return;
  const std::optional<QString> scanned = scanned_into(item);
  if (scanned && take_) {
    const QString code = *scanned;
    pace_->reset();
    entered_ = false;
    if (role_ && item->data(*role_).toBool()) item->setData(*role_, false);
    // What the hand typed before the scanner is the cell's figure, as if
    // entered; with nothing typed the cell keeps what it held.
    const QString typed = typed_before(item->text(), code);
    const QStringList& texts = held_.value(item->column());
    if (!typed.isEmpty()) item->setText(typed);
    else if (item->row() < texts.size()) item->setText(texts.at(item->row()));
    // Once the editor has closed: the code may add a line and move the keyboard.
    QTimer::singleShot(0, table_, [take = take_, code] { take(code); });
    return;
  }
  if (!role_) return;
  const bool from_scanner = scanned.has_value();
  if (item->data(*role_).toBool() != from_scanner) item->setData(*role_, from_scanner);
}

}  // namespace tarnu
