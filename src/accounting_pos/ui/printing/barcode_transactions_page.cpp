/*
 * Turns a hand-filled form into barcode labels, keeps the queued designs as rows of a table, and
 * draws them on sheets for a printer or a print preview. The table's text is the queue's only
 * storage, so every print or preview reads the cells back and checks them again; with no rows
 * queued, the form itself supplies the label. The result is a flat list with one map per copy,
 * which is first laid out into pages and rectangles and then painted. The live preview in the form
 * uses the same label drawing as the sheets.
 */
#include "accounting_pos/ui/printing/barcode_transactions_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/catalogue/products_page.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Margins and gaps are millimetres turned into inches, so that multiplying by a device's dots per
// inch gives pixels. At 300 dpi the 6 mm side margin is 70.87, cut to 70 pixels by _layout_labels.
constexpr double kMarginX = 6 / 25.4;
constexpr double kMarginY = 7 / 25.4;
constexpr double kGap = 3 / 25.4;

// The keys written here are read back by name in _draw_label and _layout_labels. A key changed on
// one side only still compiles, but the lookup then yields an empty QVariant.
BarcodeLabel make_label(const QString& barcode, const QString& name, const QString& price, int width_mm,
                        int height_mm) {
  return {{"barcode", barcode}, {"name", name}, {"price", price}, {"width_mm", width_mm}, {"height_mm", height_mm}};
}

// The rule for one number column of the queue. _collect_labels needs it because the cells can be
// edited after a row was added, past the limits of the form's boxes. The limits repeat those given
// to the boxes in _design_panel, so the two places have to change together.
struct CellRange {
  int column;
  // Translation key of the column's heading, also used in _queue_panel, so that an error names the
  // column as the user sees it.
  const char* header_key;
  // Both limits are inclusive: 999 copies pass, 1000 are refused.
  int low;
  int high;
};

// The form's ranges for the queue's number columns.
const CellRange kCellRanges[] = {
    {3, "barcode.queue_copies", 1, 999},
    {4, "barcode.queue_width", 25, 100},
    {5, "barcode.queue_height", 15, 70},
};

// A queue cell as a whole number cut toward zero; none when it is no number.
std::optional<qint64> cell_number(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  if (!item) return std::nullopt;
  // Typed: no exponent or stray text is a number of copies.
  const TypedFigure typed = read_figure(item->text(), QString(), FigureRule{6, true, true}, Translator());
  if (!typed) return std::nullopt;
  // Cutting happens before the range check: 2.9 copies count as 2, while 0.9 becomes 0 and is then
  // refused by _collect_labels as below 1.
  return qint64(std::trunc(*typed));
}

// A position that holds no item reads as empty text, so callers need no null check.
QString cell(const QTableWidget* table, int row, int column) {
  const QTableWidgetItem* item = table->item(row, column);
  return item ? item->text() : QString();
}

}  // namespace

BarcodeTransactionsPage::BarcodeTransactionsPage(std::shared_ptr<ProductService> product_service_,
                                                 const UserRecord& user_, QWidget* parent)
    : QWidget(parent), product_service(std::move(product_service_)), user(user_) {
  // The translator has to be in place before _build_ui, which fetches each caption through
  // tr_text.
  translator = catalog_screen_translator();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  _build_ui();
  // The fields got their starting texts before their signals were connected, so the first preview
  // has to be drawn by hand.
  _update_preview();
}

QString BarcodeTransactionsPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void BarcodeTransactionsPage::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(8);
  auto* title = page_title(tr_text(QStringLiteral("barcode.title")));
  root->addWidget(title);
  auto* body = new QHBoxLayout();
  body->setSpacing(8);
  // The design panel has a fixed width; the stretch factor on the queue panel gives it the
  // remaining width.
  body->addWidget(_design_panel());
  body->addWidget(_queue_panel(), 1);
  root->addLayout(body, 1);
}

QLabel* BarcodeTransactionsPage::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("fieldLabel"));
  return label;
}

FigureSpinBox* BarcodeTransactionsPage::_spin_box() {
  auto* spin = new FigureSpinBox();
  spin->setObjectName(QStringLiteral("compactInput"));
  // A widget without a direction of its own takes its parent's, and the page may run right to
  // left. Setting it here keeps the number boxes left to right in each language.
  spin->setLayoutDirection(Qt::LeftToRight);
  spin->setAlignment(Qt::AlignCenter);
  spin->setButtonSymbols(FigureSpinBox::NoButtons);
  spin->setMinimumHeight(24);
  return spin;
}

