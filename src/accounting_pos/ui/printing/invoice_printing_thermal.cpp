// The roll receipt: painted directly on the printer, top to bottom, from
// fixed boxes. The receipt is laid out first and drawn afterwards, so that
// the roll page can be made exactly as long as the receipt (a long sale
// used to lose its totals, QR code and footer below a fixed page).

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/ui/printing/invoice_printing.h"
#include "accounting_pos/utils/loose_values.h"

namespace tarnu::invoice_printing {

namespace {

// Labels are written ": " + label and laid out left to right, so that the
// colon stands between the value on the left and the Arabic label on the
// right (a right-to-left run would put it at the paper's edge).
constexpr int kLabelFlags = Qt::AlignRight | Qt::AlignVCenter | Qt::TextForceLeftToRight;

// "<free text> : <label>" with the free text isolated: whatever its script,
// it stays on the left of the label and keeps its own word order.
QString before_label(const QString& free_text, const QString& label_part) {
  // U+2068 opens an isolate whose direction comes from its own first strong letter, and U+2069
  // closes it. Callers must also pass Qt::TextForceLeftToRight, as the notes and printed-by lines
  // do; without it an Arabic first letter could turn the whole line round and move the label to
  // the other side.
  return QChar(0x2068) + free_text + QChar(0x2069) + label_part;
}

// One painter call kept for later. The kind decides which fields count: Text reads rect, font,
// pen, flags and text; Line reads line and pen; Fill reads rect and the pen's colour; Pixmap reads
// rect and pixmap. Positions are measured from the start of the whole receipt, not of a page;
// draw_op turns them into page positions.
struct DrawOp {
  enum class Kind { Text, Line, Fill, Pixmap };
  Kind kind = Kind::Text;
  QRectF rect;
  QLineF line;
  QFont font;
  QPen pen;
  int flags = 0;
  QString text;
  QPixmap pixmap;
};

// A run of drawing that stays on one page.
struct Block {
  // top is where the previous block ended, so it includes a gap added to y before the drawing;
  // bottom is y when the block was closed.
  qreal top = 0;
  qreal bottom = 0;
  QList<DrawOp> ops;
};

// Collects the receipt as blocks of DrawOps while y moves down the paper. text(), image() and
// fill() only queue an op at the box they are given: the caller must then advance y and call
// end_block(). center(), rule(), meta_row() and row() do all of that themselves. Ops queued after
// the last end_block() never reach blocks and would not be drawn.
class ReceiptLayout {
 public:
  // The device is kept as a plain pointer and must outlive the layout. It has to be the printer
  // that is drawn on later, since text measured at another resolution would not match its boxes.
  ReceiptLayout(const QPaintDevice* device, qreal width, bool compact)
      : device_(device), W(width), compact(compact), family_(print_font_family()) {
    sz_store = compact ? 13 : 15;
    sz_title = compact ? 10 : 12;
    sz_normal = compact ? 8 : 9;
    sz_small = compact ? 7 : 8;
    sz_grand = compact ? 12 : 14;
  }

  const QPaintDevice* device_;
  const qreal W;
  const bool compact;
  const qreal margin = 4;
  int sz_store, sz_title, sz_normal, sz_small, sz_grand;
  // The next free position, in device pixels. block_top_ starts at the same value, so the first
  // block begins where its drawing can begin; change the two together.
  qreal y = 19.0;
  QList<Block> blocks;

