/*
 * Shows the catalogue in a searchable table beside a column of action buttons. The constructor
 * builds both panels and then loads every item; after that the search box, the refresh button and
 * the add, edit and delete actions all fill the table again through _load_products. Edit and
 * delete find their item through _selected_product_id, which reads the hidden id column of the
 * current row. Deleting also needs a permission and a confirmation, and writes an audit entry
 * together with the deletion. The page is registered at the end under the key "products".
 */
#include "accounting_pos/ui/catalogue/products_overview_page.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/categories_dialog.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/shell/keyed_form.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/catalogue/units_dialog.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

ProductsOverviewPage::ProductsOverviewPage(std::shared_ptr<ProductService> product_service_, const UserRecord& user_,
                                           QWidget* parent)
    : QWidget(parent), product_service(std::move(product_service_)), user(user_) {
  // This value is fixed when the page is built and goes to the item dialogs, while _load_products
  // works the warehouse out from user on each call.
  active_warehouse_id = _current_warehouse_id();
  translator = catalog_screen_translator();
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // _load_products writes into table and _build_ui creates it, so the two calls cannot change
  // places.
  _build_ui();
  _load_products(QString());
}

qint64 ProductsOverviewPage::_current_warehouse_id() const {
  const qint64 id = to_int(user.value(QStringLiteral("default_warehouse_id")));
  // An id of 0 counts as no warehouse: a user with 4 gets 4, a user with 0 gets 1.
  return id != 0 ? id : 1;
}

void ProductsOverviewPage::_build_ui() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(8);
  row->addWidget(_actions_panel());
  row->addWidget(_list_panel(), 1);
}

QFrame* ProductsOverviewPage::_actions_panel() {
  auto* panel = new QFrame();
  panel->setObjectName(QStringLiteral("actionPanel"));
  panel->setFixedWidth(180);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  auto* title = new QLabel(tr_text(QStringLiteral("product.title")));
  title->setObjectName(QStringLiteral("actionPanelTitle"));
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  layout->addWidget(title);
  // Each entry pairs an icon and a translation key with the method its button calls, and the list
  // order is the order on screen. A new action needs only a row here and a method without
  // arguments.
  const QList<std::tuple<QStyle::StandardPixmap, QString, void (ProductsOverviewPage::*)()>> actions = {
      {QStyle::SP_FileIcon, QStringLiteral("action.add"), &ProductsOverviewPage::_add_product},
      {QStyle::SP_FileDialogDetailedView, QStringLiteral("action.edit"), &ProductsOverviewPage::_edit_selected},
      {QStyle::SP_DialogCancelButton, QStringLiteral("action.delete"), &ProductsOverviewPage::_delete_selected},
      {QStyle::SP_BrowserReload, QStringLiteral("common.refresh"), &ProductsOverviewPage::_refresh},
      {QStyle::SP_DirIcon, QStringLiteral("product.manage_categories"), &ProductsOverviewPage::_open_categories},
      {QStyle::SP_DialogApplyButton, QStringLiteral("product.manage_units"), &ProductsOverviewPage::_open_units},
  };
  int widest = 0;
  for (const auto& [icon, key, slot] : actions) {
    auto* button = new QPushButton(style()->standardIcon(icon), tr_text(key));
    button->setObjectName(QStringLiteral("classicActionButton"));
    connect(button, &QPushButton::clicked, this, slot);
    layout->addWidget(button);
    // The style sheet can change font and padding, so it has to be applied before sizeHint gives
    // the width the button will really need.
    button->ensurePolished();
    widest = std::max(widest, button->sizeHint().width());
  }
  // The stretch takes up the spare height, which keeps the buttons together at the top.
  layout->addStretch(1);
  // Wider than 180 only when a label (English) would be cut off.
  panel->setFixedWidth(std::max(180, widest + 20));
  return panel;
}

QFrame* ProductsOverviewPage::_list_panel() {
  auto* panel = group_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(8);
  auto* header = new QHBoxLayout();
  auto* title = page_title(tr_text(QStringLiteral("product.list_title")));
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("product.search_full")));
  // The search runs on every change of the text, not only on Enter, so _load_products has to stay
  // quick enough for typing.
  connect(search_input, &QLineEdit::textChanged, this, &ProductsOverviewPage::_load_products);
  header->addWidget(title);
  header->addStretch();
  header->addWidget(search_input, 1);
  layout->addLayout(header);

  table = new QTableWidget(0, 6);
  table->setObjectName(QStringLiteral("classicDataTable"));
  // The last heading is empty because that column only repeats the word for edit in each row.
  // Those cells are plain text without a handler of their own; the double click below works on any
  // cell of the row.
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("product.item_code")),
                                    tr_text(QStringLiteral("product.item_name")),
                                    tr_text(QStringLiteral("product.barcode_label")),
                                    tr_text(QStringLiteral("product.sale_price")), QString()});
  // Hidden, but still needed: _selected_product_id takes the id from this column.
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(table, &QTableWidget::itemDoubleClicked, this, [this] { _edit_selected(); });
  layout->addWidget(table, 1);
  return panel;
}

