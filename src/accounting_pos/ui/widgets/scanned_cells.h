#pragma once

// Tells the commits of a lines table's figure cells that a scanner typed (a
// burst of keys ending in Enter into the cell's editor) from a hand's, so
// that a code is never read as a figure however short it is. Only the
// editors are watched: an Enter the editor passes on to the table would
// otherwise read as a second Enter. Every commit after Enter is read, one
// that leaves the text as it was too (a scan typed over by hand with the
// same digits); one on leaving the cell follows no Enter, so no scan.

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTableWidget;
class QTableWidgetItem;

namespace tarnu {

class ScanPace;

class ScannedCells : public QObject {
 public:
  // Watches the editors `table` opens on `columns`. With `role`, each commit
  // marks its cell with whether a scanner typed it (told as a change of the
  // cell, so that what is shown from it follows). Made once the table has
  // its delegate.
  ScannedCells(QTableWidget* table, QList<int> columns, std::optional<int> role = std::nullopt);

  // While the table writes an editor's text into `item` (its itemChanged):
  // the code a scanner typed, when the text holds it; none for a hand's.
  std::optional<QString> scanned_into(const QTableWidgetItem* item) const;

  // What the hand typed into a cell before `code` was scanned into it: its
  // text without the code (empty when the scan replaced the whole text).
  static QString typed_before(const QString& text, const QString& code);

  // From here on a scanner's code typed into a watched cell's editor is
  // handed to `take` as its Enter comes (where codes go: the window's scan
  // queue, which adds its line from the loop), the editor closed at once,
  // and the cell keeps what the hand typed into it before the scan, read by
  // the cell's rules as any figure entered, or, with nothing typed, what it
  // held when its editor opened.
  using TakeScan = std::function<void(const QString& code)>;
  void take_scans(TakeScan take) { take_ = std::move(take); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void committed(QWidget* editor);
  bool take_scan(QWidget* editor);

  QTableWidget* table_;
  QList<int> columns_;
  std::optional<int> role_;
  ScanPace* pace_;
  TakeScan take_;
  bool entered_ = false;            // the editor's last key was Enter
  bool in_front_ = false;           // this filter goes before the editor's others
  QHash<int, QStringList> held_;    // each watched column's texts when the editor opened
};

}  // namespace tarnu