  QFont font(int size_pt, bool bold = false) const {
    QFont f(family_, size_pt);
    f.setBold(bold);
    return f;
  }
  int line_height(const QFont& f) const { return QFontMetrics(f, device_).height(); }
  qreal advance(const QFont& f, const QString& value) const {
    return QFontMetricsF(f, device_).horizontalAdvance(value);
  }
  // The font made smaller, down to 5 points, until the text fits the width:
  // an amount is never cut.
  QFont fitted(QFont f, const QString& value, qreal width) const {
    while (advance(f, value) > width && f.pointSizeF() > 5.0) f.setPointSizeF(f.pointSizeF() - 0.5);
    // Half-point steps with a floor of 5 keep the loop finite: a 9 point font takes at most eight
    // steps. The font must be sized in points, as font() makes it; one sized in pixels reports -1
    // here and would come back unchanged.
    return f;
  }
  // Height of the text wrapped into `width`, at least one line.
  int wrapped_height(const QFont& f, qreal width, const QString& text) const {
    // The width is cut to whole pixels, so the text is measured in a box no wider than the one it
    // is drawn in. The height of 100000 is only room for the wrapping and does not affect the
    // result.
    const QRect bound = QFontMetrics(f, device_).boundingRect(
        QRect(0, 0, static_cast<int>(width), 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return std::max(bound.height(), line_height(f));
  }

  // Queues the text without moving y, so that a label and its value can share one row.
  void text(const QRectF& box, const QFont& f, const QColor& color, int flags, const QString& value) {
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = box;
    op.font = f;
    op.pen = QPen(color);
    op.flags = flags;
    op.text = value;
    current_.ops << op;
  }
  // Closes the run since the last call. A run that only moved y is kept as an empty block, and a
  // call with neither ops nor movement adds nothing. The next block starts at this one's bottom,
  // so the blocks follow each other without gaps: a thin rule begun at y = 100 draws at 103 and
  // gives a block from 100 to 107.
  void end_block() {
    current_.top = block_top_;
    current_.bottom = y;
    if (!current_.ops.isEmpty() || current_.bottom > current_.top) blocks << current_;
    current_ = Block();
    block_top_ = y;
  }

  // A centred line across the full width; a longer text wraps and the box
  // grows with it instead of cutting the text.
  void center(const QString& value, int size_pt, bool bold = false, int extra_flags = 0) {
    const QFont f = font(size_pt, bold);
    const int h = wrapped_height(f, W, value);
    // The same h + 4 sizes the box and advances y; the vertical centring shares the 4 spare pixels
    // above and below the text.
    text(QRectF(0, y, W, h + 4), f, Qt::black,
         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap | extra_flags, value);
    y += h + 4;
    end_block();
  }

  // Takes 3 pixels above the line, its thickness, and 3 below: a rule of 2 moves y by 8.
  void rule(int thick = 1, bool dashed = false) {
    y += 3;
    DrawOp op;
    op.kind = DrawOp::Kind::Line;
    op.pen = QPen(Qt::black, thick, dashed ? Qt::DashLine : Qt::SolidLine);
    // Truncated ends keep the line on whole pixel positions although y and W may be fractional.
    op.line = QLineF(std::trunc(margin), std::trunc(y), std::trunc(W - margin), std::trunc(y));
    current_.ops << op;
    y += thick + 3;
    end_block();
  }

  // The value box reaches up to the label's text, so a long value is not
  // cut at the middle of the paper.
  qreal value_width(const QFont& label_font, const QString& label_text, qreal box_width) const {
    // box_width is the least the value gets, and 6 pixels are kept free before the label. With W =
    // 280, margin 4 and a label 90 wide, 280 - 8 - 90 - 6 = 176, which replaces a half-width box
    // of 140; a label 150 wide leaves 116, so 140 stays.
    return std::max(box_width, W - 2 * margin - advance(label_font, label_text) - 6);
  }

  // Label and value share one y and one line of height. A long value is shrunk by fitted() and not
  // wrapped, so the row's height does not depend on the value.
  void meta_row(const QString& label, const QString& value) {
    const QFont f = font(sz_small);
    const int h = line_height(f) + 2;
    const QString label_text = QStringLiteral(": ") + label;
    text(QRectF(W * 0.5, y, W * 0.5 - margin, h), f, Qt::black, kLabelFlags, label_text);
    const qreal width = value_width(f, label_text, W * 0.5);
    text(QRectF(margin, y, width, h), fitted(f, value, width), Qt::black, Qt::AlignLeft | Qt::AlignVCenter, value);
    y += h + 1;
    end_block();
  }

  // A size of 0 stands for sz_normal. bold_right applies to the value, which is drawn at the left
  // edge, and bold_left to the label at the right. The height is taken from the label's font,
  // which is enough for the value because both start at the same size and the value can only
  // shrink.
  void row(const QString& label, const QString& value, int size_pt = 0, bool bold_right = true,
           bool bold_left = false) {
    const int sz = size_pt ? size_pt : sz_normal;
    const QFont font_l = font(sz, bold_left);
    const QFont font_r = font(sz, bold_right);
    const int h = line_height(font_l) + 2;
    const QString label_text = QStringLiteral(": ") + label;
    text(QRectF(W * 0.4, y, W * 0.6 - margin, h), font_l, Qt::black, kLabelFlags, label_text);
    const qreal width = value_width(font_l, label_text, W * 0.4);
    text(QRectF(margin, y, width, h), fitted(font_r, value, width), Qt::black, Qt::AlignLeft | Qt::AlignVCenter,
         value);
    y += h + 1;
    end_block();
  }

  void image(const QRectF& box, const QPixmap& pixmap) {
    DrawOp op;
    op.kind = DrawOp::Kind::Pixmap;
    op.rect = box;
    op.pixmap = pixmap;
    current_.ops << op;
  }

  // The colour travels in the pen, which draw_op reads back. Ops are replayed in the order they
  // were queued, so a fill must come before the text that lies on it.
  void fill(const QRectF& box, const QColor& color) {
    DrawOp op;
    op.kind = DrawOp::Kind::Fill;
    op.rect = box;
    op.pen = QPen(color);
    current_.ops << op;
  }

 private:
  QString family_;
  Block current_;
  qreal block_top_ = 19.0;
};

// offset is the receipt position shown at the top of the current page: with an offset of 976, an
// op at 980 is drawn at 4.
void draw_op(QPainter& painter, const DrawOp& op, qreal offset) {
  switch (op.kind) {
    case DrawOp::Kind::Text:
      painter.setFont(op.font);
      painter.setPen(op.pen);
      // The font and pen set just above are also the input of draw_text_outlines, which reads both
      // from the painter, so they must be set before this choice.
      if (records_text_runs(painter)) {
        draw_text_outlines(painter, op.rect.translated(0, -offset), op.flags, op.text);
      } else {
        painter.drawText(op.rect.translated(0, -offset), op.flags, op.text);
      }
      break;
    case DrawOp::Kind::Line:
      painter.setPen(op.pen);
      painter.drawLine(op.line.translated(0, -offset));
      break;
    case DrawOp::Kind::Fill:
      painter.fillRect(op.rect.translated(0, -offset), op.pen.color());
      break;
    case DrawOp::Kind::Pixmap:
      // The whole pixmap is stretched into the rectangle; its proportions hold only if the caller
      // gave a box of the same shape.
      painter.drawPixmap(op.rect.translated(0, -offset), op.pixmap, QRectF(op.pixmap.rect()));
      break;
  }
}

}  // namespace

// True for an engine that records pictures, as QPicture's does. A painter that is not active has
// no engine and gives false, which leads to plain drawText.
bool records_text_runs(const QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  return engine && engine->type() == QPaintEngine::Picture;
}

// Draws text as filled glyph shapes in place of a text call. QTextLayout breaks the lines, the
// alignment is worked out here by hand, and the glyph paths are gathered into one path that is
// filled with the pen's colour.
void draw_text_outlines(QPainter& painter, const QRectF& box, int flags, const QString& text) {
  const QFont font = painter.font();
  Qt::LayoutDirection direction = painter.layoutDirection();
  if (flags & Qt::TextForceLeftToRight) direction = Qt::LeftToRight;
  if (flags & Qt::TextForceRightToLeft) direction = Qt::RightToLeft;
  // The same visual alignment drawText gives: leading edge by default,
  // left and right mirrored in a right-to-left run unless absolute.
  int horizontal = flags & Qt::AlignHorizontal_Mask;
  if (!(horizontal & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)))
    horizontal |= Qt::AlignLeft;
  // Only an explicit right-to-left direction swaps the sides; an automatic one leaves them alone.
  // kLabelFlags forces left to right, so its AlignRight stays on the right.
  if (!(horizontal & Qt::AlignAbsolute) && direction == Qt::RightToLeft) {
    if (horizontal & Qt::AlignLeft) {
      horizontal = (horizontal & ~Qt::AlignLeft) | Qt::AlignRight;
    } else if (horizontal & Qt::AlignRight) {
      horizontal = (horizontal & ~Qt::AlignRight) | Qt::AlignLeft;
    }
  }

