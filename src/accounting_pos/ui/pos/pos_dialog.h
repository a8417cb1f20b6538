#pragma once

// The cashier's sale window: a full-screen dialog driven by a barcode
// scanner, the keyboard and touch buttons. The first half builds the cart
// (header, nine-column cart with its totals, product picker, barcode entry,
// line editing, invoice totals); the second half checks out (payment pad,
// completion through the sales service, the shift's cash movement, the
// cash drawer, printing, parking and recalling carts, customer by phone).
//
// The cart lives only in the widgets. Every figure on screen is for display:
// the sales service recomputes the stored amounts from the lines.
//
// The sources: pos_dialog.cpp (frame, header, cart panel, shortcuts bar,
// helpers), pos_dialog_products.cpp (picker, barcode entry, adding, line
// editing), pos_dialog_totals.cpp (invoice totals), pos_dialog_checkout.cpp
// (completion, shift, printing), pos_dialog_hold.cpp (parking, recall,
// customer, settings, price inquiry).

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/pos/quick_payment_dialog.h"
#include "accounting_pos/ui/widgets/scan_queue.h"

class QPrinter;
class QPrintPreviewDialog;

namespace tarnu {

class Logger;
class ScanPace;
class StrayScan;

using UserRecord = QVariantMap;

class OneLineNotice;
class ProductService;
class SalesService;
class CustomerService;
class CashierService;
class SettingsService;
class SmartMoneyLineEdit;
struct FigureRule;
struct TypedFigure;

// What the sale window asks or tells the cashier in message boxes. The
// default shows Qt's standard boxes; tests put a recording double in its place.
class PosPrompts {
 public:
  enum class PrintChoice { Print, Preview, NewInvoice };

  virtual ~PosPrompts() = default;
  virtual void warning(QWidget* parent, const QString& title, const QString& text);
  virtual void information(QWidget* parent, const QString& title, const QString& text);
  // Yes / No question; true for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text);
  // One line of text; nothing when cancelled.
  virtual std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label);
  // An amount of money (0 or more) typed with `decimals` places; nothing
  // when cancelled.
  virtual std::optional<double> amount_input(QWidget* parent, const QString& title, const QString& label,
                                             int decimals);
  // The question after a completed sale: print (the default button, Return
  // and Enter), preview, or a new invoice without printing (Escape).
  virtual PrintChoice after_sale_print(QWidget* parent, const QString& title, const QString& text,
                                       const QString& print_text, const QString& preview_text,
                                       const QString& new_invoice_text);
  // The till's language, in which the amount box words its buttons and refusals.
  void set_language(const QString& language) { language_ = language; }

 private:
  QString language_;
};

// Where the sale window sends a printable invoice. The default draws it on
// the configured printer through the invoice printing module.
class PosInvoiceOutput {
 public:
  virtual ~PosInvoiceOutput() = default;
  virtual void print(const Record& invoice) = 0;
  virtual void preview(const Record& invoice) = 0;
};

// Dialogs built elsewhere that the sale window opens when they exist: the
// price inquiry (F5) and the POS settings (the settings button). A module
// that provides one registers it once (at start-up or from a static
// initialiser); an empty function removes it. Without a registration the
// button stays hidden and the key does nothing.
using PosPriceInquiryFactory =
    std::function<QDialog*(std::shared_ptr<ProductService>, const UserRecord&, QWidget* parent)>;
using PosSettingsDialogFactory =
    std::function<QDialog*(std::shared_ptr<SettingsService>, qint64 acting_user_id, QWidget* parent)>;
void set_pos_price_inquiry_factory(PosPriceInquiryFactory factory);
void set_pos_settings_dialog_factory(PosSettingsDialogFactory factory);
PosPriceInquiryFactory pos_price_inquiry_factory();
PosSettingsDialogFactory pos_settings_dialog_factory();

class PosDialog : public QDialog, public QuickPaymentHost {
  Q_OBJECT

 public:
  PosDialog(std::shared_ptr<ProductService> product_service, std::shared_ptr<SalesService> sales_service,
            std::shared_ptr<CustomerService> customer_service,
            std::shared_ptr<CashierService> cashier_service, UserRecord user,
            std::shared_ptr<SettingsService> settings_service = nullptr, QWidget* parent = nullptr);
  ~PosDialog() override;

  // ---- services and the signed-in user ----
  std::shared_ptr<ProductService> product_service;
  std::shared_ptr<SalesService> sales_service;
  std::shared_ptr<CustomerService> customer_service;
  std::shared_ptr<CashierService> cashier_service;  // may be null
  UserRecord user;
  std::shared_ptr<SettingsService> settings_service;