QFrame* BarcodeTransactionsPage::_design_panel() {
  auto* panel = group_frame();
  panel->setFixedWidth(360);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  preview = new QLabel();
  preview->setObjectName(QStringLiteral("barcodePreview"));
  preview->setAlignment(Qt::AlignCenter);
  preview->setMinimumHeight(115);
  layout->addWidget(preview);

  const auto line = [](const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(QStringLiteral("compactInput"));
    return edit;
  };
  barcode_input = line(QStringLiteral("148503"));
  name_input = line(tr_text(QStringLiteral("barcode.default_name")));
  price_input = line(QStringLiteral("7600.00"));
  const auto spin = [this](int low, int high, int value) {
    FigureSpinBox* box = _spin_box();
    box->set_bounds(low, high);
    box->setValue(value);
    return box;
  };
  copies_input = spin(1, 999, 1);
  label_width_input = spin(25, 100, 40);
  label_height_input = spin(15, 70, 25);
  columns_input = spin(1, 4, 2);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(7);
  // The order of this list is the order of the grid's rows; each caption key stands beside the
  // field it names.
  const QList<std::pair<const char*, QWidget*>> rows = {
      {"product.barcode_label", barcode_input}, {"barcode.item_name", name_input},
      {"barcode.price", price_input},           {"barcode.copies", copies_input},
      {"barcode.width_mm", label_width_input},  {"barcode.height_mm", label_height_input},
      {"barcode.columns", columns_input},
  };
  for (int r = 0; r < rows.size(); ++r) {
    grid->addWidget(_field_label(tr_text(QString::fromLatin1(rows[r].first))), r, 0);
    grid->addWidget(rows[r].second, r, 1);
    name_figure_field(rows[r].second, tr_text(QString::fromLatin1(rows[r].first)));
  }
  layout->addLayout(grid);

  // Connected only after all the fields exist and hold their values. _update_preview reads the
  // texts and both size boxes, so a signal during construction could reach a pointer that is still
  // null. Copies and columns are left out because neither changes how a single label looks.
  for (QLineEdit* edit : {barcode_input, name_input, price_input})
    connect(edit, &QLineEdit::textChanged, this, &BarcodeTransactionsPage::_update_preview);
  for (FigureSpinBox* box : {label_width_input, label_height_input})
    connect(box, &FigureSpinBox::valueChanged, this, &BarcodeTransactionsPage::_update_preview);

  auto* buttons = new QHBoxLayout();
  auto* add = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                              tr_text(QStringLiteral("barcode.add_to_queue")));
  add->setObjectName(QStringLiteral("posFinishButton"));
  connect(add, &QPushButton::clicked, this, &BarcodeTransactionsPage::_add_to_queue);
  auto* clear = new QPushButton(tr_text(QStringLiteral("barcode.clear_fields")));
  clear->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(clear, &QPushButton::clicked, this, &BarcodeTransactionsPage::_clear_form);
  buttons->addWidget(add);
  buttons->addWidget(clear);
  layout->addLayout(buttons);
  layout->addStretch();
  return panel;
}

