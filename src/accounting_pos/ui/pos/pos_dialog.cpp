#include "accounting_pos/ui/pos/pos_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDateTime>
#include <QHash>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/money.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/ui/widgets/input_hold.h"
#include "accounting_pos/services/cashier_service.h"
#include "accounting_pos/services/customer_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/sales_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/pos/smart_money_line_edit.h"
#include "accounting_pos/ui/pos/pos_text.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/einvoice_waiting.h"
#include "accounting_pos/ui/widgets/held_presses.h"
#include "accounting_pos/ui/widgets/link_wait_sign.h"
#include "accounting_pos/ui/widgets/one_line_notice.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/scanned_cells.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

// Whether the main device answers now; a device that is its own main
// device always does.
bool main_device_answers() {
  try {
    db_session([](Connection& c) {
      if (c.is_remote()) c.execute(QStringLiteral("SELECT 1"));
    });
    return true;
  } catch (const ServerUnavailableError&) {
    return false;
  }
}

PosPriceInquiryFactory& price_inquiry_slot() {
  static PosPriceInquiryFactory factory;
  return factory;
}

PosSettingsDialogFactory& settings_dialog_slot() {
  static PosSettingsDialogFactory factory;
  return factory;
}

// The quantity, price and discount cells take what the cashier types as
// typed: a text the figure reader refuses keeps the editor open with it and
// says why; leaving the editor keeps the cell as it was. What is taken is
// written back as the window writes figures. A scanner's code and Enter
// (the cashier's focus left in the cart) changes no cell: the window
// refuses it.
class CartNumberDelegate : public QStyledItemDelegate {
 public:
  // The refusal of `typed` in `column`, none when it reads; how the window
  // writes the figure of `column`; how it says a refusal; what it does with
  // a scanned code that reached the cell of `column`.
  using Check = std::function<TypedFigure(int column, const QString& typed)>;
  using Write = std::function<QString(int column, double value)>;
  using Tell = std::function<void(const QString& refusal)>;
  using Scanned = std::function<void(int column, const QString& code)>;
  CartNumberDelegate(QTableWidget* table, Check check, Write write, Tell tell, Scanned scanned)
      : QStyledItemDelegate(table),
        table_(table),
        check_(std::move(check)),
        write_(std::move(write)),
        tell_(std::move(tell)),
        scanned_(std::move(scanned)),
        pace_(new ScanPace(table, this)) {}

  static bool is_figure_column(int column) { return column >= 4 && column <= 6; }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor && is_figure_column(index.column())) {
      editors_.insert(editor, FigureEditor{index.column(), false, index});
      connect(editor, &QObject::destroyed, this, [this](QObject* gone) { editors_.remove(gone); });
    }
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    QStyledItemDelegate::setEditorData(editor, index);
    // Watched after the view put this delegate's filter on the editor, so
    // that the pace has counted each key (its Enter too) before it is read here.
    if (const auto open = editors_.find(editor); open != editors_.end() && !open->paced) {
      pace_->watch(editor);
      open->paced = true;
    }
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line || !is_figure_column(index.column())) {
      QStyledItemDelegate::setModelData(editor, model, index);
      return;
    }
    if (pace_->scanned()) return;
    const TypedFigure figure = check_(index.column(), line->text());
    if (!figure) return;
    model->setData(index, write_(index.column(), *figure), Qt::EditRole);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* line = qobject_cast<QLineEdit*>(object);
    const auto open = editors_.constFind(object);
    if (line && event->type() == QEvent::KeyPress && open != editors_.constEnd()) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      const int column = open->column;
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (const std::optional<QString> code = pace_->scanned()) {
          // What the hand typed before the scan is the cell's figure, as if
          // entered, when it reads; the cell's own rule for one that does not.
          const QString by_hand = ScannedCells::typed_before(line->text(), *code);
          const QPersistentModelIndex index = open->index;
          if (!by_hand.isEmpty() && index.isValid() && by_hand != index.data().toString()) {
            if (const TypedFigure figure = check_(column, by_hand))
              table_->model()->setData(index, write_(column, *figure), Qt::EditRole);
          }
          emit closeEditor(line, QAbstractItemDelegate::RevertModelCache);
          scanned_(column, *code);
          return true;
        }
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        const TypedFigure figure = check_(column, line->text());
        if (!figure) {
          tell_(figure.refusal);
          return true;  // the editor stays open with what was typed
        }
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  struct FigureEditor {
    int column;
    bool paced;  // its keys reach the pace
    QPersistentModelIndex index;
  };
  QTableWidget* table_;
  mutable QHash<const QObject*, FigureEditor> editors_;  // the open editors of figure cells
  Check check_;
  Write write_;
  Tell tell_;
  Scanned scanned_;
  ScanPace* pace_;
};

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Watches every key the sale window and its pad take, wherever the focus
// is: a scanner's code whose keys landed outside the code field (on the
// payment drop-down, the customer's fields, the cart, a button) is put
// back where it landed and taken by the code field, and its Enter goes no
// further (it would open the pad, search a customer or press a button).
class StrayScan : public ScanPace {
 public:
  explicit StrayScan(PosDialog* window) : ScanPace(qApp, window), window_(window) {}