void ProductsOverviewPage::_load_products(const QString& term) {
  // Every item, blocked and out of stock included: this page is the only
  // way back into an item that cannot be sold now.
  const Records rows = product_service->search_every_product(term, _current_warehouse_id());
  // Painting is held back while the rows are filled, so a long list is drawn once and not cell by
  // cell. It has to be switched on again below, or the table would stay frozen on screen.
  table->setUpdatesEnabled(false);
  table->setRowCount(int(rows.size()));
  const QString edit_text = tr_text(QStringLiteral("action.edit"));
  for (int r = 0; r < rows.size(); ++r) {
    const QVariantMap& row = rows[r];
    table->setItem(r, 0, centred_cell(text_of(row.value(QStringLiteral("id")))));
    table->setItem(r, 1, centred_cell(text_of(row.value(QStringLiteral("code")))));
    table->setItem(r, 2, centred_cell(translator.product_name(row)));
    table->setItem(r, 3, centred_cell(text_of(row.value(QStringLiteral("barcode")))));
    table->setItem(r, 4, centred_cell(format_money(row.value(QStringLiteral("public_sale_price"), 0), money_decimals)));
    table->setItem(r, 5, centred_cell(edit_text));
  }
  table->setUpdatesEnabled(true);
  // With a row selected, edit and delete have a target at once. An empty result selects nothing,
  // and those actions then show the warning from _selected_product_id.
  if (!rows.isEmpty()) select_table_row(table, 0);
}

void ProductsOverviewPage::_add_product() {
  ProductMaterialDialog dialog(product_service, user, std::nullopt, active_warehouse_id, this);
  prompter().exec_dialog(dialog);
  // The list is loaded again whatever the dialog returned, with the current search text kept. The
  // new item therefore appears only if it matches that text.
  _load_products(search_input->text());
}

void ProductsOverviewPage::_edit_selected() {
  const std::optional<qint64> id = _selected_product_id();
  // A missing selection has already been reported by _selected_product_id, so this only has to
  // stop.
  if (!id || *id == 0) return;
  ProductMaterialDialog dialog(product_service, user, id, active_warehouse_id, this);
  prompter().exec_dialog(dialog);
  _load_products(search_input->text());
}

// Gives the id of the current row, or warns the user and returns nothing. The callers rely on that
// warning and add none of their own.
std::optional<qint64> ProductsOverviewPage::_selected_product_id() {
  const int row = table->currentRow();
  if (row < 0 || !table->item(row, 0)) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       tr_text(QStringLiteral("product.selected_required")));
    return std::nullopt;
  }
  return cell_id(table->item(row, 0));
}

void ProductsOverviewPage::_delete_selected() {
  // The permission is checked before the selection and the question, so a user without it is not
  // asked to confirm something that will be refused.
  if (!has_permission(user, QStringLiteral("products.delete"))) {
    prompter().warning(this, tr_text(QStringLiteral("common.warning")),
                       translator.refusal(QStringLiteral("ليست لديك صلاحية حذف المنتجات")));
    return;
  }
  const std::optional<qint64> id = _selected_product_id();
  if (!id || *id == 0) return;
  if (!prompter().question(this, tr_text(QStringLiteral("message.confirm_delete")),
                           tr_text(QStringLiteral("product.delete_confirm"))))
    return;
  // Code and name are taken from the table before the deletion, since the reload afterwards
  // replaces these cells. The audit entry needs both, and a missing cell gives an empty string.
  const int row = table->currentRow();
  const QString code = row >= 0 && table->item(row, 1) ? table->item(row, 1)->text() : QString();
  const QString name = row >= 0 && table->item(row, 2) ? table->item(row, 2)->text() : QString();
  // The work lambda refers to local variables of this method, so it is valid only until the method
  // returns. One callback turns an exception into the text shown to the user, the other loads the
  // list again with the current search.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.delete"),
       tr_text(QStringLiteral("kept_change.products"), {{QStringLiteral("number"), code}}).trimmed(),
       QStringLiteral("message.delete_failed")},
      [&] {
        // The audit row is stored with the deletion or not at all.
        product_service->delete_product(*id, to_int(user.value(QStringLiteral("id")), 0), [&](Connection& c) {
          append_sensitive_action(c, user, QStringLiteral("delete"), QStringLiteral("product"), *id, code,
                                  QStringLiteral("حذف منتج"), name);
        });
      },
      [this](const std::exception& error) { return translator.refusal(error_message(error)); },
      [this] { _load_products(search_input->text()); });
}

void ProductsOverviewPage::_refresh() {
  // Clearing a filled box already loads the list through textChanged. An empty box sends no such
  // signal, so the explicit load below is what makes refresh work in that case.
  search_input->clear();
  _load_products(QString());
}

void ProductsOverviewPage::_open_categories() {
  CategoriesDialog dialog(product_service, user, this);
  // No reload follows, because none of the table's columns shows a category.
  prompter().exec_dialog(dialog);
}

void ProductsOverviewPage::_open_units() {
  UnitsDialog dialog(product_service, user, this);
  prompter().exec_dialog(dialog);
}

QString ProductsOverviewPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

}  // namespace tarnu

// The page is created without a parent, so the caller of this function has to place it in a widget
// tree or delete it. It shares the window's product service but keeps its own copy of the user
// record.
TARNU_REGISTER_PAGE("products", [](tarnu::MainWindow& window) {
  return new tarnu::ProductsOverviewPage(window.product_service, window.user);
})
