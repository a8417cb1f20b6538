#include "accounting_pos/ui/widgets/scanned_cells.h"

#include <QAbstractItemDelegate>
#include <QChildEvent>
#include <QTableWidget>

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
  if (!item || !columns_.contains(item->column())) return std::nullopt;
  const std::optional<QString> scanned = pace_->scanned();
  if (scanned && item->text().contains(*scanned)) return scanned;
  return std::nullopt;
}

bool ScannedCells::eventFilter(QObject* watched, QEvent* event) {
  // The editor is made on the viewport before the key that opened it is handed on.
  if (event->type() == QEvent::ChildAdded) {
    QObject* child = static_cast<QChildEvent*>(event)->child();
    if (child && child->isWidgetType()) pace_->watch(child);
  }
  return QObject::eventFilter(watched, event);
}

void ScannedCells::committed(QWidget* editor) {
  QTableWidgetItem* item = editor ? table_->itemAt(editor->geometry().center()) : nullptr;
  if (!item || !columns_.contains(item->column()) || !role_) return;
  const bool from_scanner = scanned_into(item).has_value();
  if (item->data(*role_).toBool() != from_scanner) item->setData(*role_, from_scanner);
}

}  // namespace tarnu