QFrame* BarcodeTransactionsPage::_queue_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  // The column order is shared knowledge: 0 barcode, 1 name, 2 price, 3 copies, 4 width, 5 height.
  // _add_to_queue writes in this order, and _selected_queue_changed, _collect_labels and
  // kCellRanges read by these numbers.
  queue_table = new QTableWidget(0, 6);
  queue_table->setObjectName(QStringLiteral("classicDataTable"));
  QStringList headers;
  for (const char* key : {"product.barcode_label", "barcode.item_name", "barcode.price", "barcode.queue_copies",
                          "barcode.queue_width", "barcode.queue_height"})
    headers << tr_text(QString::fromLatin1(key));
  queue_table->setHorizontalHeaderLabels(headers);
  queue_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  connect(queue_table, &QTableWidget::itemSelectionChanged, this, &BarcodeTransactionsPage::_selected_queue_changed);
  layout->addWidget(queue_table, 1);

  auto* actions = new QHBoxLayout();
  // Each entry gives caption key, style name, icon and handler. An icon of -1 means no icon, and a
  // null handler marks the button that empties the table, which needs no method of its own.
  const QList<std::tuple<const char*, const char*, int, void (BarcodeTransactionsPage::*)()>> buttons = {
      {"barcode.preview_print", "posSecondaryButton", QStyle::SP_FileDialogContentsView,
       &BarcodeTransactionsPage::_preview_queue},
      {"barcode.print", "posFinishButton", QStyle::SP_DialogSaveButton, &BarcodeTransactionsPage::_print_queue},
      {"barcode.remove_selected", "posDangerButton", QStyle::SP_DialogCancelButton,
       &BarcodeTransactionsPage::_remove_selected},
      {"barcode.clear_queue", "posSecondaryButton", -1, nullptr},
  };
  for (const auto& [key, object_name, icon, handler] : buttons) {
    auto* button = new QPushButton(tr_text(QString::fromLatin1(key)));
    button->setObjectName(QString::fromLatin1(object_name));
    if (icon >= 0) button->setIcon(style()->standardIcon(QStyle::StandardPixmap(icon)));
    if (handler) {
      connect(button, &QPushButton::clicked, this, handler);
    } else {
      connect(button, &QPushButton::clicked, this, [this] { queue_table->setRowCount(0); });
    }
    actions->addWidget(button);
  }
  actions->addStretch();
  layout->addLayout(actions);
  return panel;
}

// ---- queue ----

void BarcodeTransactionsPage::_add_to_queue() {
  // All the checks run before insertRow, so a refused form leaves no half-filled row behind. The
  // number boxes come first because their values are read with whole() further down.
  if (const auto why = typed_figures_refusal(*this, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), *why);
    return;
  }
  // Trimmed and converted before it is checked and stored, so \"  148503 \" is queued as
  // \"148503\". Only the barcode is required: name and price go in as plain text and may be empty.
  const QString barcode = code128_ascii_digits(barcode_input->text().trimmed());
  if (barcode.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("barcode.enter_barcode")));
    return;
  }
  if (const std::optional<QChar> bad = code128_unencodable(barcode)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       tr_text(QStringLiteral("barcode.unsupported_char"), {{"barcode", barcode}, {"char", QString(*bad)}}));
    return;
  }
  const int row = queue_table->rowCount();
  queue_table->insertRow(row);
  _set_row(row, {barcode, name_input->text().trimmed(), price_input->text().trimmed(), copies_input->whole(),
                 label_width_input->whole(), label_height_input->whole()});
}

void BarcodeTransactionsPage::_set_row(int row, const QVariantList& values) {
  for (int c = 0; c < values.size(); ++c) {
    // Numbers become text here and are parsed again by cell_number when printing. setItem hands
    // the item to the table, which deletes it with the row and also deletes an item already at
    // that position.
    auto* item = new QTableWidgetItem(values[c].toString());
    item->setTextAlignment(Qt::AlignCenter);
    queue_table->setItem(row, c, item);
  }
}

void BarcodeTransactionsPage::_selected_queue_changed() {
  // Copies the row into the form as a starting point for another design. There is no link back:
  // later edits in the form leave the row alone, and adding appends a new row. The current row is
  // -1 when there is none, for example after the table was emptied, and the form then keeps its
  // contents.
  const int row = queue_table->currentRow();
  if (row < 0) return;
  barcode_input->setText(cell(queue_table, row, 0));
  name_input->setText(cell(queue_table, row, 1));
  price_input->setText(cell(queue_table, row, 2));
  // A cell that is no number leaves its field as it was.
  const QList<std::pair<int, FigureSpinBox*>> boxes = {{3, copies_input}, {4, label_width_input}, {5, label_height_input}};
  for (const auto& [column, box] : boxes)
    if (const std::optional<qint64> value = cell_number(queue_table, row, column))
      box->setValue(double(*value));
}

void BarcodeTransactionsPage::_remove_selected() {
  const int row = queue_table->currentRow();
  if (row >= 0) queue_table->removeRow(row);
}

void BarcodeTransactionsPage::_clear_form() {
  // Width, height and columns keep their values, so a series of labels of one size can be entered
  // without setting them again.
  barcode_input->clear();
  name_input->clear();
  price_input->clear();
  copies_input->setValue(1);
  _update_preview();
}