  // QTextLayout does not break at a newline character but does at a line separator, so hard breaks
  // would be lost without this.
  QString laid = text;
  laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(laid, font, painter.device());
  QTextOption option;
  option.setTextDirection(direction);
  // The layout itself stays flush left because x is set per line below. Right alignment inside the
  // 1e6 wide line used for unwrapped text would push it far off the paper.
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setWrapMode((flags & Qt::TextWordWrap) ? QTextOption::WordWrap : QTextOption::ManualWrap);
  layout.setTextOption(option);
  const qreal leading = QFontMetricsF(font, painter.device()).leading();
  qreal height = 0;
  layout.beginLayout();
  // createLine() returns an invalid line once the text is used up, which ends the loop.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth((flags & Qt::TextWordWrap) ? box.width() : 1e6);
    height += leading;
    const qreal natural = line.naturalTextWidth();
    qreal x = 0;
    // In a box 100 wide, a line of 60 starts at 40 when right aligned and at 20 when centred. A
    // line wider than the box gets a negative x and reaches past the left edge.
    if (horizontal & Qt::AlignRight) {
      x = box.width() - natural;
    } else if (horizontal & Qt::AlignHCenter) {
      x = (box.width() - natural) / 2;
    }
    line.setPosition(QPointF(x, height));
    height += line.height();
  }
  layout.endLayout();
  qreal top = 0;
  // Needs the full height, so it can only be worked out after all lines are placed: 14 high in a
  // box of 20 starts 3 down. Text taller than the box gets a negative top and stands out equally
  // above and below.
  if (flags & Qt::AlignVCenter) {
    top = (box.height() - height) / 2;
  } else if (flags & Qt::AlignBottom) {
    top = box.height() - height;
  }