  // ---- window state ----
  QVariantMap pos_settings;
  Translator translator;
  QString current_invoice_no;
  std::optional<qint64> loaded_held_invoice_id;
  bool _paid_touched = false;
  bool _enter_opens_quick_payment = false;
  QString _last_barcode_enter_text;
  double _last_barcode_enter_at = 0.0;
  double _ignore_sell_button_until = 0.0;
  std::optional<qint64> _last_added_product_id;
  double _last_added_at = 0.0;
  QPointer<QuickPaymentDialog> quick_payment_dialog;
  Records current_products;
  QList<QPushButton*> product_cards;
  QList<QPushButton*> category_buttons;
  QList<QPushButton*> product_view_buttons;
  std::optional<qint64> selected_category_id;
  qint64 _user_warehouse_id = 1;
  QString _user_warehouse_name;
  // Results of the last totals pass: points redeemed and their money value,
  // the total before it was written with the display's decimals, and the
  // total the stored sale will have (parts rounded to 3 decimals).
  double points_discount_val = 0.0;
  qint64 points_to_redeem_val = 0;
  double _total_val = 0.0;
  double _settled_total_val = 0.0;
  qint64 current_customer_points = 0;

  // ---- widgets ----
  QLabel* total_label = nullptr;
  QLabel* invoice_no = nullptr;
  QLabel* subtotal_label = nullptr;
  SmartMoneyLineEdit* discount_input = nullptr;
  QLabel* tax_label = nullptr;
  QComboBox* payment_method = nullptr;
  QComboBox* customer_combo = nullptr;
  QLineEdit* customer_phone_input = nullptr;
  QLabel* points_label = nullptr;
  QCheckBox* use_points_checkbox = nullptr;
  QLabel* time_label = nullptr;
  QTimer* time_timer = nullptr;
  QLineEdit* barcode_input = nullptr;
  // What a scan could not add, said in the window rather than in a box.
  QLabel* notice_label = nullptr;
  // The window's own sign that it waits on the main device.
  QLabel* link_wait_sign = nullptr;
  // The notice of a sale kept unsent by the tax authority's link.
  OneLineNotice* einvoice_notice_label = nullptr;
  SmartMoneyLineEdit* qty_input = nullptr;
  QPushButton* sell_button = nullptr;
  QTableWidget* invoice_table = nullptr;
  SmartMoneyLineEdit* paid_input = nullptr;
  QLabel* remaining_label = nullptr;
  QLabel* change_due_label = nullptr;
  QLabel* items_count_label = nullptr;
  QLabel* quantity_count_label = nullptr;
  QStackedWidget* products_stack = nullptr;
  QScrollArea* category_scroll = nullptr;
  QWidget* category_content = nullptr;
  QHBoxLayout* category_layout = nullptr;
  QGridLayout* products_grid = nullptr;
  QComboBox* products_combo = nullptr;
  QTableWidget* products_table = nullptr;
  QList<QPushButton*> shortcut_buttons;  // the bar, in its order
  QList<QShortcut*> _shortcuts;

  // ---- seams for tests ----
  // Seconds of a monotonic clock.
  std::function<double()> clock;
  void set_prompts(std::unique_ptr<PosPrompts> prompts);
  PosPrompts& prompts() { return *prompts_; }
  // Null: the configured printer.
  std::shared_ptr<PosInvoiceOutput> invoice_output;
  // Null: the platform's beep.
  std::function<void()> beeper;

  // ---- frame, header, cart panel, shortcuts bar ----
  void _build_ui();
  QFrame* _header_panel();
  void _update_time();
  QFrame* _invoice_area();
  QFrame* _shortcuts_bar();
  void _bind_keyboard_shortcuts();
  void _toggle_fullscreen();
  // With lines in the cart: asks whether to drop them (No is the default).
  bool _may_discard_cart();
  // F3 and its button: a fresh invoice, once the cashier agreed to drop the cart.
  void _new_invoice();
  // Escape, F6, the close button: the cart is not dropped unasked.
  void reject() override;

  // ---- product picker ----
  QFrame* _products_area();
  void _load_products(const QString& term);
  // What the picker lists for `term` (its reads: one a call, whatever the
  // number of cards), and the picker showing them.
  Records _picker_rows(const QString& term);
  void _show_products(Records products);
  // How many of `products` get a touch card.
  int _shown_cards(const Records& products) const;
  void _set_products_view(int index);
  void _load_products_combo(const Records& products);
  void _load_categories();
  void _filter_by_category(std::optional<qint64> category_id);
  void _load_product_cards(const Records& products);
  void _load_customers();