  // Whether the burst now being typed began on `widget` itself.
  bool began_on(const QWidget* widget) const { return start_.widget == widget; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyRelease) released_ = true;
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        in_window(static_cast<QWidget*>(watched)))
      window_->_cashier_acted();
    // Codes Entered before anything else the cashier does are in the cart
    // before it acts (a save, the pad, a click): what came after them waits.
    // The keyboard stays where the cashier put it: each line added would
    // otherwise take it back to the code field, and the key or Enter now
    // being handled would land there.
    if (window_->_scans_queued() && acts_beside_the_code_field(watched, *event)) {
      const QPointer<QWidget> focus = QApplication::focusWidget();
      window_->guarded("barcode enter", [this] { window_->_add_queued_barcodes(); });
      if (focus && focus != QApplication::focusWidget()) focus->setFocus(Qt::OtherFocusReason);
    }
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!in_window(widget)) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The same press going on to a parent that its child left it to, or
    // handed by a view to the editor it opened, is no second key.
    const qint64 made = made_at(*key);
    if (key == last_key_ && made == last_made_ && !released_ && last_receiver_ &&
        (widget->isAncestorOf(last_receiver_) || last_receiver_->isAncestorOf(widget)))
      return false;
    released_ = false;
    last_key_ = key;
    last_made_ = made;
    last_receiver_ = widget;
    ScanPace::eventFilter(watched, event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const std::optional<QString> code = scanned();
      if (!code || window_->_scan_has_own_field(widget)) return false;
      put_back();
      QWidget* pad = window_->quick_payment_dialog;
      if (pad && pad->isVisible() && widget->window() == pad) {
        pad->close();
        window_->activateWindow();
      }
      const QString taken = *code;
      reset();
      window_->guarded("scan outside the code field", [this, &taken] { window_->_take_stray_scan(taken); });
      return true;
    }
    // Before the burst's first key acts: what it may change.
    if (!key->text().isEmpty() && burst() == key->text()) start_ = Start::of(widget);
    return false;
  }

 private:
  // What a burst's keys may change where they land: a line's text, a
  // drop-down's choice (its letters pick an entry), a list's current row.
  struct Start {
    QPointer<QWidget> widget;
    QPointer<QLineEdit> line;
    QString text;
    QPointer<QComboBox> combo;
    int index = -1;
    QPersistentModelIndex current;
    static Start of(QWidget* widget) {
      Start start;
      start.widget = widget;
      start.combo = qobject_cast<QComboBox*>(widget);
      start.line = start.combo ? start.combo->lineEdit() : qobject_cast<QLineEdit*>(widget);
      if (start.line) start.text = start.line->text();
      if (start.combo) start.index = start.combo->currentIndex();
      if (auto* view = qobject_cast<QAbstractItemView*>(widget)) start.current = view->currentIndex();
      return start;
    }
  };

  bool acts_beside_the_code_field(QObject* watched, const QEvent& event) const {
    switch (event.type()) {
      case QEvent::Shortcut:
        return true;
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        return watched->isWidgetType() && watched != window_->barcode_input &&
               in_window(static_cast<QWidget*>(watched));
      default:
        return false;
    }
  }

  bool in_window(const QWidget* widget) const {
    const QWidget* top = widget->window();
    const QWidget* pad = window_->quick_payment_dialog.data();
    if (top == window_ || (pad && top == pad)) return true;
    // A list that drops from one of the window's fields.
    if (top->windowType() != Qt::Popup) return false;
    for (const QWidget* up = top->parentWidget(); up; up = up->parentWidget())
      if (up == window_) return true;
    return false;
  }

  void put_back() {
    const Start start = start_;
    start_ = Start{};
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (start.line && !start.line->isReadOnly() && start.line->text() != start.text) {
      const QSignalBlocker blocker(start.line.data());
      start.line->setText(start.text);
    }
    if (start.combo && start.index >= 0 && start.combo->currentIndex() != start.index)
      start.combo->setCurrentIndex(start.index);
    if (auto* view = qobject_cast<QAbstractItemView*>(start.widget.data());
        view && start.current.isValid() && view->currentIndex() != start.current)
      view->setCurrentIndex(start.current);
  }

  PosDialog* window_;
  Start start_;
  const QKeyEvent* last_key_ = nullptr;  // compared, never read
  qint64 last_made_ = -1;
  QPointer<QWidget> last_receiver_;
  bool released_ = false;  // a key was let go since the last press
};

void set_pos_price_inquiry_factory(PosPriceInquiryFactory factory) { price_inquiry_slot() = std::move(factory); }
void set_pos_settings_dialog_factory(PosSettingsDialogFactory factory) {
  settings_dialog_slot() = std::move(factory);
}
PosPriceInquiryFactory pos_price_inquiry_factory() { return price_inquiry_slot(); }
PosSettingsDialogFactory pos_settings_dialog_factory() { return settings_dialog_slot(); }

// ---------------------------------------------------------------- prompts

// The till's boxes are the back office's, standard buttons named alike.
void PosPrompts::warning(QWidget* parent, const QString& title, const QString& text) {
  prompter().warning(parent, title, text);
}

void PosPrompts::information(QWidget* parent, const QString& title, const QString& text) {
  prompter().information(parent, title, text);
}

bool PosPrompts::question(QWidget* parent, const QString& title, const QString& text) {
  // No is the default: Enter from a scanner must not answer Yes by itself.
  return prompter().question(parent, title, text, false);
}

std::optional<QString> PosPrompts::text_input(QWidget* parent, const QString& title, const QString& label) {
  return prompter().text_input(parent, title, label);
}

std::optional<double> PosPrompts::amount_input(QWidget* parent, const QString& title, const QString& label,
                                             int decimals) {
  // A text box read by the one figure reader: a number box would cut 10^21
  // to its top and drop a scanner's 13th digit.
  const Translator translator(language_.isEmpty() ? interface_language() : language_);
  QString typed = money_text(0.0, decimals);
  QString caption = label.trimmed();
  while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
  for (;;) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(typed);
    name_standard_buttons(dialog, translator);
    // What is shown is selected, so that typing replaces it.
    QTimer::singleShot(0, &dialog, [&dialog] {
      if (auto* field = dialog.findChild<QLineEdit*>()) field->selectAll();
    });
    if (prompter().exec_dialog(dialog) != QDialog::Accepted) return std::nullopt;
    typed = dialog.textValue();
    const TypedFigure amount = read_figure(typed, caption.trimmed(), FigureRule{decimals}, translator);
    if (amount) return *amount;
    // Asked again with what was typed, as typed.
    warning(parent, title, amount.refusal);
  }
}

PosPrompts::PrintChoice PosPrompts::after_sale_print(QWidget* parent, const QString& title, const QString& text,
                                                     const QString& print_text, const QString& preview_text,
                                                     const QString& new_invoice_text) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Information);
  box.setWindowTitle(title);
  box.setText(text);
  QPushButton* print = box.addButton(print_text, QMessageBox::AcceptRole);
  QPushButton* preview = box.addButton(preview_text, QMessageBox::ActionRole);
  QPushButton* fresh = box.addButton(new_invoice_text, QMessageBox::RejectRole);
  box.setDefaultButton(print);
  box.setEscapeButton(fresh);
  box.setLayoutDirection(Translator(interface_language()).direction());
  box.exec();
  if (box.clickedButton() == print) return PrintChoice::Print;
  if (box.clickedButton() == preview) return PrintChoice::Preview;
  return PrintChoice::NewInvoice;
}

// ---------------------------------------------------------------- construction

