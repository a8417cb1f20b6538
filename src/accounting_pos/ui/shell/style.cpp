/*
 * Sets the look of the whole program from one sheet of rules, with a proxy over the platform's
 * style beneath it for two things: the side on which a combo box's text sits, and the mnemonic
 * underline in Arabic text. apply_application_style installs the proxy and then the sheet, so text
 * drawn for a styled widget can pass through ApplicationStyle::drawItemText on its way to the
 * platform style. The proxy keeps no state; the one shared value is the static pointer that
 * remembers the installed style. keep_clock_order stands apart from both and adjusts a single
 * date-time field and its calendar.
 */
#include "accounting_pos/ui/shell/style.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

namespace tarnu {

// Two looks live side by side: a modern one (soft green-grey, rounded, green
// buttons) for the class rules, the sign-in window, the price inquiry and the
// point-of-sale cards; and a classic desktop one (grey panels, square corners,
// yellow hover, pale-yellow grids) for the main window and the work pages.
// A rule naming an object outranks any class rule, hover included.
const char APP_STYLESHEET[] = R"QSS(
* {
    font-family: "Segoe UI", "Tahoma", sans-serif;
    font-size: 14px;
}
QMainWindow, QDialog, QWidget {
    background-color: #f3f6f4;
    color: #1f2a24;
}
QLineEdit, QTextEdit, QComboBox {
    background-color: #ffffff;
    border: 1px solid #ccd8d1;
    border-radius: 6px;
    padding: 8px;
    min-height: 24px;
}
QPushButton {
    background-color: #11834f;
    color: #ffffff;
    border: none;
    border-radius: 6px;
    padding: 10px 16px;
    font-weight: 600;
}
QPushButton:hover {
    background-color: #0d7445;
}
QTableWidget {
    background-color: white;
    border: 1px solid #d7e1dc;
    border-radius: 6px;
    gridline-color: #e2ebe6;
}
QHeaderView::section {
    background-color: #e8efeb;
    padding: 8px;
    border: none;
    font-weight: 700;
}
QPushButton#secondaryButton {
    background-color: #e8efeb;
    color: #234135;
}
QPushButton#dangerButton {
    background-color: #b84242;
}

QFrame#topBar {
    background-color: #0d7a48;
}
QLabel#storeTitle {
    color: white;
    font-size: 20px;
    font-weight: 700;
}
QLabel#pageTitle {
    font-size: 22px;
    font-weight: 700;
}
QLabel#pageTitleClassic {
    background: transparent;
    color: #111111;
    font-size: 18px;
    font-weight: 700;
}

QWidget#classicRoot {
    background-color: #eeeeee;
}
QFrame#classicTopBar {
    background-color: #3f4300;
    border-bottom: 1px solid #2b2e00;
}
QLabel#classicStoreTitle {
    background: transparent;
    color: #ffffff;
    font-size: 22px;
    font-weight: 700;
}
QScrollArea#classicTopMenuScroll {
    background-color: #f8f8f8;
    border: none;
    border-bottom: 1px solid #cfcfcf;
}
QWidget#classicTopMenu {
    background-color: #f8f8f8;
}
QToolButton#classicTopMenuButton {
    background-color: #f8f8f8;
    color: #202020;
    border: none;
    border-left: 1px solid #d5d5d5;
    border-radius: 0px;
    padding: 4px;
    font-size: 11px;
    font-weight: 400;
}
QToolButton#classicTopMenuButton:hover {
    background-color: #fff4ce;
}
QFrame#classicTopMenuSeparator {
    background-color: #f8f8f8;
    color: #c8c8c8;
    border: none;
    margin-top: 8px;
    margin-bottom: 8px;
}
QScrollArea#classicWorkspaceScroll {
    background-color: #ededed;
    border: none;
}
QWidget#classicWorkspace {
    background-color: #efefef;
    border-left: 1px solid #cfcfcf;
    border-right: 1px solid #d9d9d9;
}
QFrame#classicStatusBar {
    background-color: #f8f8f8;
    border-top: 1px solid #cfcfcf;
}
QFrame#classicStatusBar QLabel {
    background: transparent;
    color: #2d7d32;
    font-size: 11px;
}