  // ---- barcode entry ----
  bool eventFilter(QObject* source, QEvent* event) override;
  // The live search of the code field: once typing pauses, never inside a
  // scanner's burst of characters (its code is asked about on Enter).
  void _barcode_text_changed(const QString& text);
  // The live search once the typing paused; not while scanned codes are
  // added (its own wait would hold them up, and the keys after them).
  void _live_search();
  void _barcode_text_edited();
  void _handle_barcode_enter();
  // A code Entered in the code field is added in the order of the Enters;
  // codes handed on together after a wait are asked about in one read.
  void _queue_barcode(const QString& code);
  // Every code queued in the cart, its answer waited for if need be.
  void _add_queued_barcodes();
  bool _scans_queued() const { return scan_queue_ && scan_queue_->waiting(); }
  // Codes Entered whose lines are not in the cart yet.
  bool scans_pending() const { return scan_queue_ && scan_queue_->pending(); }
  // The cashier's own act (a hand's Enter, a click in the window): a code
  // told as not found is no longer told.
  void _cashier_acted();
  void _sell_button_clicked();
  void _add_barcode_product(const QString& barcode_text);
  std::optional<Record> _product_for_barcode_text(const QString& barcode_text);
  // A weighing-scale label's product and weight, when the code is one.
  std::optional<std::pair<Record, double>> _scale_label_product(const QString& text);
  void _barcode_not_found(const QString& code);
  // Why a code cannot be sold: blocked, out of stock (with its balance) or unknown.
  QString _unsellable_code_text(const QString& code);
  void _show_notice(const QString& text);
  void _show_einvoice_notice(const QString& text);
  void _clear_notice();

  // ---- adding products ----
  void _show_quick_payment_if_ready();
  void _add_selected_product();
  void _add_combo_product();
  void _add_product_to_invoice(Record product, std::optional<double> scale_quantity = std::nullopt);
  void _finish_product_entry();
  void _reset_quantity_entry();
  void _play_add_item_sound();
  void _show_quick_payment();

  // ---- cart lines ----
  void _invoice_item_changed(QTableWidgetItem* item);
  void _invoice_cell_clicked(int row, int column);
  void _recalculate_row(int row);
  void _remove_selected_line();
  void _remove_invoice_row(int row);
  // A fresh cart; numbered `next_no` when it was read already.
  void _clear_invoice(const std::optional<QString>& next_no = std::nullopt);

  // ---- totals ----
  void _recalculate_totals();
  // The net figure in the box's type, made smaller only when it would not fit.
  void _fit_net_total();
  void _payment_method_changed();

  // ---- sale records ----
  Record _collect_invoice();
  Records _collect_items();
  void _mark_paid_touched();

  // ---- completion ----
  void _finish_sale();
  // Completes the sale records and does the after-sale work; false when
  // the sale is not known to be stored.
  bool _store_sale(const Record& invoice, const Records& items, double change);
  void _after_sale(const Record& invoice, const Record& result, double change);
  // A save whose answer was lost: the records as they were sent under the
  // cart's key, held while the window is open (the key itself is kept on
  // the disk by sale_save_) until the main device says what became of them.
  struct UnconfirmedSale {
    Record invoice;
    Records items;
    double change = 0.0;
  };
  std::optional<UnconfirmedSale> unconfirmed_sale_;
  // What may become of the cart before it leaves the screen (a new
  // invoice, closing, parking, a recall): Unsold, nothing was stored;
  // Released, the cashier says it was not sold though the main device
  // cannot tell; Sold, it was stored and is now finished; Kept, it stays.
  enum class CartFate { Unsold, Released, Sold, Kept };
  CartFate _settle_unconfirmed_sale();
  void _warn_if_einvoicing_failed(const Record& result);
  // Said in the window once the sale is done (see _warn_if_einvoicing_failed).
  QString pending_einvoice_notice_;
  // The cart's save, keyed from the cart's start: every save of the same
  // cart carries its key, kept on the device's disk before it is sent, so a
  // save whose answer was lost is never stored a second time, not even
  // after the till is stopped and the same cart rung again.
  KeyedSave sale_save_{SALE_KEYS, QStringLiteral("invoice_no")};
  // Parking the cart and registering a buyer by phone are documents of
  // their own, each keyed for as long as its cart (or phone) stays.
  KeyedSave hold_save_{HELD_SALE_KEYS, QStringLiteral("invoice_no")};
  QString hold_of_;  // the key of the cart hold_save_ is for
  KeyedSave quick_customer_save_{CUSTOMER_KEYS, QStringLiteral("code")};
  QString quick_customer_of_;  // the phone quick_customer_save_ is for
  // False (after a warning) when a walk-in cash or card sale was typed short.
  bool _normalize_cash_customer_payment();
  void _after_sale_print_decision(const Record& invoice, bool cashier_recorded);
  bool _requires_open_cashier_session();
  bool _has_open_cashier_session();
  // F1: opens the signed-in user's own shift with its opening amount.
  void _open_cashier_session();

