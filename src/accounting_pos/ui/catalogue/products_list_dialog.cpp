/*
 * Lists the items a search finds for one warehouse in a read-only table and opens the chosen one
 * in ProductMaterialDialog. The constructor settles the warehouse and translator, builds the
 * widgets, then runs a first search with an empty term. Each change in the search box searches
 * again, and an accepted edit repeats the search with the text still in the box.
 */
#include "accounting_pos/ui/catalogue/products_list_dialog.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/catalogue/catalog_screens.h"
#include "accounting_pos/ui/catalogue/product_material_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

ProductsListDialog::ProductsListDialog(std::shared_ptr<ProductService> product_service_, const QVariantMap& user_,
                                       QWidget* parent)
    : QDialog(parent), product_service(std::move(product_service_)), user(user_) {
  // The warehouse is read as a Qt property, so the dialog needs no knowledge of the parent's
  // class.
  const qint64 parent_warehouse = parent ? to_int(parent->property("active_warehouse_id")) : 0;
  active_warehouse_id = parent_warehouse != 0 ? parent_warehouse : 1;
  translator = catalog_screen_translator();
  setWindowTitle(tr_text(QStringLiteral("product.list_title")));
  setMinimumSize(760, 520);
  setLayoutDirection(translator.direction());
  // The widgets must exist before the first load, because _load_products writes straight into
  // table.
  _build_ui();
  _load_products(QString());
}

void ProductsListDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  auto* tools = new QHBoxLayout();
  search_input = new QLineEdit();
  search_input->setObjectName(QStringLiteral("compactInput"));
  search_input->setPlaceholderText(tr_text(QStringLiteral("product.search_full")));
  connect(search_input, &QLineEdit::textChanged, this, &ProductsListDialog::_load_products);
  auto* edit_button = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                      tr_text(QStringLiteral("action.edit")));
  edit_button->setObjectName(QStringLiteral("inlineActionButton"));
  connect(edit_button, &QPushButton::clicked, this, &ProductsListDialog::_edit_selected);
  tools->addWidget(search_input, 1);
  tools->addWidget(edit_button);
  layout->addLayout(tools);
  table = new QTableWidget(0, 5);
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels({QStringLiteral("id"), tr_text(QStringLiteral("product.item_code")),
                                    tr_text(QStringLiteral("product.item_name")),
                                    tr_text(QStringLiteral("product.barcode_label")),
                                    tr_text(QStringLiteral("product.sale_price"))});
  // _edit_selected reads the item's id back from column 0, so this column can be hidden but not
  // removed or moved.
  table->setColumnHidden(0, true);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The double click has already made its row current, so the lambda can drop the clicked cell and
  // let _edit_selected ask for the current row.
  connect(table, &QTableWidget::itemDoubleClicked, this, [this] { _edit_selected(); });
  layout->addWidget(table, 1);
  auto* close_button = new QPushButton(tr_text(QStringLiteral("common.close")));
  close_button->setObjectName(QStringLiteral("posSecondaryButton"));
  connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close_button);
}

void ProductsListDialog::_load_products(const QString& term) {
  const Records rows = product_service->search_products(term, std::nullopt, active_warehouse_id);
  table->setRowCount(int(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const Record& row = rows[r];
    const QStringList values = {text_of(row.value(QStringLiteral("id"))), text_of(row.value(QStringLiteral("code"))),
                                translator.product_name(row), text_of(row.value(QStringLiteral("barcode"))),
                                format_money(row.value(QStringLiteral("public_sale_price"), 0), money_decimals)};
    // The table owns its cells and deletes the one that setItem replaces, so repeated searches do
    // not pile up items.
    for (int c = 0; c < values.size(); ++c) table->setItem(r, c, centred_cell(values[c]));
  }
  // Selecting the first hit lets the edit button work without a click in the table.
  if (!rows.isEmpty()) select_table_row(table, 0);
}

void ProductsListDialog::_edit_selected() {
  const int row = table->currentRow();
  // With no current row, as after a search that found nothing, the method returns without a
  // message.
  if (row < 0 || !table->item(row, 0)) return;
  ProductMaterialDialog dialog(product_service, user, cell_id(table->item(row, 0)),
                               active_warehouse_id, this);
  // The reload shows the stored values again and moves the selection back to the first row.
  if (prompter().exec_dialog(dialog) == QDialog::Accepted) _load_products(search_input->text());
}

QString ProductsListDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

}  // namespace tarnu