QList<BarcodeLabel> BarcodeTransactionsPage::_collect_labels() {
  QList<BarcodeLabel> labels;
  for (int r = 0; r < queue_table->rowCount(); ++r) {
    // Filled in the order of kCellRanges: index 0 is copies, 1 is width, 2 is height. Reordering
    // that table would swap the meanings below.
    qint64 numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      const CellRange& range = kCellRanges[i];
      const std::optional<qint64> value = cell_number(queue_table, r, range.column);
      // The first bad cell stops the whole collection, so a job is never built from just the good
      // rows. The message counts rows from 1, as the user does, while r starts at 0.
      if (!value || *value < range.low || *value > range.high) {
        throw UserError(tr_text(QStringLiteral("barcode.bad_queue_cell"),
                                {{"row", r + 1},
                                 {"column", tr_text(QString::fromLatin1(range.header_key))},
                                 {"min", range.low},
                                 {"max", range.high}}));
      }
      numbers[i] = *value;
    }
    // Converted and checked again although _add_to_queue did so already, since the cell may have
    // been edited in the table.
    const QString barcode = code128_ascii_digits(cell(queue_table, r, 0));
    if (const std::optional<QChar> bad = code128_unencodable(barcode))
      throw UserError(tr_text(QStringLiteral("barcode.unsupported_char"), {{"barcode", barcode}, {"char", QString(*bad)}}));
    const BarcodeLabel label = make_label(barcode, cell(queue_table, r, 1), cell(queue_table, r, 2), int(numbers[1]),
                                          int(numbers[2]));
    // Copies are written out as separate entries, so layout and painting need no notion of a
    // count: rows with 3 and 2 copies give five labels, the three equal ones first.
    for (qint64 copy = 0; copy < numbers[0]; ++copy) labels << label;
  }
  return labels;
}

QList<BarcodeLabel> BarcodeTransactionsPage::_current_form_labels() {
  const BarcodeLabel label =
      make_label(code128_ascii_digits(barcode_input->text().trimmed()), name_input->text().trimmed(),
                 price_input->text().trimmed(), label_width_input->whole(), label_height_input->whole());
  return QList<BarcodeLabel>(copies_input->whole(), label);
}

// ---- drawing ----

QList<int> BarcodeTransactionsPage::_code128b_values(const QString& value) {
  // Both pages share one encoder, so the same text gives the same bars on each.
  return ProductsPage::_code128b_values(value);
}

QPixmap BarcodeTransactionsPage::_render_code128(const QString& value) {
  const QList<int> encoded = _code128b_values(value);
  // Each module is 2 pixels wide, and the extra 28 pixels are 14 of white on each side, the 7
  // modules of quiet zone that _draw_label counts on. An encoding of 101 modules gives an image
  // 230 pixels wide.
  QPixmap image(code128_modules(encoded) * 2 + 28, 64);
  image.fill(QColor("white"));
  QPainter painter(&image);
  paint_code128_bars(painter, encoded, 14, 2, 2, 58);
  painter.end();
  return image;
}

int BarcodeTransactionsPage::_label_font_size(const QRectF& rect, double ratio, int small, int large) {
  // The shorter side sets the size, within the given limits. The preview's 272 by 122 rectangle
  // with ratio 0.09 gives 10.98, cut to 10; a label 472 by 295 pixels gives 26, held at the upper
  // limit of 12.
  const int size = int(std::trunc(std::min(rect.width(), rect.height()) * ratio));
  return std::max(small, std::min(size, large));
}

void BarcodeTransactionsPage::_draw_centered_text(QPainter& painter, const QRectF& rect, const QString& text,
                                                  const QFont& font) {
  painter.save();
  painter.setFont(font);
  // Measured on the painter's device: on paper the font is far wider in
  // device pixels than on screen.
  const QFontMetrics metrics(font, painter.device());
  // The width is kept at 1 or more, so a very narrow band still gives the elision a positive
  // width.
  const QString clean_text = metrics.elidedText(text, Qt::ElideRight, std::max(1, int(rect.width())));
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, clean_text);
  painter.restore();
}