QWidget#internalPage {
    background-color: #eeeeee;
}
QGroupBox#classicGroup {
    background-color: #eeeeee;
    border: 1px solid #d2d2d2;
    border-radius: 0px;
    margin-top: 18px;
    padding-top: 8px;
}
QGroupBox#classicGroup::title {
    subcontrol-origin: margin;
    subcontrol-position: top right;
    right: 10px;
    padding: 0px 6px;
    background-color: #eeeeee;
    color: #111111;
    font-size: 12px;
    font-weight: 700;
}
QFrame#classicGroupFrame {
    background-color: #eeeeee;
    border: 1px solid #d2d2d2;
}
QLabel#fieldLabel {
    background: transparent;
    color: #111111;
    font-size: 13px;
    font-weight: 700;
}
QLineEdit#compactInput, QComboBox#compactInput, QAbstractSpinBox#compactInput {
    background-color: #ffffff;
    border: 1px solid #b9b9b9;
    border-radius: 0px;
    padding: 2px 5px;
    min-height: 18px;
    font-size: 12px;
}
QTextEdit#compactInput {
    background-color: #ffffff;
    border: 1px solid #b9b9b9;
    border-radius: 0px;
    padding: 2px 5px;
    font-size: 12px;
}
QTextEdit#compactTextEdit {
    background-color: #ffffff;
    border: 1px solid #b9b9b9;
    border-radius: 0px;
    padding: 4px;
    min-height: 54px;
    font-size: 12px;
}
QLabel#summaryValueLabel {
    background-color: #ffffff;
    border: 1px solid #b9b9b9;
    color: #000000;
    font-size: 12px;
    font-weight: 700;
    min-height: 24px;
    min-width: 105px;
}
QFrame#actionPanel {
    background-color: #eeeeee;
    border: 1px solid #d2d2d2;
}
QLabel#actionPanelTitle {
    background-color: #ffffff;
    color: #ff0000;
    border: 1px solid #efefef;
    font-size: 14px;
    font-weight: 700;
    min-height: 28px;
}
QPushButton#classicActionButton {
    background-color: #eeeeee;
    color: #000000;
    border: 1px solid #c8c8c8;
    border-radius: 0px;
    padding: 5px 10px;
    font-size: 14px;
    font-weight: 700;
    text-align: right;
}
QPushButton#classicActionButton:hover {
    background-color: #fff4ce;
}
QPushButton#inlineActionButton {
    background-color: #eeeeee;
    color: #111111;
    border: 1px solid #bdbdbd;
    border-radius: 0px;
    padding: 5px 12px;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#inlineActionButton:hover {
    background-color: #fff4ce;
}
QTabWidget#classicTabs::pane {
    background-color: #f4f4f4;
    border: 1px solid #bdbdbd;
}
QTabWidget#classicTabs QTabBar::tab {
    background-color: #eeeeee;
    border: 1px solid #bdbdbd;
    padding: 5px 14px;
    min-width: 90px;
    font-size: 12px;
}
QTabWidget#classicTabs QTabBar::tab:selected {
    background-color: #ffffff;
    border-bottom: 1px solid #ffffff;
}
QTableWidget#classicDataTable {
    background-color: #ffffdf;
    border: 1px solid #000000;
    border-radius: 0px;
    gridline-color: #a8a8a8;
    font-size: 11px;
}
/* The box of a check box is outlined in a shade of its background: a
   transparent background leaves an unticked box invisible. */
QCheckBox#classicCheck {
    background-color: #eeeeee;
    color: #777777;
    font-size: 12px;
}
QLabel#barcodePreview {
    background-color: #ffffff;
    border: 1px solid #b7b7b7;
    color: #000000;
    font-family: "Consolas";
    font-size: 20px;
    font-weight: 900;
    min-width: 120px;
    min-height: 74px;
}
QToolButton#miniSearchButton, QToolButton#recordNavButton {
    background-color: #efefef;
    border: 1px solid #adadad;
    border-radius: 0px;
    min-width: 28px;
    min-height: 24px;
}
QToolButton#miniSearchButton:hover, QToolButton#recordNavButton:hover {
    background-color: #dfeeff;
}