  // ---- printing ----
  QString _invoice_print_size();
  std::unique_ptr<QPrinter> _invoice_printer();
  void _render_invoice_data(QPrinter* printer, const Record& invoice);
  void _print_invoice_data(const Record& invoice, bool show_dialog = true);
  void _preview_invoice_data(const Record& invoice);
  void _print_preview_invoice(const Record& invoice, QPrintPreviewDialog* preview);
  void _handle_invoice_print(const Record& invoice, bool force_preview = false);
  Record _current_invoice_print_data();
  void _print_receipt();
  void _print_last_invoice();

  // ---- parking and recall ----
  void _hold_invoice();
  void _open_held_invoices();
  void _load_held_invoice(const Record& invoice);
  void _add_loaded_item(const Record& item);
  bool _item_is_tax_exempt(const Record& item);

  // ---- customer ----
  void _customer_changed();
  void _toggle_use_points(int state);
  void _search_customer_by_phone();
  // Enter in the customer drop-down's text: finds customers over the whole
  // list by code, name, phone or warehouse and offers them.
  void _search_customers_by_text();
  // The drop-down entry of a customer, added when the list lacks it.
  bool _ensure_customer_entry(const Record& customer);

  // ---- settings, price inquiry ----
  void _apply_pos_settings();
  void _open_pos_settings();
  void _open_price_inquiry();

  // ---- form helpers, quantity entry, cart cells ----
  void _add_field(QGridLayout* layout, const QString& label_text, QWidget* widget, int row, int column);
  QLabel* _field_label(const QString& text);
  QLabel* _readonly_input(const QString& text);
  SmartMoneyLineEdit* _money_input(const QString& text, bool clear_zero_on_focus = false);
  QPushButton* _small_button(const QString& text, std::function<void()> handler);
  void _set_combo_data(QComboBox* combo, const QVariant& value);
  void _set_combo_text(QComboBox* combo, const QString& value);
  void _renumber_rows();
  void _increase_qty();
  void _decrease_qty();
  void _focus_quantity();
  void _focus_price();

  // ---- text and numbers ----
  QString tr_text(const QString& key, const QVariantMap& values = QVariantMap()) const;
  QString _fmt(const QVariant& value) const;
  // A quantity for the cart: like _fmt, but never fewer than three decimals,
  // so that weighed goods keep their grams whatever the currency shows.
  QString _fmt_qty(const QVariant& value) const;
  // A figure the window itself wrote or stored (a cart cell it filled, a
  // label, a setting); never what the cashier types.
  double _to_float(const QVariant& value) const;
  // What the cashier typed into a figure field, read by the one figure
  // reader; `caption_key` names the field in the refusal.
  TypedFigure _typed_figure(const QString& typed, const QString& caption_key, const FigureRule& rule) const;
  // The same, or throws the refusal (for the save flows).
  double _required_figure(const QString& typed, const QString& caption_key, const FigureRule& rule) const;
  FigureRule _money_rule() const;
  FigureRule _quantity_rule() const;
  // A cart line's quantity (4), price (5) or discount (6) as its cell shows
  // it, read by the rule its editor takes it by: the cell holds only what the
  // program wrote or the editor took.
  TypedFigure _cell_figure(int row, int column) const;
  // A line's total (7) as the window worked it out, kept in its cell beside
  // the text it shows.
  void _set_line_total(int row, double line_total);
  double _line_total(int row) const;
  // The refusal of what a figure field holds as typed, none when it reads.
  std::optional<QString> _figure_field_refusal(const QWidget* field) const;
  // A scanner's code that landed in a figure field (its text already put
  // back): refused in the window naming the product, nothing paid, added or
  // finished; the code field takes the next scan.
  void _refuse_scanned_code(const QString& code, const QString& caption);
  // Whether a scanner's Enter that reached `receiver` belongs to a field of
  // its own (the code field, a figure field, an open cart cell); elsewhere
  // in the window or the pad its code is the code field's.
  bool _scan_has_own_field(const QWidget* receiver) const;
  // A scanner's code whose keys landed outside the code field: looked up
  // and added as if scanned there; its Enter opens and finishes nothing.
  void _take_stray_scan(const QString& code);