void BarcodeTransactionsPage::_draw_label(QPainter& painter, const QRectF& rect, const BarcodeLabel& label) {
  painter.save();
  painter.fillRect(rect, QColor("white"));
  painter.setPen(QColor("#d0d0d0"));
  painter.drawRect(rect);
  const QRectF content = rect.adjusted(5, 4, -5, -4);
  // Four bands stand one above the other with three gaps between them, and the price band takes
  // what the others leave. In the preview the content is 114 high: name 20.52, bars 49.02, code
  // 20.52, three gaps of 2.85, which leaves 15.39 for the price.
  const double gap = std::max(1.0, content.height() * 0.025);
  const double name_height = content.height() * 0.18;
  const double barcode_height = content.height() * 0.43;
  const double code_height = content.height() * 0.18;
  const double price_height = content.height() - name_height - barcode_height - code_height - 3 * gap;
  const QRectF name_rect(content.left(), content.top(), content.width(), name_height);
  const QRectF barcode_rect(content.left(), name_rect.bottom() + gap, content.width(), barcode_height);
  const QRectF code_rect(content.left(), barcode_rect.bottom() + gap, content.width(), code_height);
  const QRectF price_rect(content.left(), code_rect.bottom() + gap, content.width(), std::max(price_height, 10.0));
  painter.setPen(QColor("black"));
  const auto font = [&](double ratio, int small, int large) {
    QFont f(QStringLiteral("Arial"), _label_font_size(rect, ratio, small, large));
    f.setWeight(QFont::Bold);
    return f;
  };
  // The sizes are points on the painter's device: on a small label at a
  // printer's resolution they can be taller than their band, and the code
  // wider than the label. Such a font shrinks to fit; the code is printed
  // whole, a long name elided.
  const auto fitted = [&painter](QFont f, const QRectF& band, const QString& text = QString()) {
    // Height always limits the font; width does so only when a text is passed, as for the code. A
    // 12 point font 25 high in a band 20 high has scale 0.8 and becomes 12 * 0.8 * 0.98 = 9.41
    // points; the 0.98 leaves a little room for rounding.
    const QFontMetricsF metrics(f, painter.device());
    double scale = std::min(1.0, band.height() / metrics.height());
    if (!text.isEmpty() && metrics.horizontalAdvance(text) > 0)
      scale = std::min(scale, band.width() / metrics.horizontalAdvance(text));
    if (scale < 1.0) f.setPointSizeF(std::max(1.0, f.pointSizeF() * scale * 0.98));
    return f;
  };
  _draw_centered_text(painter, name_rect, label.value(QStringLiteral("name")).toString(),
                      fitted(font(0.09, 7, 12), name_rect));
  const QString barcode = label.value(QStringLiteral("barcode")).toString();
  const QPixmap image = _render_code128(barcode);
  // The image's quiet zones are 7 modules; on a label the border follows
  // close after, and decoders want 10: three more modules (6 image pixels)
  // stay white on each side.
  const QSize fit(int(std::lround(barcode_rect.width() * image.width() / (image.width() + 12.0))),
                  int(std::lround(barcode_rect.height())));
  // The aspect ratio is kept, so either side may be the limit. In the preview a 230 by 64 image
  // may take up to 249 by 49; the height decides and the bars come out about 176 wide, then are
  // centred in the band.
  const QPixmap bars = image.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  const int x = int(barcode_rect.left() + (barcode_rect.width() - bars.width()) / 2);
  const int y = int(barcode_rect.top() + (barcode_rect.height() - bars.height()) / 2);
  painter.drawPixmap(x, y, bars);
  _draw_centered_text(painter, code_rect, barcode, fitted(font(0.085, 7, 12), code_rect, barcode));
  const QString price = label.value(QStringLiteral("price")).toString();
  if (!price.isEmpty()) _draw_centered_text(painter, price_rect, price, fitted(font(0.075, 6, 10), price_rect));
  painter.restore();
}

void BarcodeTransactionsPage::_update_preview() {
  const QString barcode = barcode_input->text().trimmed();
  // Without a barcode there is nothing to encode, so the picture is removed, even if name or price
  // is filled in.
  if (barcode.isEmpty()) {
    preview->clear();
    return;
  }
  preview->setPixmap(
      _label_preview_pixmap(code128_ascii_digits(barcode), name_input->text().trimmed(), price_input->text().trimmed()));
}