QPushButton#posFinishButton {
    background-color: #0b6fb3;
    color: #ffffff;
    border-radius: 0px;
    padding: 10px 16px;
    font-size: 14px;
    font-weight: 700;
}
QPushButton#posSecondaryButton {
    background-color: #eeeeee;
    color: #111111;
    border: 1px solid #c7c7c7;
    border-radius: 0px;
    padding: 10px 16px;
    font-size: 14px;
    font-weight: 700;
}
QPushButton#posDangerButton {
    background-color: #b84242;
    color: #ffffff;
    border-radius: 0px;
    padding: 10px 16px;
    font-size: 14px;
    font-weight: 700;
}
QDialog#posDialog {
    background-color: #e9ece8;
}
QDialog#quickPaymentDialog {
    background-color: #ffffff;
    border: 2px solid #0b6fb3;
}
QDialog#priceInquiryDialog {
    background-color: #f4f4f4;
}
QFrame#posTopPanel, QFrame#posMainPanel, QFrame#posProductsPanel, QFrame#posTotalsPanel, QFrame#posShortcutBar {
    background-color: #f5f5f0;
    border: 1px solid #b9b9b9;
}
QFrame#posHeaderGroup {
    background-color: #f7f7f7;
    border: 1px solid #c9c9c9;
}
QFrame#posNetBox {
    background-color: #ffffff;
    border: 1px solid #c5c5c5;
}
QLabel#posNetTitle {
    color: #1b1b85;
    font-size: 14px;
    font-weight: 700;
}
QLabel#posNetValue {
    color: #0000ff;
    font-size: 40px;
    font-weight: 700;
}
QLineEdit#posBarcodeInput, QLineEdit#posCompactInput, QComboBox#posCompactInput, QLabel#posReadonlyInput {
    background-color: #ffffff;
    border: 1px solid #aeb4b7;
    border-radius: 0px;
    padding: 4px 6px;
    min-height: 24px;
    font-size: 13px;
    color: #111111;
}
QLineEdit#posBarcodeInput {
    background-color: #ffffdf;
    font-size: 15px;
    font-weight: 700;
}
QTableWidget#posProductsTable, QTableWidget#posInvoiceTable {
    background-color: #ffffff;
    border: 1px solid #b9b9b9;
    border-radius: 0px;
    gridline-color: #d0d0d0;
    font-size: 12px;
}
QTableWidget#posProductsTable {
    background-color: #fffde8;
}
QTableWidget#posInvoiceTable {
    selection-background-color: #fff49a;
    selection-color: #000000;
    alternate-background-color: #fbfbfb;
}
QLabel#posFieldLabel {
    background: transparent;
    color: #111111;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#posSellButton {
    background-color: #eef9ef;
    color: #111111;
    border: 1px solid #6aa96a;
    border-radius: 0px;
    min-height: 38px;
    font-size: 15px;
    font-weight: 700;
}
QPushButton#posQtyButton {
    background-color: #eeeeee;
    color: #111111;
    border: 1px solid #999999;
    border-radius: 0px;
    padding: 4px;
    min-width: 38px;
    font-size: 16px;
    font-weight: 700;
}
QPushButton#posTabButton {
    background-color: #f7f7f7;
    color: #111111;
    border: 1px solid #b6b6b6;
    border-radius: 0px;
    padding: 7px 8px;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#posShortcutButton {
    background-color: #f7f7f7;
    color: #0044cc;
    border: 1px solid #b8c7e0;
    border-radius: 0px;
    padding: 6px 8px;
    font-size: 12px;
    font-weight: 700;
}
QPushButton#posShortcutButton:hover {
    background-color: #eaf2ff;
}
QLabel#quickPaymentTitle {
    background-color: #0b6fb3;
    color: #ffffff;
    font-size: 20px;
    font-weight: 800;
    padding: 8px;
}
QLineEdit#quickPaymentInput {
    background-color: #ffffdf;
    border: 2px solid #0b6fb3;
    border-radius: 0px;
    padding: 6px 8px;
    min-height: 34px;
    font-size: 20px;
    font-weight: 800;
}