PosDialog::PosDialog(std::shared_ptr<ProductService> product_service_,
                     std::shared_ptr<SalesService> sales_service_,
                     std::shared_ptr<CustomerService> customer_service_,
                     std::shared_ptr<CashierService> cashier_service_, UserRecord user_,
                     std::shared_ptr<SettingsService> settings_service_, QWidget* parent)
    : QDialog(parent),
      product_service(std::move(product_service_)),
      sales_service(std::move(sales_service_)),
      customer_service(std::move(customer_service_)),
      cashier_service(std::move(cashier_service_)),
      user(std::move(user_)),
      settings_service(settings_service_ ? std::move(settings_service_) : std::make_shared<SettingsService>()),
      clock(&monotonic_seconds),
      prompts_(std::make_unique<PosPrompts>()) {
  pos_settings = settings_service->get_system_settings();
  translator.set_language(device_language(*settings_service));
  prompts_->set_language(translator.language());
  current_invoice_no = sales_service->next_invoice_no();

  if (!user.isEmpty()) {
    const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")));
    _user_warehouse_id = id != 0 ? id : 1;
  } else {
    _user_warehouse_id = 1;
  }
  const QString warehouse_name = user.value(QStringLiteral("default_warehouse_name")).toString();
  _user_warehouse_name =
      warehouse_name.isEmpty() ? tr_text(QStringLiteral("pos.default_warehouse")) : translator.seeded_name(warehouse_name);

  setObjectName(QStringLiteral("posDialog"));
  setWindowTitle(tr_text(QStringLiteral("pos.title")));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  // The designed minimum, but never more than the screen offers: a window
  // maximised under a title bar must still show its bottom bar.
  QSize minimum(1180, 760);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize available = screen->availableGeometry().size();
    minimum = minimum.boundedTo(QSize(available.width() - 16, available.height() - 48));
  }
  setMinimumSize(minimum.expandedTo(QSize(640, 480)));
  setLayoutDirection(translator.direction());

  _build_ui();
  _bind_keyboard_shortcuts();
  _apply_pos_settings();
  _load_customers();
  _load_categories();
  _load_products(QString());
  barcode_input->setFocus();
  setWindowState(windowState() | Qt::WindowMaximized);
}

PosDialog::~PosDialog() = default;

void PosDialog::set_prompts(std::unique_ptr<PosPrompts> prompts) {
  prompts_ = prompts ? std::move(prompts) : std::make_unique<PosPrompts>();
  prompts_->set_language(translator.language());
}

void PosDialog::guarded(const char* action, const std::function<void()>& handler) {
  run_pos_action(action, translator, logger(), handler, [this](const QString& text) {
    _show_notice(text);
    // As with an unknown code: the next scan replaces this one.
    if (barcode_input && barcode_input->hasFocus()) barcode_input->selectAll();
  });
}

Logger PosDialog::logger() { return get_logger(QStringLiteral("accounting_pos.ui.pos_dialog")); }

double PosDialog::now() const { return clock ? clock() : monotonic_seconds(); }

double PosDialog::input_moment() const {
  if (queued_scan_moment_) return *queued_scan_moment_;
  const double moment = now();
  const std::optional<qint64> made = handing_on_input_made_at();
  if (!made) return moment;
  return moment - static_cast<double>(std::max<qint64>(input_clock_ms() - *made, 0)) / 1000.0;
}

bool PosDialog::input_handed_on() const { return handing_on_input_made_at().has_value(); }

void PosDialog::_build_ui() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(6, 6, 6, 6);
  root->setSpacing(5);
  root->addWidget(_header_panel());

  auto* body = new QHBoxLayout();
  body->setSpacing(5);
  body->addWidget(_invoice_area(), 7);
  body->addWidget(_products_area(), 4);
  root->addLayout(body, 1);

  root->addWidget(_shortcuts_bar());
}

// ---------------------------------------------------------------- header