QPixmap BarcodeTransactionsPage::_label_preview_pixmap(const QString& barcode, const QString& name,
                                                       const QString& price) {
  QPixmap image(280, 130);
  image.fill(QColor("white"));
  QPainter painter(&image);
  // The rectangle is set 4 pixels in from each edge of the 280 by 130 image, so the label's grey
  // border stays visible.
  _draw_label(painter, QRectF(4, 4, 272, 122),
              make_label(barcode, name, price, label_width_input->whole(), label_height_input->whole()));
  painter.end();
  return image;
}

// ---- sheets ----

bool BarcodeTransactionsPage::_may_print() {
  // Asked at the start of both printing and previewing, before any labels are collected. Designing
  // and queueing need no permission.
  if (has_permission(user, QStringLiteral("barcode.manage"))) return true;
  prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(QStringLiteral("barcode.no_permission")));
  return false;
}

std::optional<QList<BarcodeLabel>> BarcodeTransactionsPage::_labels_to_print(const QString& empty_key) {
  // The columns and the form's own label are printed from the fields.
  if (const auto why = typed_figures_refusal(*this, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), *why);
    return std::nullopt;
  }
  QList<BarcodeLabel> labels;
  try {
    labels = _collect_labels();
    // The form is used only when the queue has no rows. A queue with a bad cell has already thrown
    // by now, so its error is reported and the form's label is not printed in its place.
    if (labels.isEmpty() && !barcode_input->text().trimmed().isEmpty()) {
      labels = _current_form_labels();
      // first() needs a non-empty list, which rests on the copies box having a lower bound of 1.
      const QString barcode = labels.first().value(QStringLiteral("barcode")).toString();
      if (const std::optional<QChar> bad = code128_unencodable(barcode))
        throw UserError(
            tr_text(QStringLiteral("barcode.unsupported_char"), {{"barcode", barcode}, {"char", QString(*bad)}}));
    }
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), translator.refusal(error_message(error)));
    return std::nullopt;
  }
  // Reached with an empty list when the queue has no rows and the barcode field is blank, since a
  // queued row must have at least one copy to pass. The caller's key lets the message speak of
  // printing or of previewing.
  if (labels.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")), tr_text(empty_key));
    return std::nullopt;
  }
  return labels;
}

namespace {

void set_up_printer(QPrinter& printer) {
  printer.setPageSize(QPageSize(QPageSize::A4));
  // With full page off, the painter's origin is the corner of the printable area, not of the
  // paper. _paint_labels builds its frame on this; turning it on would shift the labels toward the
  // paper's edge.
  printer.setFullPage(false);
}

}  // namespace

void BarcodeTransactionsPage::_print_queue() {
  if (!_may_print()) return;
  const std::optional<QList<BarcodeLabel>> labels = _labels_to_print(QStringLiteral("barcode.add_one_print"));
  if (!labels) return;
  try {
    QPrinter printer(QPrinter::HighResolution);
    set_up_printer(printer);
    QPrintDialog dialog(&printer, this);
    propose_print_file(dialog, QStringLiteral("labels.pdf"));
    // Cancelling the dialog is no failure, so it ends without a message. Painting begins only
    // after the dialog, because the user may have changed printer or paper in it.
    if (prompter().exec_dialog(dialog) != QDialog::Accepted) return;
    QPainter painter;
    if (!painter.begin(&printer)) {
      prompter().warning(this, tr_text(QStringLiteral("barcode.print_failed")),
                         tr_text(QStringLiteral("barcode.print_start_failed")));
      return;
    }
    try {
      _paint_labels(painter, printer, *labels);
    } catch (...) {
      // The painter is ended on this path too, before the error goes on to the outer handler,
      // which shows the warning.
      painter.end();
      throw;
    }
    painter.end();
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("barcode.print_failed")), translator.refusal(error_message(error)));
  }
}

void BarcodeTransactionsPage::_preview_queue() {
  if (!_may_print()) return;
  const std::optional<QList<BarcodeLabel>> labels = _labels_to_print(QStringLiteral("barcode.add_one_preview"));
  if (!labels) return;
  try {
    QPrinter printer(QPrinter::HighResolution);
    set_up_printer(printer);
    QPrintPreviewDialog dialog(&printer, this);
    dialog.setWindowTitle(tr_text(QStringLiteral("barcode.preview_title")));
    // The dialog may ask for painting several times, for instance after a change of paper or
    // orientation. Each request lays out this same list afresh for the printer as it is then set.
    const QList<BarcodeLabel> fixed = *labels;
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
            [this, fixed](QPrinter* selected_printer) { _paint_preview(*selected_printer, fixed); });
    prompter().exec_dialog(dialog);
  } catch (const std::exception& error) {
    prompter().warning(this, tr_text(QStringLiteral("barcode.preview_failed")), translator.refusal(error_message(error)));
  }
}