  // ---- what the quick payment pad uses ----
  QWidget* sale_window() override { return this; }
  const Translator& sale_translator() const override { return translator; }
  const QVariantMap& sale_pos_settings() const override { return pos_settings; }
  QString net_total_text() const override;
  QString current_payment_method() const override { return payment_method_value(); }
  QLineEdit* paid_field() override;
  void set_paid_touched(bool touched) override { _paid_touched = touched; }
  bool paid_touched() const override { return _paid_touched; }
  void refuse_scanned_code(const QString& code, const QString& caption) override;
  void recalculate_totals() override;
  void finish_sale() override;
  void focus_barcode_input() override;

  // Runs a handler of a signal, key or timer; an error that nothing caught
  // ends the action and is logged, never leaving through Qt's event loop.
  void guarded(const char* action, const std::function<void()>& handler);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The sale window's log, all of its files alike.
  static Logger logger();
  double now() const;
  // When the input being handled was made, on now()'s clock: input held
  // while the window waited is handled later, together, and the scanner's
  // repeat guards must read the gaps it was made with.
  double input_moment() const;
  // Whether the input being handled was held while the window waited.
  bool input_handed_on() const;
  // The warehouse argument of product searches: none when negative stock is
  // allowed, so that items at zero or below stay findable.
  std::optional<qint64> search_warehouse() const;
  bool negative_stock_allowed() const;
  QString payment_method_value() const;
  std::optional<qint64> current_customer_id() const;
  // Available quantity of `product` in the window's warehouse (its stocks).
  double warehouse_stock_of(const Record& product) const;
  double cart_quantity_of(qint64 product_id, int skip_row = -1) const;
  // The paid amount as it counts against the total: a paid text equal to the
  // total as shown is the whole unrounded total.
  double effective_paid(double paid, double total) const;
  void set_item(int row, int column, const QString& text, bool editable);
  // A product's name as the interface reads it: the English name in English
  // when there is one, else the Arabic name.
  QString _shown_product_name(const QString& name_ar, const QString& name_en) const;
  QString _shown_product_name(const Record& product) const;
  // The cart's name cell of `row`: the shown name as text, the two stored
  // names and the tax exemption as data.
  void _set_name_item(int row, const QString& name_ar, const QString& name_en, bool tax_exempt);
  QString user_display_name() const;
  qint64 user_id() const;

  // The bar's buttons in one row when the window is wide enough for their
  // captions, else in two, so that the window fits a 1366-pixel screen.
  void arrange_shortcut_bar();

  std::unique_ptr<PosPrompts> prompts_;
  QTimer* live_search_timer_ = nullptr;
  ScanPace* scan_pace_ = nullptr;  // tells a scanner's code in the code field
  StrayScan* stray_scan_ = nullptr;  // a scanner's code anywhere else in the window
  // Adds the queued codes in order, each once its answer is in; with
  // `wait`, waits for every one, else stops at the first still asked.
  void _add_scans(bool wait);
  // Adds one code with the rows its read found (none when the read failed
  // other than by the main device being away: it is then looked up alone).
  void _add_scan(const ScanQueue::Scan& scan, const Records& found);
  // The codes not added: the first back in the empty field.
  void _lose_queued_scans(const QList<ScanQueue::Scan>& lost);
  ScanQueue* scan_queue_ = nullptr;  // the codes Entered, not added yet
  std::optional<double> queued_scan_moment_;  // the Enter's, while its code is added
  bool unknown_code_told_ = false;  // the notice tells a code not sold, or a repeat not added
  // Shows `told` until the cashier acts (the next scan's line does not unsay
  // it) and logs it after `logged`.
  void _pin_notice(const QString& told, const QString& logged);
  QGridLayout* shortcut_grid_ = nullptr;
  QList<QPushButton*> shortcut_off_;  // buttons whose dialog or right is missing
  int shortcut_rows_ = 0;
  QPushButton* settings_button_ = nullptr;
  QPushButton* price_inquiry_button_ = nullptr;
  bool finishing_ = false;
  // Whether the paid amount counted as typed before the entry now being
  // typed into the paid field began (a scan's keys are taken back).
  bool paid_touched_before_entry_ = false;
  // The refusal of a typed figure the window shows, cleared once it reads.
  QString shown_figure_refusal_;
  // When the last sale's wait ended (input clock): a leave key made before it
  // was made while the sale was stored.
  qint64 sale_wait_ended_ms_ = -1;
  int net_box_font_px_ = 40;
};

}  // namespace tarnu