QFrame* PosDialog::_header_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("posTopPanel"));
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(6);

  // Net amount in large type.
  auto* net_box = new QFrame();
  net_box->setObjectName(QStringLiteral("posNetBox"));
  auto* net_layout = new QVBoxLayout(net_box);
  net_layout->setContentsMargins(8, 7, 8, 7);
  auto* net_title = new QLabel(tr_text(QStringLiteral("pos.net_amount")));
  net_title->setObjectName(QStringLiteral("posNetTitle"));
  total_label = new QLabel(_fmt(0.0));
  total_label->setObjectName(QStringLiteral("posNetValue"));
  total_label->setAlignment(Qt::AlignCenter);
  net_layout->addWidget(net_title);
  net_layout->addWidget(total_label, 1);
  // The box keeps one width whatever the total, so the fields beside it
  // (the code field and Sell among them) never move as the sale grows.
  total_label->ensurePolished();
  net_box_font_px_ = QFontInfo(total_label->font()).pixelSize();
  net_box->setFixedWidth(QFontMetrics(total_label->font()).horizontalAdvance(_fmt(999999.0)) + 28);

  // Document data.
  auto* doc_group = new QFrame();
  doc_group->setObjectName(QStringLiteral("posHeaderGroup"));
  auto* grid = new QGridLayout(doc_group);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);

  invoice_no = _readonly_input(current_invoice_no);
  subtotal_label = _readonly_input(_fmt(0.0));
  discount_input = _money_input(_fmt(0.0), true);
  connect(discount_input, &QLineEdit::textChanged, this,
          [this] { guarded("discount", [this] { _recalculate_totals(); }); });
  tax_label = _readonly_input(_fmt(0.0));
  // Room for seven-figure sums from the start: a figure that grows must not
  // widen its group and push the code field and Sell aside.
  for (QLabel* figure : {subtotal_label, tax_label}) {
    figure->ensurePolished();
    figure->setMinimumWidth(figure->fontMetrics().horizontalAdvance(_fmt(9999999.0)) + 16);
    figure->setSizePolicy(QSizePolicy::Ignored, figure->sizePolicy().verticalPolicy());
  }

  payment_method = new QComboBox();
  payment_method->setObjectName(QStringLiteral("posCompactInput"));
  payment_method->addItem(tr_text(QStringLiteral("payment.cash")), PAYMENT_CASH);
  payment_method->addItem(tr_text(QStringLiteral("payment.card")), PAYMENT_CARD);
  payment_method->addItem(tr_text(QStringLiteral("payment.credit")), PAYMENT_CREDIT);
  payment_method->addItem(tr_text(QStringLiteral("payment.mixed")), PAYMENT_MIXED);
  // A plain list under the field: the style's own popup, laid over the
  // current entry, hid the fourth entry behind a scroll arrow.
  payment_method->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  payment_method->view()->setMinimumWidth(payment_method->view()->sizeHintForColumn(0) + 40);
  connect(payment_method, &QComboBox::currentIndexChanged, this,
          [this] { guarded("payment method", [this] { _payment_method_changed(); }); });

  customer_combo = new QComboBox();
  customer_combo->setObjectName(QStringLiteral("posCompactInput"));
  customer_combo->setMinimumWidth(160);
  // Typing in the drop-down filters its entries; Enter searches every customer.
  customer_combo->setEditable(true);
  customer_combo->setInsertPolicy(QComboBox::NoInsert);
  if (QCompleter* completer = customer_combo->completer()) {
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
  }
  customer_combo->lineEdit()->installEventFilter(this);
  connect(customer_combo->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    // A typed text that picked nothing shows the chosen customer again.
    const int index = customer_combo->currentIndex();
    if (index >= 0 && customer_combo->currentText() != customer_combo->itemText(index) &&
        !customer_combo->view()->isVisible())
      customer_combo->setEditText(customer_combo->itemText(index));
  });
  connect(customer_combo, &QComboBox::currentIndexChanged, this,
          [this] { guarded("customer", [this] { _customer_changed(); }); });
  customer_phone_input = new QLineEdit();
  customer_phone_input->setObjectName(QStringLiteral("posCompactInput"));
  customer_phone_input->setMinimumWidth(110);
  customer_phone_input->setPlaceholderText(tr_text(QStringLiteral("pos.customer_phone")));
  connect(customer_phone_input, &QLineEdit::returnPressed, this,
          [this] { guarded("customer phone", [this] { _search_customer_by_phone(); }); });

  auto* points_row = new QHBoxLayout();
  points_row->setContentsMargins(0, 0, 0, 0);
  points_row->setSpacing(8);
  points_label = new QLabel(QString());
  points_label->setObjectName(QStringLiteral("posFieldLabel"));
  points_label->setStyleSheet(QStringLiteral("color: #2e7d32; font-weight: bold; font-size: 9pt;"));
  points_label->setMinimumWidth(10);  // a long name must not widen the window
  points_label->hide();
  use_points_checkbox = new QCheckBox(tr_text(QStringLiteral("pos.use_points")));
  use_points_checkbox->setStyleSheet(QStringLiteral("font-weight: bold; color: #d32f2f; font-size: 9pt;"));
  use_points_checkbox->hide();
  connect(use_points_checkbox, &QCheckBox::stateChanged, this,
          [this](int state) { guarded("use points", [this, state] { _toggle_use_points(state); }); });
  points_row->addWidget(points_label);
  points_row->addWidget(use_points_checkbox);
  points_row->addStretch();

  auto* warehouse_badge = new QLabel(QStringLiteral("🏪 ") + _user_warehouse_name);
  warehouse_badge->setObjectName(QStringLiteral("fieldLabel"));
  warehouse_badge->setStyleSheet(QStringLiteral(
      "font-weight: bold; color: #1565c0; padding: 2px 8px; background: #e3f2fd; border-radius: 4px; "
      "border: none;"));
  warehouse_badge->setAlignment(Qt::AlignCenter);

  time_label = new QLabel();
  time_label->setObjectName(QStringLiteral("posTimeLabel"));
  time_label->setAlignment(Qt::AlignCenter);
  time_label->setStyleSheet(QStringLiteral(
      "font-weight: bold; color: #555555; padding: 2px 8px; font-size: 8pt; background: #f5f5f5; "
      "border-radius: 4px; border: 1px solid #e0e0e0;"));
  time_timer = new QTimer(this);
  connect(time_timer, &QTimer::timeout, this, [this] { guarded("clock", [this] { _update_time(); }); });
  time_timer->start(1000);
  _update_time();

  // The warehouse and the clock head the group rather than taking a column
  // of their own, and the phone field sits under the customer: side by side
  // they asked for more width than the window has at its smallest.
  auto* status_row = new QHBoxLayout();
  status_row->setContentsMargins(0, 0, 0, 0);
  status_row->setSpacing(6);
  status_row->addStretch(1);
  for (QLabel* status : {warehouse_badge, time_label}) {
    status->setSizePolicy(status->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    status_row->addWidget(status);
  }
  grid->addLayout(status_row, 0, 0, 1, 6);
  _add_field(grid, tr_text(QStringLiteral("pos.invoice_no")), invoice_no, 1, 0);
  _add_field(grid, tr_text(QStringLiteral("pos.subtotal")), subtotal_label, 1, 2);
  _add_field(grid, tr_text(QStringLiteral("pos.discount")), discount_input, 1, 4);
  _add_field(grid, tr_text(QStringLiteral("pos.tax")), tax_label, 2, 0);
  _add_field(grid, tr_text(QStringLiteral("pos.invoice_type")), payment_method, 2, 2);
  _add_field(grid, tr_text(QStringLiteral("pos.customer")), customer_combo, 2, 4);
  grid->addWidget(customer_phone_input, 3, 5);
  // A sale kept unsent is said in the free part of the phone's row, on one
  // line: the header keeps its height and the touch cards their room.
  einvoice_notice_label = new OneLineNotice();
  einvoice_notice_label->setObjectName(QStringLiteral("posEinvoiceNotice"));
  einvoice_notice_label->setStyleSheet(window_notice_style());
  einvoice_notice_label->hide();
  grid->addWidget(einvoice_notice_label, 3, 0, 1, 5);
  // The customer summary takes the whole free row, so it stays on one line.
  grid->addLayout(points_row, 4, 0, 1, 6);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(5, 3);

  // Entry of the next item.
  auto* entry_group = new QFrame();
  entry_group->setObjectName(QStringLiteral("posHeaderGroup"));
  auto* entry = new QGridLayout(entry_group);
  entry->setContentsMargins(8, 6, 8, 6);
  entry->setHorizontalSpacing(5);
  entry->setVerticalSpacing(4);

  barcode_input = new QLineEdit();
  barcode_input->setObjectName(QStringLiteral("posBarcodeInput"));
  barcode_input->setPlaceholderText(tr_text(QStringLiteral("pos.barcode_placeholder")));
  live_search_timer_ = new QTimer(this);
  live_search_timer_->setSingleShot(true);
  // Longer than a scanner's gap between keys: a scanned code is never
  // searched part by part.
  live_search_timer_->setInterval(static_cast<int>(2 * kScannerGapMs));
  connect(live_search_timer_, &QTimer::timeout, this, [this] { guarded("product search", [this] { _live_search(); }); });
  connect(barcode_input, &QLineEdit::textChanged, this, [this](const QString& text) {
    guarded("product search", [this, text] { _barcode_text_changed(text); });
  });
  connect(barcode_input, &QLineEdit::textEdited, this,
          [this] { guarded("barcode edit", [this] { _barcode_text_edited(); }); });
  barcode_input->installEventFilter(this);
  // Installed after the window's filter, so it has seen the Enter first.
  scan_pace_ = new ScanPace(barcode_input);
  stray_scan_ = new StrayScan(this);
  scan_queue_ = new ScanQueue(
      barcode_input,
      [this](const QStringList& codes) -> ScanAsks::Read {
        return [service = product_service, codes, category = selected_category_id, warehouse = search_warehouse()] {
          return service->saleable_products_by_codes(codes, category, warehouse);
        };
      },
      [] { return is_network_client(); }, this);
  scan_queue_->guard = [this](const std::function<void()>& work) { guarded("barcode enter", work); };
  scan_queue_->add_one = [this](const ScanQueue::Scan& scan, const Records& found) { _add_scan(scan, found); };
  scan_queue_->lost = [this](const QList<ScanQueue::Scan>& lost) { _lose_queued_scans(lost); };
  // Typed after the codes added: an edit of the field.
  scan_queue_->typed_back = [this] { _enter_opens_quick_payment = false; };
  scan_queue_->settled = [this] { queued_scan_moment_.reset(); };
  aim_held_presses_at_widgets();  // the sale window may run without the main window

  qty_input = _money_input(QStringLiteral("1"), true);
  qty_input->setAlignment(Qt::AlignCenter);
  QPushButton* minus = _small_button(QStringLiteral("-"), [this] { _decrease_qty(); });
  QPushButton* plus = _small_button(QStringLiteral("+"), [this] { _increase_qty(); });

  sell_button = new QPushButton(tr_text(QStringLiteral("pos.sell")));
  sell_button->setObjectName(QStringLiteral("posSellButton"));
  sell_button->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
  // The style sheet lays an icon and its caption out by the program's
  // direction, which may differ from the window's after a switch of language
  // at sign-in: the button takes the program's direction, and in a program
  // running right to left its caption is centred explicitly, or it lands at
  // the far edge of the button.
  sell_button->setLayoutDirection(QGuiApplication::layoutDirection());
  if (QGuiApplication::layoutDirection() == Qt::RightToLeft)
    sell_button->setStyleSheet(QStringLiteral("QPushButton#posSellButton { text-align: center; }"));
  sell_button->setAutoDefault(false);
  sell_button->setDefault(false);
  sell_button->setFocusPolicy(Qt::NoFocus);
  connect(sell_button, &QPushButton::clicked, this,
          [this] { guarded("sell", [this] { _sell_button_clicked(); }); });

  notice_label = new QLabel();
  notice_label->setObjectName(QStringLiteral("posNoticeLabel"));
  notice_label->setWordWrap(true);
  notice_label->setAlignment(Qt::AlignCenter);
  notice_label->setStyleSheet(window_notice_style());
  notice_label->hide();

  entry->addWidget(_field_label(tr_text(QStringLiteral("pos.barcode_placeholder"))), 0, 0, 1, 3);
  entry->addWidget(barcode_input, 1, 0, 1, 3);
  entry->addWidget(notice_label, 2, 0, 1, 3);
  entry->addWidget(_field_label(tr_text(QStringLiteral("pos.quantity"))), 3, 0, 1, 3);
  entry->addWidget(plus, 4, 0);
  entry->addWidget(qty_input, 4, 1);
  entry->addWidget(minus, 4, 2);
  entry->addWidget(sell_button, 5, 0, 1, 3);
  link_wait_sign = new LinkWaitSign(tr_text(QStringLiteral("status.waiting_main_device")));
  entry->addWidget(link_wait_sign, 6, 0, 1, 3);

  layout->addWidget(net_box, 0);
  // The document data takes most of the room beyond the minimum; the entry
  // of the next item stays a compact column.
  layout->addWidget(doc_group, 3);
  layout->addWidget(entry_group, 1);
  return panel;
}