  QPainterPath outlines;
  const QPointF origin = box.topLeft() + QPointF(0, top);
  bool synthetic_bold = false;
  // One text can fall into several runs, for example when Arabic and Latin letters come from
  // different fonts. A glyph index has meaning only in its own run's raw font, so the paths must
  // be taken run by run.
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont raw = run.rawFont();
    // Set when bold was asked for but the face found is lighter than DemiBold; one such run is
    // enough to thicken the whole text. The stroke is a twenty-fourth of the point size and at
    // least 0.4: 12 points gives 0.5, 9 points gives 0.375 and is raised to 0.4.
    synthetic_bold = synthetic_bold || (font.bold() && raw.weight() < QFont::DemiBold);
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
      outlines.addPath(raw.pathForGlyph(glyphs[i]).translated(origin + positions[i]));
  }
  // Saved so that the antialiasing hint does not stay on for the ops drawn afterwards.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = painter.pen().color();
  painter.fillPath(outlines, color);
  // A face without a bold cut is thickened as the printer's text is.
  if (synthetic_bold) painter.strokePath(outlines, QPen(color, std::max(0.4, font.pointSizeF() / 24.0)));
  painter.restore();
}

namespace {

// Lays out the receipt in paper order; the order of the calls is the order of the print. Nothing
// is painted here. On return r.blocks holds the drawing and r.y its full length, from which
// _paint_thermal sizes the page.
void lay_out_receipt(ReceiptLayout& r, const Record& invoice, const Record& settings) {
  const int d = _decimals(settings);
  const QString cur = _text(settings.value(QStringLiteral("currency")));
  const qreal W = r.W;
  const qreal margin = r.margin;
  auto money = [&](const QVariant& value) { return _fmt(value, d) + QLatin1Char(' ') + cur; };

  // 1. Logo.
  const QString logo = _logo_base64(settings);
  if (!logo.isEmpty()) {
    try {
      QPixmap pixmap;
      // Data that is not a readable image makes loadFromData return false; the logo is then left
      // out and y does not move, so no gap remains.
      if (pixmap.loadFromData(QByteArray::fromBase64(logo.toLatin1()))) {
        // At most 150 wide, or 70% of a narrower paper (W = 200 gives 140), and 100 high, keeping
        // the proportions: an image of 300 by 150 becomes 150 by 75.
        const int box_w = static_cast<int>(std::min(150.0, W * 0.7));
        const QPixmap scaled = pixmap.scaled(box_w, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        r.image(QRectF((W - scaled.width()) / 2.0, r.y, scaled.width(), scaled.height()), scaled);
        r.y += scaled.height() + 8;
        r.end_block();
      }
    } catch (const std::exception& error) {
      _log().exception(QStringLiteral("فشل رسم شعار المتجر على الفاتورة"), error);
    }
  }

  // 2-5. Store.
  r.center(_text(settings.value(QStringLiteral("store_name"))), r.sz_store, true);
  const QString address = _text(settings.value(QStringLiteral("address")));
  if (!address.isEmpty()) r.center(address, r.sz_small);
  const QString phone = _text(settings.value(QStringLiteral("phone")));
  if (!phone.isEmpty()) r.meta_row(QStringLiteral("Phone / هاتف"), phone);
  const QString tax_number = _text(settings.value(QStringLiteral("tax_number")));
  if (!tax_number.isEmpty()) r.meta_row(QStringLiteral("VAT No / الرقم الضريبي"), tax_number);

  // 6-8. Title.
  r.rule(2);
  const auto [title_ar, title_en] = _document_titles(invoice, settings);
  r.center(title_ar, r.sz_title, true);
  // The title's block is already closed, so this gap belongs to the block of the English title and
  // moves with it.
  r.y += 2;
  r.center(title_en, r.sz_small);
  r.rule(2);

  // 9-11. Invoice data.
  r.meta_row(_number_labels(invoice).first, _text(invoice.value(QStringLiteral("invoice_no"))));
  r.meta_row(QStringLiteral("التاريخ"), _text(invoice.value(QStringLiteral("invoice_date"))));
  r.meta_row(QStringLiteral("طريقة الدفع"), _text(invoice.value(QStringLiteral("payment_method"))));
  if (_is_standard_document(invoice, settings)) {
    // A standard tax document names its buyer as the cleared document does.
    const Record buyer = _buyer(invoice);
    r.meta_row(QStringLiteral("المشتري"), _text(buyer.value(QStringLiteral("name"))));
    r.meta_row(QStringLiteral("الرقم الضريبي للمشتري"), _text(buyer.value(QStringLiteral("tax_number"))));
    const QString address = _text(buyer.value(QStringLiteral("address")));
    if (!address.isEmpty()) r.center(QStringLiteral("عنوان المشتري: ") + address, r.sz_small);
  } else {
    // The row is dropped for an empty name and for the two fixed names of a cash customer; the
    // comparison is exact.
    const QString customer = _text(invoice.value(QStringLiteral("customer_name")));
    if (!customer.isEmpty() && customer != QStringLiteral("عميل نقدي") && customer != QLatin1String("CASH"))
      r.meta_row(QStringLiteral("العميل"), customer);
  }
  r.rule(1, true);

  // 12-13. Item header.
  {
    const QFont f = r.font(r.sz_small, true);
    const int h = r.line_height(f) + 2;
    r.text(QRectF(W * 0.35, r.y, W * 0.65 - margin, h), f, Qt::black, Qt::AlignRight | Qt::AlignVCenter,
           QStringLiteral("الصنف"));
    r.text(QRectF(margin, r.y, W * 0.35, h), f, Qt::black, Qt::AlignLeft | Qt::AlignVCenter,
           QStringLiteral("المجموع"));
    r.y += h;
    r.end_block();
  }
  r.rule(1);

  // 14. Lines; a long name wraps onto further lines.
  for (const QVariant& entry : invoice.value(QStringLiteral("items")).toList()) {
    const Record item = entry.toMap();
    const QString name = _text(item.value(QStringLiteral("product_name")));
    const QFont name_font = r.font(r.sz_normal, true);
    const qreal name_w = W - 2 * margin;
    // From here to the end of the loop body y moves but no block is closed, so the name, the
    // English name and the amounts of an item stay on one page.
    int h = r.wrapped_height(name_font, name_w, name) + 2;
    r.text(QRectF(margin, r.y, name_w, h), name_font, Qt::black,
           Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap, name);
    r.y += h;

    const QString name_en = _text(item.value(QStringLiteral("product_name_en")));
    if (!name_en.isEmpty()) {
      const QFont f = r.font(r.sz_small - 1);
      h = r.wrapped_height(f, name_w, name_en) + 1;
      r.text(QRectF(margin, r.y, name_w, h), f, Qt::darkGray, Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap,
             name_en);
      r.y += h;
    }

    const QFont detail_font = r.font(r.sz_small);
    h = r.line_height(detail_font) + 2;
    const QString detail = _fmt_qty(item.value(QStringLiteral("quantity"))) + QStringLiteral(" × ") +
                           _fmt(item.value(QStringLiteral("unit_price")), d);
    r.text(QRectF(W * 0.3, r.y, W * 0.7 - margin, h), detail_font, Qt::darkGray, Qt::AlignRight | Qt::AlignVCenter,
           detail);
    const QString line_total = _fmt(item.value(QStringLiteral("line_total")), d);
    // The total may use what the detail text leaves on the shared line. With W = 280 and a detail
    // 70 wide that is 280 - 8 - 70 - 6 = 196 in place of 84.
    const qreal total_w = std::max(W * 0.3, W - 2 * margin - r.advance(detail_font, detail) - 6);
    r.text(QRectF(margin, r.y, total_w, h), r.fitted(r.font(r.sz_normal, true), line_total, total_w), Qt::black,
           Qt::AlignLeft | Qt::AlignVCenter, line_total);
    r.y += h + 2;
    r.end_block();
  }

  // 15-17. Totals.
  r.rule(2);
  r.row(QStringLiteral("المجموع"), money(invoice.value(QStringLiteral("subtotal"))));
  r.row(QStringLiteral("الخصم"), money(invoice.value(QStringLiteral("discount"))));
  r.row(QStringLiteral("الضريبة"), money(invoice.value(QStringLiteral("tax"))));
  r.rule(2);

  // 18. Grand total band.
  {
    const QFont f = r.font(r.sz_grand, true);
    const int h = r.line_height(f) + 8;
    // The black band is queued first; the white amount and label lie on it and would be covered if
    // they came earlier.
    r.fill(QRectF(margin, r.y, W - 2 * margin, h), Qt::black);
    const QString amount = money(invoice.value(QStringLiteral("total")));
    // The first 8 is the 4 pixel inset at both ends of the band, the second the gap before the
    // label. With W = 280 and a label 60 wide the amount gets 196, well above the least width of
    // 112.
    const qreal amount_w = std::max(W * 0.4, W - 2 * margin - 8 - r.advance(f, QStringLiteral("الإجمالي")) - 8);
    r.text(QRectF(margin + 4, r.y, amount_w, h), r.fitted(f, amount, amount_w), Qt::white,
           Qt::AlignLeft | Qt::AlignVCenter, amount);
    r.text(QRectF(W * 0.5, r.y, W * 0.5 - margin - 4, h), f, Qt::white, Qt::AlignRight | Qt::AlignVCenter,
           QStringLiteral("الإجمالي"));
    r.y += h + 6;
    r.end_block();
  }
  r.rule(2);

  // 20-22. Paid, change, remaining.
  r.row(_paid_labels(invoice).first, money(invoice.value(QStringLiteral("paid"))));
  // The change row appears only for a positive amount, while paid and remaining are printed even
  // at zero.
  const double change = _real_or_zero(invoice.value(QStringLiteral("change")), "change");
  if (change > 0) r.row(QStringLiteral("المرتجع"), money(change));
  r.row(QStringLiteral("المتبقي"), money(invoice.value(QStringLiteral("remaining"))));

  // 23. Loyalty block.
  if (_has_named_customer(invoice)) {
    const qint64 earned = _whole_or_zero(invoice.value(QStringLiteral("points_earned")), "points_earned");
    const qint64 redeemed = _whole_or_zero(invoice.value(QStringLiteral("points_redeemed")), "points_redeemed");
    const qint64 balance = _whole_or_zero(invoice.value(QStringLiteral("customer_points")), "customer_points");
    r.rule(1, true);
    r.center(QStringLiteral("نقاط الولاء / Loyalty Points"), r.sz_small, true);
    if (earned > 0) r.row(QStringLiteral("النقاط المكتسبة"), QStringLiteral("+") + QString::number(earned), r.sz_small);
    if (redeemed > 0)
      r.row(QStringLiteral("النقاط المستبدلة"), QStringLiteral("-") + QString::number(redeemed), r.sz_small);
    r.row(QStringLiteral("رصيد النقاط الحالي"), QString::number(balance), r.sz_small, true, true);
  }

  // 24. QR code.
  const QPixmap qr = _zatca_qr_pixmap(invoice, settings);
  if (!qr.isNull()) {
    r.y += 8;
    // A square of whole pixels, limited by both the paper and a fixed size: W = 280 gives 117, cut
    // to 115; a compact roll with W = 210 gives 88, below its limit of 95.
    const qreal side = std::min(r.compact ? 95.0 : 115.0, std::trunc(W * 0.42));
    r.image(QRectF((W - side) / 2.0, r.y, side, side), qr);
    r.y += side + 6;
    r.end_block();
  }

  // 25-28. Notes, printed by, footer.
  const QString notes = _text(invoice.value(QStringLiteral("notes"))).trimmed();
  if (!notes.isEmpty()) {
    r.rule(1, true);
    r.center(before_label(notes, QStringLiteral(" : ملاحظات")), r.sz_small, false, Qt::TextForceLeftToRight);
  }
  const QString printed_by = _text(invoice.value(QStringLiteral("printed_by"))).trimmed();
  if (!printed_by.isEmpty()) {
    r.y += 4;
    r.center(before_label(printed_by, QStringLiteral(" : طبع بواسطة")), r.sz_small, false, Qt::TextForceLeftToRight);
  }
  r.rule(1, true);
  QString footer = _text(settings.value(QStringLiteral("receipt_footer")));
  if (footer.isEmpty()) footer = QStringLiteral("شكراً لزيارتكم");
  r.center(footer, r.sz_normal);
  // This counts although nothing is drawn, because the page length is computed from r.y.
  r.y += r.margin;  // a little paper below the last line
  r.end_block();
}

}  // namespace

// The order matters: the layout needs only the page's width, its final y then sets the page's
// height, and the painter begins after that, so that the job starts with the new page size.
void _paint_thermal(QPrinter& printer, const Record& invoice, const Record& settings, const QString& size,
                    double max_page_mm) {
  const bool compact = _normalize_size(size) == QLatin1String("58mm");
  const qreal W = printer.pageRect(QPrinter::DevicePixel).width();
  ReceiptLayout layout(&printer, W, compact);
  lay_out_receipt(layout, invoice, settings);

  // Make the roll page as long as the receipt (within the longest page),
  // keeping its width, name and margins.
  const QPageLayout current = printer.pageLayout();
  const QMarginsF margins = current.margins(QPageLayout::Millimeter);
  // The fallback of 96 avoids a division by zero if the printer reports no resolution.
  const double resolution = printer.resolution() > 0 ? printer.resolution() : 96;
  const double content_mm = layout.y / resolution * 25.4;
  // Rounded up with 2 mm to spare, so that the last block does not spill onto a second page. 1600
  // pixels at 203 dpi are about 200.2 mm; with margins of 2 and 2 that gives 205 + 2 = 207 mm. A
  // receipt longer than max_page_mm is spread over several pages by the loop below.
  const double page_mm = std::min(std::ceil(content_mm + margins.top() + margins.bottom()) + 2.0, max_page_mm);
  const QSizeF paper = current.pageSize().size(QPageSize::Millimeter);
  // ExactMatch keeps the computed length; a looser match could snap it to a standard paper size.
  const QPageSize roll(QSizeF(paper.width(), page_mm), QPageSize::Millimeter, current.pageSize().name(),
                       QPageSize::ExactMatch);
  printer.setPageLayout(QPageLayout(roll, QPageLayout::Portrait, margins, QPageLayout::Millimeter));

  QPainter painter;
  if (!painter.begin(&printer)) throw PrinterUnavailableError(QStringLiteral("لم يتمكن النظام من بدء مهمة الطباعة"));
  // Read again because the page layout has just changed.
  const qreal page_height = printer.pageRect(QPrinter::DevicePixel).height();
  qreal offset = 0;
  for (const Block& block : layout.blocks) {
    // A block that does not fit goes whole onto a new page.
    if (block.bottom - offset > page_height && block.top > offset + layout.margin) {
      // On a page 1000 high, a block from 980 to 1020 starts a new page with the offset at 976 and
      // is drawn from 4 down. After that its top is no longer beyond offset + margin, so a block
      // taller than a page is not moved a second time.
      printer.newPage();
      offset = block.top - layout.margin;
    }
    for (const DrawOp& op : block.ops) draw_op(painter, op, offset);
  }
  painter.end();
}

}  // namespace tarnu::invoice_printing