QLabel#inventoryClassicTitle {
    background-color: #ffffff;
    color: #008000;
    font-size: 15px;
    font-weight: 500;
    min-height: 38px;
}
QFrame#inventoryTopCommandBar {
    background-color: #f8fafc;
    border-bottom: 1px solid #d7dee6;
}
QPushButton#inventoryTopCommand {
    background-color: #ffffff;
    color: #12202b;
    border: 1px solid #d7dee6;
    border-radius: 4px;
    padding: 7px 10px;
    font-size: 12px;
    font-weight: 600;
}
QPushButton#inventoryTopCommand:hover {
    background-color: #edf7f1;
    border-color: #16a34a;
}
QFrame#inventorySearchPanel {
    background-color: #ffffff;
    border-bottom: 1px solid #d7dee6;
}
QLabel#inventoryFieldLabel {
    background: transparent;
    color: #000000;
    font-size: 12px;
}
QCheckBox#inventoryCheck {
    background-color: #ffffff;
    color: #000000;
    font-size: 12px;
}
QLineEdit#inventoryInput, QComboBox#inventoryInput {
    background-color: #fffde9;
    border: 1px solid #8fb99a;
    border-radius: 4px;
    padding: 4px 8px;
    min-height: 28px;
    font-size: 12px;
}
QPushButton#inventorySearchButton {
    background-color: #f8fff9;
    color: #064e24;
    border: 1px solid #16a016;
    border-radius: 4px;
    min-width: 150px;
    min-height: 34px;
    padding: 4px 14px;
    font-size: 12px;
    font-weight: 400;
}
QFrame#inventorySelectionStrip {
    background-color: #ffffbd;
    border-top: 1px solid #eeee9c;
    border-bottom: 1px solid #000000;
    min-height: 29px;
}
QTableWidget#inventoryGrid {
    background-color: #ffffff;
    alternate-background-color: #f7f9fb;
    border: 1px solid #1f2937;
    border-radius: 0px;
    gridline-color: #d8dee6;
    font-size: 12px;
    selection-background-color: #dfeeff;
    selection-color: #000000;
}
QTableWidget#inventoryGrid QHeaderView::section {
    background-color: #eef3f1;
    color: #111827;
    border: none;
    border-left: 1px solid #e0e0e0;
    border-bottom: 1px solid #cfcfcf;
    padding: 4px;
    font-size: 12px;
    font-weight: 700;
}
QFrame#inventoryCalcPanel {
    background-color: #f8fafc;
    border-top: 1px solid #1f2937;
    border-bottom: 1px solid #d0d7de;
}
QLineEdit#inventoryCalcInput {
    background-color: #ffffff;
    border: 1px solid #10a010;
    border-radius: 0px;
    min-height: 29px;
    padding: 2px 6px;
    color: #000000;
    font-size: 12px;
}
QFrame#inventoryBottomBar {
    background-color: #f7f7ef;
    border-top: 1px solid #d0d0d0;
    min-height: 42px;
}
QPushButton#inventoryBottomCommand {
    background-color: #f7f7ef;
    color: #000000;
    border: none;
    border-left: 1px solid #d0d0d0;
    border-radius: 0px;
    padding: 5px 8px;
    font-size: 12px;
    font-weight: 400;
}
QPushButton#inventoryBottomCommand:hover {
    background-color: #fff8c8;
}
QLabel#inventoryItemsCount {
    background: transparent;
    color: #047857;
    font-size: 12px;
    font-weight: 700;
    padding: 0px 6px;
}