void PosDialog::_update_time() {
  const QLocale locale(translator.is_rtl() ? QLocale::Arabic : QLocale::English);
  const QString text =
      locale.toString(QDateTime::currentDateTime(), QStringLiteral("dd MMMM yyyy  |  hh:mm:ss ap"));
  time_label->setText(QStringLiteral("📅 ") + text);
}

// ---------------------------------------------------------------- cart panel

QFrame* PosDialog::_invoice_area() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("posMainPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->setSpacing(5);

  invoice_table = new QTableWidget(0, 9);
  invoice_table->setObjectName(QStringLiteral("posInvoiceTable"));
  invoice_table->setHorizontalHeaderLabels(
      {QStringLiteral("id"), tr_text(QStringLiteral("pos.col_no")), tr_text(QStringLiteral("pos.col_barcode")),
       tr_text(QStringLiteral("pos.col_item")), tr_text(QStringLiteral("pos.quantity")),
       tr_text(QStringLiteral("pos.col_price")), tr_text(QStringLiteral("pos.discount")),
       tr_text(QStringLiteral("pos.col_total")), QString()});
  invoice_table->setColumnHidden(0, true);
  invoice_table->setItemDelegate(new CartNumberDelegate(
      invoice_table,
      [this](int column, const QString& typed) {
        const QString caption = invoice_table->horizontalHeaderItem(column)->text();
        FigureRule rule = column == 4 ? _quantity_rule() : _money_rule();
        // A line's quantity or price emptied is no figure; only its discount
        // reads as none.
        rule.required = column != 6;
        return read_figure(typed, caption, rule, translator);
      },
      [this](int column, double value) { return column == 4 ? _fmt_qty(value) : _fmt(value); },
      [this](const QString& refusal) { _show_notice(refusal); },
      [this](int column, const QString& code) {
        guarded("scan in a cart cell", [this, column, code] {
          // A cell its first key opened was no figure being typed: the
          // cashier's focus was only left on the cart.
          if (stray_scan_ && stray_scan_->began_on(invoice_table)) {
            _take_stray_scan(code);
            return;
          }
          _refuse_scanned_code(code, invoice_table->horizontalHeaderItem(column)->text());
        });
      }));
  QHeaderView* header = invoice_table->horizontalHeader();
  // The item's name takes the free width; the other columns are as wide as
  // their captions and figures, so no caption is cut in either language.
  header->setMinimumSectionSize(36);  // the style's default minimum is wider than "#"
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  header->setSectionResizeMode(3, QHeaderView::Stretch);
  invoice_table->setAlternatingRowColors(true);
  // Column 1 numbers the lines; the row header would repeat it.
  invoice_table->verticalHeader()->hide();
  connect(invoice_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    guarded("cart edit", [this, item] { _invoice_item_changed(item); });
  });
  connect(invoice_table, &QTableWidget::cellClicked, this, [this](int row, int column) {
    guarded("cart click", [this, row, column] { _invoice_cell_clicked(row, column); });
  });

  auto* totals = new QFrame();
  totals->setObjectName(QStringLiteral("posTotalsPanel"));
  auto* grid = new QGridLayout(totals);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);

  paid_input = _money_input(_fmt(0.0), true);
  paid_input->set_entry_start([this] { paid_touched_before_entry_ = _paid_touched; });
  remaining_label = _readonly_input(_fmt(0.0));
  change_due_label = _readonly_input(_fmt(0.0));
  items_count_label = _readonly_input(QStringLiteral("0"));
  quantity_count_label = _readonly_input(QStringLiteral("0.000"));
  _add_field(grid, tr_text(QStringLiteral("pos.paid")), paid_input, 0, 0);
  _add_field(grid, tr_text(QStringLiteral("pos.remaining")), remaining_label, 0, 2);
  _add_field(grid, tr_text(QStringLiteral("pos.change_due")), change_due_label, 0, 4);
  _add_field(grid, tr_text(QStringLiteral("pos.items_count")), items_count_label, 1, 0);
  _add_field(grid, tr_text(QStringLiteral("pos.quantity_total")), quantity_count_label, 1, 2);

  connect(paid_input, &QLineEdit::textEdited, this, [this] { _mark_paid_touched(); });
  // A click in Paid is the cashier's too: the net no longer replaces it.
  connect(paid_input, &SmartMoneyLineEdit::pressed, this, [this] { _mark_paid_touched(); });
  connect(paid_input, &QLineEdit::textChanged, this,
          [this] { guarded("paid", [this] { _recalculate_totals(); }); });

  layout->addWidget(invoice_table, 1);
  layout->addWidget(totals);
  return panel;
}