QList<LabelPlacement> BarcodeTransactionsPage::_paint_preview(QPrinter& printer, const QList<BarcodeLabel>& labels) {
  QPainter painter;
  // A painter that cannot start gives an empty list of placements and draws nothing.
  if (!painter.begin(&printer)) return {};
  QList<LabelPlacement> placed;
  try {
    placed = _paint_labels(painter, printer, labels);
  } catch (...) {
    painter.end();
    throw;
  }
  painter.end();
  return placed;
}

QList<LabelPlacement> BarcodeTransactionsPage::_layout_labels(const QRectF& page, int dpi_x, int dpi_y, int columns,
                                                              const QList<BarcodeLabel>& labels) {
  // Positions and sizes are cut to whole pixels. At 300 dpi a 40 by 25 mm label is 472 by 295 with
  // a gap of 35: in two columns the first row starts at x 70 and 577, y 82, and the third label
  // goes to x 70, y 82 + 295 + 35 = 412.
  const double margin_x = std::trunc(kMarginX * dpi_x);
  const double margin_y = std::trunc(kMarginY * dpi_y);
  const double gap_x = std::trunc(kGap * dpi_x);
  const double gap_y = std::trunc(kGap * dpi_y);
  QList<LabelPlacement> placed;
  int page_no = 0;
  double x = page.left() + margin_x;
  double y = page.top() + margin_y;
  double row_height = 0;
  int column = 0;
  const auto new_row = [&] {
    x = page.left() + margin_x;
    y += row_height + gap_y;
    row_height = 0;
    column = 0;
  };
  for (const BarcodeLabel& label : labels) {
    const double width = std::trunc(stored_number(label.value(QStringLiteral("width_mm"))) / 25.4 * dpi_x);
    const double height = std::trunc(stored_number(label.value(QStringLiteral("height_mm"))) / 25.4 * dpi_y);
    // The column test lets a label wider than the area stay at the start of its row; moving it
    // down would gain no width.
    if (column > 0 && x + width > page.right()) new_row();
    // Checked after the row break, with the final y. Had the area ended at 700, a label at y 412
    // and 295 high would reach 707 and so open the next page at y 82. A tall label can also do
    // this in the middle of a row, leaving its shorter neighbours on the page before.
    if (y + height > page.bottom()) {
      ++page_no;
      x = page.left() + margin_x;
      y = page.top() + margin_y;
      row_height = 0;
      column = 0;
    }
    placed.append({page_no, QRectF(x, y, width, height)});
    row_height = std::max(row_height, height);
    // A full row moves y down at once, so the next label meets the page check already at its new
    // height.
    if (++column >= columns) {
      new_row();
    } else {
      x += width + gap_x;
    }
  }
  return placed;
}

QList<LabelPlacement> BarcodeTransactionsPage::_paint_labels(QPainter& painter, QPrinter& printer,
                                                             const QList<BarcodeLabel>& labels) {
  // The painter's origin is the top left of the printable area, so the
  // layout works in that frame.
  const QRectF area(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
  // One placement comes back per label, in the same order, so index i serves both lists. The
  // column count is read from the form at painting time and is not stored with the queue.
  const QList<LabelPlacement> placed =
      _layout_labels(area, printer.logicalDpiX(), printer.logicalDpiY(), columns_input->whole(), labels);
  int page = 0;
  for (int i = 0; i < placed.size(); ++i) {
    // The first page is open once the painter has begun, so a new one is asked for only when the
    // page number rises. This works because the placements never go back to an earlier page.
    for (; page < placed[i].page; ++page) printer.newPage();
    _draw_label(painter, placed[i].rect, labels[i]);
  }
  return placed;
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("barcodes", [](tarnu::MainWindow& window) {
  // The page is created without a parent, so whoever receives it has to take it over.
  return new tarnu::BarcodeTransactionsPage(window.product_service, window.user);
})
