#pragma once

// The barcode label page: a label designed by hand in a form with a live
// preview, a print queue of designs with copies, and Code 128 set B labels
// laid out on A4 sheets, printed or shown in a print preview.

#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>
#include <memory>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPainter;
class QPrinter;
class QTableWidget;

namespace tarnu {

class ProductService;
using UserRecord = QVariantMap;

// One printed label: `barcode`, `name`, `price` (texts) and `width_mm`,
// `height_mm` (whole millimetres); one map per copy.
using BarcodeLabel = QVariantMap;

// Where one label goes: its page (from 0) and its rectangle in device pixels.
struct LabelPlacement {
  int page = 0;
  QRectF rect;
  bool operator==(const LabelPlacement&) const = default;
};

class BarcodeTransactionsPage : public QWidget {
  Q_OBJECT

 public:
  BarcodeTransactionsPage(std::shared_ptr<ProductService> product_service,
                          const UserRecord& user, QWidget* parent = nullptr);

  std::shared_ptr<ProductService> product_service;  // kept for the page's opener; not called
  UserRecord user;
  Translator translator;
  QLabel* preview = nullptr;
  QLineEdit* barcode_input = nullptr;
  QLineEdit* name_input = nullptr;
  QLineEdit* price_input = nullptr;
  FigureSpinBox* copies_input = nullptr;
  FigureSpinBox* label_width_input = nullptr;
  FigureSpinBox* label_height_input = nullptr;
  FigureSpinBox* columns_input = nullptr;
  QTableWidget* queue_table = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;

  // Queue.
  void _add_to_queue();
  void _selected_queue_changed();
  void _remove_selected();
  void _clear_form();
  // Throws a user error naming the first queue row with an unusable cell.
  QList<BarcodeLabel> _collect_labels();
  QList<BarcodeLabel> _current_form_labels();
  void _set_row(int row, const QVariantList& values);

  // Drawing.
  void _draw_label(QPainter& painter, const QRectF& rect, const BarcodeLabel& label);
  static void _draw_centered_text(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font);
  static int _label_font_size(const QRectF& rect, double ratio, int small, int large);
  void _update_preview();
  QPixmap _label_preview_pixmap(const QString& barcode, const QString& name, const QString& price);
  static QList<int> _code128b_values(const QString& value);
  static QPixmap _render_code128(const QString& value);

  // Sheets.
  void _print_queue();
  void _preview_queue();
  QList<LabelPlacement> _paint_preview(QPrinter& printer, const QList<BarcodeLabel>& labels);
  QList<LabelPlacement> _paint_labels(QPainter& painter, QPrinter& printer, const QList<BarcodeLabel>& labels);
  // Rows left to right, top to bottom, in the printable area `page` (device
  // pixels): a row ends after `columns` labels or before a label that would
  // cross the right edge; the next row starts below the row's tallest label.
  static QList<LabelPlacement> _layout_labels(const QRectF& page, int dpi_x, int dpi_y, int columns,
                                              const QList<BarcodeLabel>& labels);

 private:
  void _build_ui();
  QFrame* _design_panel();
  QFrame* _queue_panel();
  QLabel* _field_label(const QString& text);
  FigureSpinBox* _spin_box();
  // The labels to print or preview: the queue's, else the form's; nothing
  // (after a warning) when there are none or one cannot be printed.
  std::optional<QList<BarcodeLabel>> _labels_to_print(const QString& empty_key);
  bool _may_print();
};

}  // namespace tarnu