// ---------------------------------------------------------------- shortcuts

QFrame* PosDialog::_shortcuts_bar() {
  auto* bar = new QFrame();
  bar->setObjectName(QStringLiteral("posShortcutBar"));
  shortcut_grid_ = new QGridLayout(bar);
  shortcut_grid_->setContentsMargins(4, 4, 4, 4);
  shortcut_grid_->setSpacing(4);

  struct Entry {
    QString caption;
    std::function<void()> handler;
  };
  const auto key = [this](const char* k) { return tr_text(QString::fromUtf8(k)); };
  const QList<Entry> entries = {
      {key("pos.shortcut.cashier"), [this] { _open_cashier_session(); }},
      {key("pos.shortcut.finish"), [this] { _finish_sale(); }},
      {key("pos.shortcut.quick_pay"), [this] { _show_quick_payment(); }},
      {key("pos.shortcut.fullscreen"), [this] { _toggle_fullscreen(); }},
      {key("pos.shortcut.new"), [this] { _new_invoice(); }},
      {key("pos.shortcut.held"), [this] { _open_held_invoices(); }},
      {key("pos.shortcut.price"), [this] { _open_price_inquiry(); }},
      {key("pos.shortcut.hold"), [this] { _hold_invoice(); }},
      {key("pos.shortcut.settings"), [this] { _open_pos_settings(); }},
      {key("pos.shortcut.close"), [this] { close(); }},
      {key("pos.shortcut.qty"), [this] { _focus_quantity(); }},
      {key("pos.shortcut.price_edit"), [this] { _focus_price(); }},
      {key("pos.shortcut.print"), [this] { _print_receipt(); }},
      {key("pos.shortcut.last_invoice"), [this] { _print_last_invoice(); }},
      {key("pos.shortcut.remove"), [this] { _remove_selected_line(); }},
  };
  shortcut_buttons.clear();
  for (const Entry& entry : entries) {
    auto* button = new QPushButton(entry.caption, bar);
    button->setObjectName(QStringLiteral("posShortcutButton"));
    button->setAutoDefault(false);
    const auto handler = entry.handler;
    connect(button, &QPushButton::clicked, this, [this, handler] { guarded("shortcut button", handler); });
    // The captions set no minimum: the bar decides between one and two rows.
    button->setMinimumWidth(40);
    button->setToolTip(entry.caption);
    shortcut_buttons << button;
  }
  price_inquiry_button_ = shortcut_buttons.at(6);
  settings_button_ = shortcut_buttons.at(8);
  // Both dialogs come from other modules; without them, or without the
  // right, their buttons stay away.
  if (!pos_price_inquiry_factory()) shortcut_off_ << price_inquiry_button_;
  if (!pos_settings_dialog_factory() || !has_permission(user, QStringLiteral("settings.manage")))
    shortcut_off_ << settings_button_;
  for (QPushButton* button : shortcut_off_) button->hide();
  arrange_shortcut_bar();
  return bar;
}

void PosDialog::arrange_shortcut_bar() {
  if (!shortcut_grid_) return;
  QList<QPushButton*> shown;
  int wanted = 0;
  for (QPushButton* button : shortcut_buttons) {
    if (shortcut_off_.contains(button)) continue;
    shown << button;
    wanted += button->sizeHint().width() + shortcut_grid_->spacing();
  }
  if (shown.isEmpty()) return;
  const QMargins margins = contentsMargins() + shortcut_grid_->contentsMargins();
  const int available = width() - margins.left() - margins.right() - 12;
  const int rows = wanted <= available ? 1 : 2;
  if (rows == shortcut_rows_) return;
  shortcut_rows_ = rows;
  const int columns = static_cast<int>((shown.size() + rows - 1) / rows);
  for (QPushButton* button : shortcut_buttons) shortcut_grid_->removeWidget(button);
  for (int i = 0; i < shown.size(); ++i) shortcut_grid_->addWidget(shown.at(i), i / columns, i % columns);
  // Extra width follows the captions' lengths, so the longest is cut last.
  QList<int> widths(shortcut_grid_->columnCount(), 0);
  for (int i = 0; i < shown.size(); ++i)
    widths[i % columns] = std::max(widths[i % columns], shown.at(i)->sizeHint().width());
  for (int column = 0; column < widths.size(); ++column)
    shortcut_grid_->setColumnStretch(column, column < columns ? widths.at(column) : 0);
}

void PosDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  arrange_shortcut_bar();
}

void PosDialog::_bind_keyboard_shortcuts() {
  _shortcuts.clear();
  const QList<QPair<QString, std::function<void()>>> keys = {
      {QStringLiteral("F1"), [this] { _open_cashier_session(); }},
      {QStringLiteral("F2"), [this] { _finish_sale(); }},
      {QStringLiteral("F3"), [this] { _new_invoice(); }},
      {QStringLiteral("F4"), [this] { _open_held_invoices(); }},
      {QStringLiteral("F5"), [this] { _open_price_inquiry(); }},
      {QStringLiteral("F6"), [this] { close(); }},
      {QStringLiteral("F7"), [this] { _hold_invoice(); }},
      {QStringLiteral("F8"), [this] { _focus_quantity(); }},
      {QStringLiteral("F9"), [this] { _focus_price(); }},
      {QStringLiteral("F10"), [this] { _print_receipt(); }},
      {QStringLiteral("F11"), [this] { _toggle_fullscreen(); }},
      {QStringLiteral("F12"), [this] { _show_quick_payment_if_ready(); }},
      {QStringLiteral("Del"), [this] { _remove_selected_line(); }},
      {QStringLiteral("Ctrl+P"), [this] { _print_last_invoice(); }},
  };
  for (const auto& [sequence, handler] : keys) {
    auto* shortcut = new QShortcut(QKeySequence(sequence), this);
    shortcut->setContext(Qt::WindowShortcut);
    const auto call = handler;
    connect(shortcut, &QShortcut::activated, this, [this, call] { guarded("shortcut key", call); });
    _shortcuts << shortcut;
  }
}