QLabel#inquiryModernTitle {
    color: #006b2d;
    font-size: 18px;
    font-weight: 700;
}
QFrame#inquiryModernPanel {
    background-color: white;
    border: 1px solid #cfd8d3;
    border-radius: 6px;
}
QLineEdit#inquiryModernSearch {
    background-color: #ffffdf;
    border: 2px solid #1b8f4b;
    border-radius: 4px;
    font-size: 16px;
    font-weight: bold;
    min-height: 32px;
}
QPushButton#inquiryModernPrimary {
    background-color: #14864f;
    border-radius: 4px;
}
QPushButton#inquiryModernPrimary:hover {
    background-color: #0f7343;
}
QPushButton#inquiryModernSecondary {
    background-color: #eef2ef;
    color: #1f2a24;
    border: 1px solid #b9c5be;
}
QLabel#inquiryModernSection {
    font-size: 13px;
    font-weight: 800;
}
QLabel#inquiryModernMuted {
    color: #66736c;
    font-size: 12px;
}
QTableWidget#inquiryModernTable, QTableWidget#inquirySmallTable {
    background-color: white;
    border: 1px solid #bfc8c3;
    gridline-color: #e1e7e3;
    selection-background-color: #dff0ff;
    selection-color: #000000;
}
QTableWidget#inquiryModernTable QHeaderView::section, QTableWidget#inquirySmallTable QHeaderView::section {
    background-color: #f0f4f2;
    font-weight: bold;
}
QLabel#inquiryProductName {
    font-size: 22px;
    font-weight: 800;
    min-height: 62px;
}
QFrame#inquiryPriceBox {
    background-color: #f5fff8;
    border: 1px solid #b9dfc8;
    border-radius: 6px;
}
QLabel#inquiryBigPrice {
    color: #008a36;
    font-size: 58px;
    font-weight: 900;
}
QLabel#inquiryCurrency {
    color: #008a36;
    font-size: 20px;
    font-weight: 800;
}
QLabel#inquiryValueBox {
    background-color: white;
    border: 1px solid #cfd8d3;
    border-radius: 4px;
    font-size: 13px;
    font-weight: bold;
    min-height: 30px;
}
QFrame#inquiryModernBottom {
    background: transparent;
}

QPushButton#posProductCard {
    background-color: #ffffff;
    color: #1f2a24;
    border: 1px solid #d1d9d4;
    border-radius: 4px;
    padding: 10px;
    min-height: 80px;
    font-size: 14px;
    font-weight: 700;
}
QPushButton#posProductCard:hover {
    background-color: #fff4aa;
    border: 2px solid #11834f;
}
QPushButton#posCategoryButton {
    background-color: #e8efeb;
    color: #15392b;
    border: 1px solid #ccd8d1;
    border-radius: 4px;
    padding: 8px 15px;
    font-size: 13px;
    font-weight: 700;
    min-width: 90px;
}
QPushButton#posCategoryButton:hover {
    background-color: #dce7e1;
}
QPushButton#posCategoryButton:checked {
    background-color: #11834f;
    color: #ffffff;
    border: 1px solid #0d7445;
}
QMenu::item:disabled {
    color: #7a8780;
}
)QSS";

namespace {

// Changes only how text is drawn; the other style calls go through QProxyStyle to the platform's
// style. It is built without a base style, so QProxyStyle takes the platform's default one. It has
// no data members and drawItemText is const, so one object can serve all widgets.
class ApplicationStyle : public QProxyStyle {
 public:
  // Adjusts flags, a by-value copy, in two independent steps and then draws once through the base
  // class. A text can need both steps or neither. The combo box is found through the painter's
  // device, since a QWidget is itself a QPaintDevice and drawItemText is given no widget; for
  // another kind of device, or none, the cast yields null and the alignment is left alone.
  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette, bool enabled,
                    const QString& text, QPalette::ColorRole role) const override {
    // The sheet hands a combo box's text over as "left", whatever the box's
    // direction; mirror it as the platform style would.
    if (const auto* combo = dynamic_cast<const QComboBox*>(painter->device());
        combo && !(flags & Qt::AlignAbsolute)) {
      // visualAlignment swaps left and right for a right-to-left box and adds Qt::AlignAbsolute:
      // AlignLeft | AlignVCenter becomes AlignRight | AlignVCenter | AlignAbsolute, while in a
      // left-to-right box it stays left and only gains AlignAbsolute. That last flag stops the
      // painter from mirroring the result again by its own layout direction, and it is also why
      // flags that arrive with it are skipped above. The vertical and text flag bits pass through
      // the cast to Qt::Alignment and back unchanged.
      flags = int(QStyle::visualAlignment(combo->layoutDirection(), Qt::Alignment(flags)));
    }
    // Arabic letters join: an underline under one letter of a word (Qt's
    // own Arabic captions carry mnemonics, "&نعم") breaks the word up.
    if ((flags & Qt::TextShowMnemonic) && mnemonic_is_arabic(text)) {
      // The two mnemonic flags are exchanged, not merely dropped. With neither set the painter
      // would take the ampersand for ordinary text and print it, so "&نعم" would show its marker.
      flags &= ~int(Qt::TextShowMnemonic);
      // TextHideMnemonic still swallows the marker and turns "&&" into one ampersand, but draws no
      // underline. Only the drawing changes: the text held by the widget keeps its marker, and
      // with it the keyboard shortcut Qt made from it.
      flags |= Qt::TextHideMnemonic;
    }
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
  }