bool PosDialog::_may_discard_cart() {
  switch (_settle_unconfirmed_sale()) {
    case CartFate::Kept:
      return false;
    case CartFate::Sold:
    case CartFate::Released:
      return true;
    case CartFate::Unsold:
      break;
  }
  if (invoice_table->rowCount() == 0) return true;
  // A cart whose hold lost its answer may be held already: it is not "unsaved".
  if (hold_save_.unconfirmed() && hold_of_ == sale_save_.key())
    return prompts_->question(this, tr_text(QStringLiteral("network.save_unconfirmed")),
                              tr_text(QStringLiteral("pos.discard_unconfirmed_hold"),
                                      {{QStringLiteral("count"), invoice_table->rowCount()}}));
  return prompts_->question(this, tr_text(QStringLiteral("pos.discard_title")),
                            tr_text(QStringLiteral("pos.discard_message"),
                                    {{QStringLiteral("count"), invoice_table->rowCount()}}));
}

void PosDialog::_new_invoice() {
  if (_may_discard_cart()) _clear_invoice();
}

void PosDialog::reject() {
  // Escape, F6, the close button and the window's own close all end here.
  // Not while a sale is being stored and sent, nor for a press made then
  // and handed on after it (leaving was off then, as the sale's keys were).
  if (finishing_) return;
  if (const std::optional<qint64> made = handing_on_input_made_at(); made && *made <= sale_wait_ended_ms_) return;
  bool leave = true;
  guarded("close", [this, &leave] {
    const bool empty = invoice_table->rowCount() == 0;
    leave = _may_discard_cart();
    // An empty window closes at once, unless the main device is away: it
    // could not be opened again, so the cashier is told and asked first.
    if (leave && empty && !main_device_answers())
      leave = prompts_->question(this, tr_text(QStringLiteral("network.main_device_away_title")),
                                 tr_text(QStringLiteral("pos.close_while_away")));
  });
  if (leave) QDialog::reject();
}

void PosDialog::_toggle_fullscreen() {
  if (isFullScreen()) {
    showMaximized();
  } else {
    showFullScreen();
  }
}

// ---------------------------------------------------------------- helpers

void PosDialog::_add_field(QGridLayout* layout, const QString& label_text, QWidget* widget, int row, int column) {
  layout->addWidget(_field_label(label_text), row, column);
  layout->addWidget(widget, row, column + 1);
}

QLabel* PosDialog::_field_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("posFieldLabel"));
  return label;
}

QLabel* PosDialog::_readonly_input(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("posReadonlyInput"));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

SmartMoneyLineEdit* PosDialog::_money_input(const QString& text, bool clear_zero_on_focus) {
  auto* input = new SmartMoneyLineEdit(text, clear_zero_on_focus);
  input->setObjectName(QStringLiteral("posCompactInput"));
  input->setAlignment(Qt::AlignCenter);
  // Every figure field of the window refuses a scanner's code the same way.
  connect(input, &SmartMoneyLineEdit::scanned_code, this, [this, input](const QString& code) {
    guarded("scan in a figure field", [this, input, code] {
      if (input == paid_input) _paid_touched = paid_touched_before_entry_;
      const QString caption_key = input == qty_input        ? QStringLiteral("pos.quantity")
                                  : input == discount_input ? QStringLiteral("pos.discount")
                                                            : QStringLiteral("pos.paid");
      _recalculate_totals();
      _refuse_scanned_code(code, tr_text(caption_key));
    });
  });
  return input;
}

QPushButton* PosDialog::_small_button(const QString& text, std::function<void()> handler) {
  auto* button = new QPushButton(text);
  button->setObjectName(QStringLiteral("posQtyButton"));
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, handler] { guarded("button", handler); });
  return button;
}

void PosDialog::_set_combo_data(QComboBox* combo, const QVariant& value) {
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemData(i) == value) {
      combo->setCurrentIndex(i);
      return;
    }
  }
}

void PosDialog::_set_combo_text(QComboBox* combo, const QString& value) {
  int index = -1;
  for (int i = 0; i < combo->count() && index < 0; ++i) {
    if (combo->itemData(i) == QVariant(value)) index = i;
  }
  for (int i = 0; i < combo->count() && index < 0; ++i) {
    if (combo->itemText(i) == value) index = i;
  }
  if (index >= 0) combo->setCurrentIndex(index);
}

void PosDialog::_renumber_rows() {
  const QSignalBlocker blocker(invoice_table);
  for (int row = 0; row < invoice_table->rowCount(); ++row) {
    if (QTableWidgetItem* item = invoice_table->item(row, 1)) item->setText(QString::number(row + 1));
  }
}

namespace {

// A quantity as the entry shows it: without trailing zeros or a bare point.
QString quantity_text(const QString& formatted) {
  QString text = formatted;
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

}  // namespace

void PosDialog::_increase_qty() {
  const TypedFigure typed = _typed_figure(qty_input->text(), QStringLiteral("pos.quantity"), _quantity_rule());
  if (!typed) {
    _show_notice(typed.refusal);
    return;
  }
  qty_input->setText(quantity_text(_fmt_qty(*typed + 1.0)));
}

void PosDialog::_decrease_qty() {
  const TypedFigure typed = _typed_figure(qty_input->text(), QStringLiteral("pos.quantity"), _quantity_rule());
  if (!typed) {
    _show_notice(typed.refusal);
    return;
  }
  qty_input->setText(quantity_text(_fmt_qty(std::max(*typed - 1.0, 1.0))));
}

void PosDialog::_focus_quantity() {
  const int row = invoice_table->currentRow();
  if (row < 0) return;
  invoice_table->setCurrentCell(row, 4);
  invoice_table->editItem(invoice_table->item(row, 4));
}

void PosDialog::_focus_price() {
  const int row = invoice_table->currentRow();
  if (row < 0) return;
  invoice_table->setCurrentCell(row, 5);
  invoice_table->editItem(invoice_table->item(row, 5));
}

void PosDialog::set_item(int row, int column, const QString& text, bool editable) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  invoice_table->setItem(row, column, item);
}

QString PosDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return pos_tr_text(translator, key, values);
}

QString PosDialog::_shown_product_name(const QString& name_ar, const QString& name_en) const {
  return translator.product_name(name_ar, name_en);
}

QString PosDialog::_shown_product_name(const Record& product) const {
  return _shown_product_name(product.value(QStringLiteral("name_ar")).toString(),
                             product.value(QStringLiteral("name_en")).toString());
}

void PosDialog::_set_name_item(int row, const QString& name_ar, const QString& name_en, bool tax_exempt) {
  set_item(row, 3, _shown_product_name(name_ar, name_en), false);
  QTableWidgetItem* name = invoice_table->item(row, 3);
  name->setData(Qt::UserRole, name_en);
  name->setData(Qt::UserRole + 1, tax_exempt);
  // The sale stores the Arabic name whatever the interface shows.
  name->setData(Qt::UserRole + 2, name_ar);
}

QString PosDialog::net_total_text() const { return total_label->text(); }
QLineEdit* PosDialog::paid_field() { return paid_input; }
void PosDialog::recalculate_totals() {
  guarded("totals", [this] { _recalculate_totals(); });
}
void PosDialog::finish_sale() {
  guarded("finish sale", [this] { _finish_sale(); });
}
void PosDialog::focus_barcode_input() { barcode_input->setFocus(); }
void PosDialog::refuse_scanned_code(const QString& code, const QString& caption) {
  guarded("scan in the pad", [this, &code, &caption] { _refuse_scanned_code(code, caption); });
}

void PosDialog::_refuse_scanned_code(const QString& code, const QString& caption) {
  const auto name_of_code = [this](const QString& typed) -> std::optional<QString> {
    if (const std::optional<Record> product = _product_for_barcode_text(typed)) return _shown_product_name(*product);
    // Out of stock or blocked, it is still that item's code.
    if (const std::optional<Record> row = row_of_code(product_service->search_every_product(typed, _user_warehouse_id), typed))
      return _shown_product_name(*row);
    return std::nullopt;
  };
  const std::optional<QString> refusal = scanned_code_refusal(
      code, caption,
      caption == tr_text(QStringLiteral("pos.quantity")) ? QStringLiteral("refusal.product_code_as_quantity")
                                                         : QStringLiteral("refusal.product_code_as_amount"),
      name_of_code, translator);
  // Said in the window, not in a box, and the code field takes the next
  // scan: a box would swallow it, and the field it came into would refuse it again.
  _show_notice(*refusal);
  _play_add_item_sound();
  barcode_input->setFocus();
  barcode_input->selectAll();
}

bool PosDialog::_scan_has_own_field(const QWidget* receiver) const {
  if (!receiver) return false;
  if (receiver == barcode_input || qobject_cast<const SmartMoneyLineEdit*>(receiver)) return true;
  // An open cart cell: its delegate tells a figure typed from a stray scan.
  return invoice_table && invoice_table->viewport()->isAncestorOf(receiver);
}

void PosDialog::_take_stray_scan(const QString& code) {
  if (code.trimmed().isEmpty()) return;
  // As if scanned into the code field: the code replaces what it held.
  live_search_timer_->stop();
  {
    const QSignalBlocker blocker(barcode_input);
    barcode_input->setText(code);
  }
  _enter_opens_quick_payment = false;  // the code was typed, as an edit of the field
  if (scan_pace_) scan_pace_->reset();
  barcode_input->setFocus();
  _handle_barcode_enter();
}

QString PosDialog::_fmt(const QVariant& value) const { return pos_fmt(value, pos_settings); }

QString PosDialog::_fmt_qty(const QVariant& value) const {
  QVariantMap settings = pos_settings;
  settings.insert(QStringLiteral("currency_decimals"), std::max(pos_currency_decimals(pos_settings), 3));
  return pos_fmt(value, settings);
}

double PosDialog::_to_float(const QVariant& value) const { return stored_number(value); }

TypedFigure PosDialog::_typed_figure(const QString& typed, const QString& caption_key, const FigureRule& rule) const {
  return read_figure(typed, tr_text(caption_key), rule, translator);
}

double PosDialog::_required_figure(const QString& typed, const QString& caption_key, const FigureRule& rule) const {
  return require_figure(typed, tr_text(caption_key), rule, translator);
}

FigureRule PosDialog::_money_rule() const { return FigureRule{pos_currency_decimals(pos_settings)}; }

// Weighed goods keep their grams whatever the currency shows.
FigureRule PosDialog::_quantity_rule() const { return FigureRule{std::max(pos_currency_decimals(pos_settings), 3)}; }

std::optional<QString> PosDialog::_figure_field_refusal(const QWidget* field) const {
  TypedFigure figure{0.0, QString()};
  if (field == paid_input) figure = _typed_figure(paid_input->text(), QStringLiteral("pos.paid"), _money_rule());
  if (field == discount_input)
    figure = _typed_figure(discount_input->text(), QStringLiteral("pos.discount"), _money_rule());
  if (field == qty_input) figure = _typed_figure(qty_input->text(), QStringLiteral("pos.quantity"), _quantity_rule());
  if (figure) return std::nullopt;
  return figure.refusal;
}

QString PosDialog::user_display_name() const {
  const QString full = user.value(QStringLiteral("full_name")).toString().trimmed();
  if (!full.isEmpty()) return full;
  return user.value(QStringLiteral("username")).toString().trimmed();
}

qint64 PosDialog::user_id() const { return to_int(user.value(QStringLiteral("id"))); }

bool PosDialog::negative_stock_allowed() const {
  return is_truthy(pos_settings.value(QStringLiteral("allow_negative_stock"), false));
}

std::optional<qint64> PosDialog::search_warehouse() const {
  if (negative_stock_allowed()) return std::nullopt;
  return _user_warehouse_id;
}

QString PosDialog::payment_method_value() const {
  const QString data = payment_method->currentData().toString();
  return data.isEmpty() ? payment_method->currentText() : data;
}

std::optional<qint64> PosDialog::current_customer_id() const {
  const QVariant data = customer_combo->currentData();
  if (!data.isValid() || data.isNull() || data.toString().isEmpty()) return std::nullopt;
  return to_int(data);
}

// ---------------------------------------------------------------- keys

void PosDialog::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !barcode_input->hasFocus()) {
    guarded("enter", [this] {
      // Enter in a figure field that does not read opens no payment.
      if (const std::optional<QString> refusal = _figure_field_refusal(focusWidget())) {
        _show_notice(*refusal);
        return;
      }
      _show_quick_payment_if_ready();
    });
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool PosDialog::eventFilter(QObject* source, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && source == barcode_input) {
      if (!scan_pace_ || !scan_pace_->scanned()) _cashier_acted();
      guarded("barcode enter", [this] { _handle_barcode_enter(); });
      event->accept();
      return true;
    }
    if (enter && customer_combo && source == customer_combo->lineEdit() &&
        !(customer_combo->completer() && customer_combo->completer()->popup() &&
          customer_combo->completer()->popup()->isVisible())) {
      guarded("customer search", [this] { _search_customers_by_text(); });
      event->accept();
      return true;
    }
  }
  return QDialog::eventFilter(source, event);
}

}  // namespace tarnu