 private:
  // Whether the letter after the caption's mnemonic marker ("&&" is a plain
  // ampersand) is Arabic.
  static bool mnemonic_is_arabic(const QString& text) {
    // The bound i + 1 < size keeps text[i + 1] inside the string, so an ampersand at the very end
    // marks nothing and an empty text skips the loop. For "&نعم" the ampersand is met at i = 0 and
    // the letter after it decides.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != QLatin1Char('&')) continue;
      // A doubled ampersand has to be recognised before the letter test, or its second half would
      // be judged as the marked letter and a real marker further on would be missed.
      if (text[i + 1] == QLatin1Char('&')) {
        // Steps onto the second ampersand, and the loop's own increment then steps past it. In "A
        // && &B" the pair at 2 and 3 moves i to 4, and the marker at 5 is judged by "B", giving
        // false. Without this step the ampersand at 3 would be read as a marker before the space.
        ++i;
        continue;
      }
      // Only the first marked letter counts, not the language of the caption: "حفظ (&S)" marks a
      // Latin S and keeps its underline. ASCII digits belong to the common script, so they answer
      // false as well.
      return text[i + 1].script() == QChar::Script_Arabic;
    }
    // No single marker was found, so there is no underline to suppress and the flags stay as the
    // caller set them.
    return false;
  }
};

}  // namespace

// Needs a live QApplication, since both the style and the sheet are set on it. It can be called
// again: the style is installed once for each application, while the sheet is set on every call.
void apply_application_style() {
  // The application owns and deletes its style; a later application gets a new one.
  static QPointer<QStyle> installed;
  // The QPointer turns null by itself when the application deletes the style, so this test is true
  // on the first call and again after that application is gone. A raw static pointer would keep
  // the old address and skip the installation for the next application.
  if (!installed) {
    installed = new ApplicationStyle();
    // This is the style that Qt then draws the sheet over. With a sheet in force Qt puts its own
    // sheet style in front, so QApplication::style() does not return this object directly and a
    // test against it could not replace the QPointer.
    QApplication::setStyle(installed);
  }
  // fromUtf8 reads the array up to its closing null and makes the QString that setStyleSheet
  // needs. Setting the sheet on the application reaches the widgets already open as well as those
  // made later. Qt parses the rules and restyles the open widgets on such a call, so it is work
  // for start-up rather than for each window.
  qApp->setStyleSheet(QString::fromUtf8(APP_STYLESHEET));
}

// Sets two directions that may differ: the field's is fixed, the calendar's comes from the caller.
// On a right-to-left screen the field still shows "11:59 PM" in that order while its month view
// runs from the right. edit must not be null.
void keep_clock_order(QDateTimeEdit* edit, Qt::LayoutDirection calendar_direction) {
  // Set outright rather than inherited, so a right-to-left parent no longer changes the field; Qt
  // keeps a widget's own direction when the parent's changes.
  edit->setLayoutDirection(Qt::LeftToRight);
  // calendarWidget() returns null for a field without a calendar popup or without a date section,
  // and then there is nothing to turn. Where there is one, the call also creates it if needed, so
  // its direction is in place before the popup is first opened. The calendar stays owned by the
  // field.
  if (QCalendarWidget* calendar = edit->calendarWidget()) calendar->setLayoutDirection(calendar_direction);
}

}  // namespace tarnu
