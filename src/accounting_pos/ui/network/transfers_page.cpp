// The transfers page: send to another branch, incoming and outgoing branch
// transfers, and the warehouse transfer log.

#include "accounting_pos/ui/network/transfers_page.h"

#include <QComboBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/ui/widgets/product_of_code.h"
#include "accounting_pos/ui/widgets/scan_pace.h"
#include "accounting_pos/ui/widgets/scan_queue.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.ui.transfers_page"));
  return logger;
}

// The program's own exceptions hold their message as a QString; for others the bytes of what() are
// read as UTF-8.
QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

// Errors the services raise for the user; anything else is a fault to log.
bool expected_error(const std::exception& error) {
  // The pointer form of dynamic_cast gives null instead of throwing, and it also accepts classes
  // derived from these two.
  return dynamic_cast<const UserError*>(&error) || dynamic_cast<const CloudConnectionError*>(&error);
}

void log_unexpected(const std::exception& error) {
  log().exception(QStringLiteral("خطأ غير متوقع في النظام:"), error);
}

// A click handler's failure that is no refusal is logged; the page stays usable.
void guarded(const std::function<void()>& action) {
  // Qt does not support exceptions that escape from a slot, so the handlers on this page do their
  // work through this wrapper. It catches std::exception and classes derived from it.
  try {
    action();
  } catch (const std::exception& error) {
    log_unexpected(error);
  }
}


// A text that may be null or empty, else the fallback.
QVariant text_or(const QVariant& value, const QVariant& fallback) {
  // For a transfer whose branch name is "" and whose branch code is "B2", the list shows "B2". The
  // fallback is returned as it is, even when it is null itself.
  return value.isNull() || value.toString().isEmpty() ? fallback : value;
}

// Keeps a scanner's code out of a line's quantity, however short it is: a
// burst of keys ending in Enter puts back the text the spin held before the
// burst, and `take` is given the code (where codes scanned go). The keys of the spin's line edit
// reach the spin first (the edit hands its focus to it), so both watch the
// spin; this filter goes on before the pace's, so that the pace has counted
// each key when it is read here.
class ScannedSpin : public QObject {
 public:
  // The spin is the parent, so the filter goes away with its table row and the caller need not
  // keep the pointer.
  ScannedSpin(FigureSpinBox* spin, std::function<void(const QString&)> take)
      : QObject(spin), spin_(spin), take_(std::move(take)) {
    // Qt calls the filter installed last first. This line therefore has to stay above the creation
    // of the ScanPace.
    spin->installEventFilter(this);
    pace_ = new ScanPace(spin, this);
  }

 protected:
  // With 2 in the spin and the code 625 scanned, the 6 opens the burst and "2" is remembered; the
  // 2 and the 5 make the burst longer and leave that alone. Enter then puts "2" back and passes
  // the code on. Returning true keeps that Enter from the spin. An Enter that ends no scan goes
  // through as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != spin_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (const std::optional<QString> code = pace_->scanned()) {
        // The text is put back, not a value, so a half-typed entry returns exactly as it stood.
        if (auto* edit = spin_->findChild<QLineEdit*>()) edit->setText(before_burst_);
        take_(*code);
        return true;
      }
    } else if (pace_->burst().size() <= 1) {
      before_burst_ = spin_->text();  // this key has not reached the spin yet
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  FigureSpinBox* spin_;
  std::function<void(const QString&)> take_;
  ScanPace* pace_ = nullptr;
  QString before_burst_;
};

}  // namespace

// Maps the stored status to a translation key rather than to a text, so the word follows the
// page's translator. stored_word shows a status missing here as it is stored.
const QMap<QString, QString>& BRANCH_TRANSFER_STATUS() {
  static const QMap<QString, QString> keys{{QStringLiteral("in_transit"), QStringLiteral("transfers.status_in_transit")},
                                           {QStringLiteral("received"), QStringLiteral("transfers.status_received")},
                                           {QStringLiteral("rejected"), QStringLiteral("transfers.status_rejected")},
                                           {QStringLiteral("cancelled"), QStringLiteral("transfers.status_cancelled")}};
  return keys;
}

// Kept apart from the branch statuses because a transfer between warehouses has "completed" where
// a branch transfer has "in_transit" and "received".
const QMap<QString, QString>& WAREHOUSE_TRANSFER_STATUS() {
  static const QMap<QString, QString> keys{{QStringLiteral("completed"), QStringLiteral("transfers.status_completed")},
                                           {QStringLiteral("cancelled"), QStringLiteral("transfers.status_cancelled")}};
  return keys;
}

// Words for the sending column of the outgoing list, which stands beside the transfer's own
// status.
const QMap<QString, QString>& CLOUD_STATE() {
  static const QMap<QString, QString> keys{{QStringLiteral("pending"), QStringLiteral("transfers.cloud_pending")},
                                           {QStringLiteral("sent"), QStringLiteral("transfers.cloud_sent")}};
  return keys;
}

// ---------------------------------------------------------------- worker

TransfersWorker::TransfersWorker(std::function<QVariant()> work, QObject* parent)
    : QThread(parent), _work(std::move(work)) {}

// Runs the work on the worker's thread and ends in one signal, either `done` with the result or
// `failed` with a text. Errors meant for the user are passed on without a log entry; other
// standard exceptions are logged as well.
void TransfersWorker::run() {
  QVariant result;
  try {
    result = _work();
  } catch (const std::exception& error) {
    if (!expected_error(error)) log_unexpected(error);
    emit failed(error_text(error));
    return;
  } catch (...) {
    // Something thrown that is not a std::exception has no text to read, so the message is empty.
    emit failed(QString());
    return;
  }
  emit done(result);
}

// ---------------------------------------------------------------- lists

QTableWidget* _table(const QStringList& headers) {
  // Used for the three lists that are read and not edited. Selecting one whole row at a time is
  // what lets _selected_key work from the current row alone.
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
  table->setObjectName(QStringLiteral("classicDataTable"));
  table->setHorizontalHeaderLabels(headers);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return table;
}

// `keys` runs parallel to `rows`: the key at position r belongs to row r. The old contents are
// overwritten in place, so after a relisting the same row number may stand for another transfer.
void _fill(QTableWidget* table, const QList<QVariantList>& rows, const QVariantList& keys) {
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const QVariantList& values = rows.at(r);
    for (int c = 0; c < values.size(); ++c) {
      const QVariant& value = values.at(c);
      auto* item = new QTableWidgetItem(value.isNull() ? QString() : value.toString());
      item->setTextAlignment(Qt::AlignCenter);
      // The key is put on the first column's item only, which is where _selected_key looks for it.
      if (c == 0) item->setData(Qt::UserRole, keys.value(r));
      table->setItem(r, c, item);
    }
  }
}

// Gives a null QVariant when no row is current or the row has no first item; callers test for that
// with isNull().
QVariant _selected_key(const QTableWidget* table) {
  const int row = table->currentRow();
  if (row < 0) return {};
  const QTableWidgetItem* item = table->item(row, 0);
  return item ? item->data(Qt::UserRole) : QVariant();
}

QString _quantity_text(const QVariant& value) {
  double number = to_double(value, 0.0);
  // -0.0 compares equal to 0.0, so this assignment replaces it with the positive zero. A value
  // that does not read as a number has become 0 on the line before.
  if (number == 0.0) number = 0.0;  // no "-0"
  return format_g(number, 6);
}

// ---------------------------------------------------------------- frame

TransfersPage::TransfersPage(std::shared_ptr<InventoryService> inventory_service_in,
                             std::shared_ptr<ProductService> product_service_in, const UserRecord& user_in,
                             QWidget* parent)
    : QWidget(parent),
      inventory_service(std::move(inventory_service_in)),
      product_service(std::move(product_service_in)),
      user(user_in),
      translator(device_language()),
      transfers(std::make_shared<BranchTransferService>()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(translator.direction());
  // The widgets have to exist before the next calls, which fill the tables and set the status line
  // and the tab title.
  _build();
  ask_before_leaving(*this, send_save_, translator);
  // Stored transfers are listed at once, without waiting for the cloud; when the cloud answers,
  // the lists are loaded again.
  _load_local();
  // Silent: opening the page brings up no message box, whether the cloud reports new transfers or
  // cannot be reached.
  _refresh_from_cloud(true);
}

// Running workers keep going; their results find no page and are dropped.
TransfersPage::~TransfersPage() = default;

QString TransfersPage::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

// "received" becomes the translated word of its key, while a status with no entry in the map, such
// as "lost", is returned as "lost".
QString TransfersPage::stored_word(const QMap<QString, QString>& keys, const QVariant& value) const {
  const QString stored = value.toString();
  return keys.contains(stored) ? tr_text(keys.value(stored)) : stored;
}

void TransfersPage::_build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);

  auto* header = new QHBoxLayout();
  auto* title = page_title(tr_text(QStringLiteral("transfers.title")));
  header->addWidget(title);
  header->addStretch();
  status = new QLabel();
  header->addWidget(status);
  refresh_button = new QPushButton(tr_text(QStringLiteral("transfers.refresh_cloud")));
  // False makes this refresh report: the user asked for it, so new arrivals and failures are shown
  // in a box.
  connect(refresh_button, &QPushButton::clicked, this, [this] { guarded([this] { _refresh_from_cloud(false); }); });
  header->addWidget(refresh_button);
  root->addLayout(header);

  tabs = new QTabWidget();
  root->addWidget(tabs, 1);
  // The order matters to _load_local, which renames tab 1 as the incoming one.
  tabs->addTab(_send_tab(), tr_text(QStringLiteral("transfers.tab_send")));
  tabs->addTab(_incoming_tab(), tr_text(QStringLiteral("transfers.tab_incoming")));
  tabs->addTab(_outgoing_tab(), tr_text(QStringLiteral("transfers.tab_outgoing")));
  tabs->addTab(_warehouse_tab(), tr_text(QStringLiteral("transfers.tab_warehouses")));
}

// Makes a new combo at each call; the send tab and the incoming tab have one each, so a choice in
// one does not move the other. The item data is the warehouse id, while the text is only its shown
// name.
QComboBox* TransfersPage::_warehouse_combo() {
  auto* combo = new QComboBox();
  for (const Record& warehouse : inventory_service->list_warehouses()) {
    combo->addItem(translator.seeded_name(warehouse.value(QStringLiteral("name")).toString()),
                   QVariant::fromValue(to_int(warehouse.value(QStringLiteral("id")))));
  }
  qint64 preferred = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  if (preferred == 0) preferred = 1;  // the main warehouse
  // The id is wrapped as the items' data were, because findData compares variants. An id that is
  // not listed gives -1 and leaves the combo's own choice.
  const int index = combo->findData(QVariant::fromValue(preferred));
  if (index >= 0) combo->setCurrentIndex(index);
  // The combo stays open to a user who may view all warehouses or whose role_id is 1. For others
  // it is locked, after the preferred warehouse has been chosen.
  if (!is_truthy(user.value(QStringLiteral("can_view_all_warehouses"))) &&
      to_int(user.value(QStringLiteral("role_id")), 0) != 1) {
    combo->setEnabled(false);
  }
  return combo;
}

// Runs `work` on a thread of its own and brings its outcome back to the page's thread. `work` must
// not touch widgets and should own what it uses, since the page may be gone before it ends. The
// two handlers may use the page.
void TransfersPage::_run(std::function<QVariant()> work, std::function<void(const QVariant&)> on_done,
                         std::function<void(const QString&)> on_error) {
  // No parent: deleting the page must never delete a running thread.
  auto* worker = new TransfersWorker(std::move(work));
  const QPointer<TransfersPage> self(this);
  // The worker emits from its own thread while the page lives in the interface's, so Qt queues the
  // call to the page. With the page as context object, the connection ends when the page is
  // destroyed.
  connect(worker, &TransfersWorker::done, this, [self, on_done = std::move(on_done)](const QVariant& result) {
    if (!self) return;
    guarded([&] { on_done(result); });
  });
  connect(worker, &TransfersWorker::failed, this, [self, on_error = std::move(on_error)](const QString& message) {
    if (!self) return;
    guarded([&] {
      // Without a handler of its own, a failure is shown as a warning under the page's title;
      // _receive and _reject rely on this.
      if (on_error) on_error(message);
      else prompter().warning(self, self->tr_text(QStringLiteral("transfers.title")), self->translator.refusal(message));
    });
  });
  connect(worker, &QThread::finished, this, [self, worker] {
    if (!self) return;
    self->_workers.removeIf([worker](const QPointer<TransfersWorker>& held) { return held.data() == worker; });
  });
  // The worker is its own receiver here, so it is deleted after finishing even when the page no
  // longer exists.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  // Listed before the start, so the finished handler has an entry to remove however quickly the
  // work ends.
  _workers.append(worker);
  worker->start();
}

// ---------------------------------------------------------------- send tab

QWidget* TransfersPage::_send_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);

  auto* target_row = new QHBoxLayout();
  target_row->addWidget(new QLabel(tr_text(QStringLiteral("transfers.to_branch"))));
  target_combo = new QComboBox();
  target_combo->setMinimumWidth(220);
  target_row->addWidget(target_combo);
  target_row->addWidget(new QLabel(tr_text(QStringLiteral("transfers.from_warehouse_label"))));
  source_warehouse = _warehouse_combo();
  target_row->addWidget(source_warehouse);
  target_row->addStretch();
  layout->addLayout(target_row);

  auto* product_row = new QHBoxLayout();
  product_input = new QLineEdit();
  product_input->setPlaceholderText(tr_text(QStringLiteral("transfers.product_placeholder")));
  product_row->addWidget(product_input, 1);
  auto* add_button = new QPushButton(tr_text(QStringLiteral("transfers.add")));
  product_row->addWidget(add_button);
  layout->addLayout(product_row);

  // Other methods address the columns by number: 0 holds the code and, as item data, the product
  // id; 1 the name shown, with the stored name as data; 2 the available stock; 3 the quantity
  // spin; 4 the remove button.
  send_table = new QTableWidget(0, 5);
  send_table->setObjectName(QStringLiteral("classicDataTable"));
  send_table->setHorizontalHeaderLabels({tr_text(QStringLiteral("transfers.col_code")), tr_text(QStringLiteral("transfers.col_item")), tr_text(QStringLiteral("transfers.col_available")),
                                         tr_text(QStringLiteral("transfers.col_quantity")), QString()});
  send_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  send_table->verticalHeader()->hide();
  layout->addWidget(send_table, 1);

  send_notes = new QTextEdit();
  send_notes->setPlaceholderText(tr_text(QStringLiteral("transfers.notes_placeholder")));
  send_notes->setMaximumHeight(60);
  layout->addWidget(send_notes);

  auto* actions = new QHBoxLayout();
  auto* send_button = new QPushButton(tr_text(QStringLiteral("transfers.send")));
  send_button->setObjectName(QStringLiteral("primaryButton"));
  actions->addWidget(send_button);
  auto* clear_button = new QPushButton(tr_text(QStringLiteral("transfers.clear")));
  actions->addWidget(clear_button);
  actions->addStretch();
  layout->addLayout(actions);

  // Connected after the combo has been filled and its preferred warehouse chosen, so building the
  // tab does not set off a stock lookup.
  connect(source_warehouse, &QComboBox::currentIndexChanged, this,
          [this](int) { guarded([this] { _refresh_available(); }); });
  // A scanner's code is asked about as its Enter comes, the field emptied
  // for the next; what a hand typed is searched as typed, after the codes
  // scanned before it.
  send_scans_ = new ScanQueue(
      product_input,
      [this](const QStringList& codes) -> ScanAsks::Read {
        // Service, codes and warehouse are captured by value. The read therefore uses the
        // warehouse chosen when the codes were asked about and needs nothing from the page while
        // it runs.
        return [service = product_service, codes, warehouse = to_int(source_warehouse->currentData(), 0)] {
          return service->saleable_products_by_codes(codes, std::nullopt, warehouse);
        };
      },
      [] { return is_network_client(); }, this);
  // Gives the queue the same wrapper as the click handlers.
  send_scans_->guard = guarded;
  // For each scan the queue gets the records found and turns them into a line here, the same line
  // that a product chosen by hand gets.
  send_scans_->add_one = [this](const ScanQueue::Scan& scan, const Records& found) {
    _add_scanned_code(scan.code, found);
  };
  auto* pace = new ScanPace(product_input);
  connect(product_input, &QLineEdit::returnPressed, this, [this, pace] {
    guarded([this, pace] {
      const QString typed = product_input->text().trimmed();
      // The pace of the keys decides: a burst ending in Enter goes to the scan queue, and slower
      // typing is searched at once.
      if (pace->scanned() && !typed.isEmpty()) send_scans_->entered(typed);
      else _add_product();
    });
  });
  connect(add_button, &QPushButton::clicked, this, [this] { guarded([this] { _add_product(); }); });
  connect(send_button, &QPushButton::clicked, this, [this] {
    guarded([this] {
      // Codes still waiting in the queue become lines first; _send reads only the table, so they
      // would be missing from the transfer otherwise.
      send_scans_->add_all();
      _send();
    });
  });
  connect(clear_button, &QPushButton::clicked, this, [this] {
    // Clear starts another transfer: an unconfirmed one is asked about first.
    if (!send_save_.leave_for_new(this, translator)) return;
    send_table->setRowCount(0);
  });
  return tab;
}

// Searches for what stands in the field and adds one product. An empty field does nothing, and a
// cancelled choice leaves the term in place to be changed.
void TransfersPage::_add_product() {
  // Waiting scans are added before the typed term, which keeps the lines in the order they were
  // entered.
  send_scans_->add_all();
  const QString term = product_input->text().trimmed();
  if (term.isEmpty()) return;
  const qint64 warehouse = to_int(source_warehouse->currentData(), 0);
  const Records matches = product_service->search_products(term, std::nullopt, warehouse);
  if (matches.isEmpty()) {
    prompter().information(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.no_match")));
    return;
  }
  Record product = matches.first();
  if (matches.size() > 1) {
    QStringList choices;
    // At most 50 matches are offered: of 73, the first 50. Both lists start at the same record and
    // run in the same order, so a position in `choices` is also the position in `matches`.
    for (const Record& match : matches.mid(0, 50)) {
      choices << match.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                     translator.product_name(match);
    }
    const std::optional<QString> chosen =
        prompter().choose_item(this, tr_text(QStringLiteral("transfers.choose_item_title")), tr_text(QStringLiteral("transfers.choose_item_label")), choices, 0);
    if (!chosen) return;
    const qsizetype index = choices.indexOf(*chosen);
    if (index < 0) return;
    product = matches.at(index);
  }
  _add_product_line(product);
}

// `found` comes from the queue's combined lookup, so the row that belongs to this code is picked
// out first. The lookup by single code runs only when there is none.
void TransfersPage::_add_scanned_code(const QString& code, const Records& found) {
  const qint64 warehouse = to_int(source_warehouse->currentData(), 0);
  std::optional<Record> product = row_of_code(found, code);
  if (product) {
    // _add_product_line takes the available amount from this key. A product with no stock figure
    // for the warehouse is listed with 0.
    product->insert(QStringLiteral("warehouse_stock"), stock_in(*product, warehouse).value_or(0.0));
  } else {
    // An extra barcode (or no product's code): looked up on its own.
    product = offered_product_of_code(*product_service, code,
                                      product_service->search_products(code, std::nullopt, warehouse));
  }
  if (product) {
    _add_product_line(*product);
    return;
  }
  // This warehouse cannot send it: the code shows in the field, and the
  // next scan replaces it.
  send_scans_->leave_in_field(code);
}

// Adds one unit of the product: a product already listed gets a higher quantity, and any other
// gets a new row. Both the search and the scans come through here, so a product scanned three
// times ends as one line with quantity 3.
void TransfersPage::_add_product_line(const Record& product) {
  const QVariant id = product.value(QStringLiteral("id"));
  for (int row = 0; row < send_table->rowCount(); ++row) {
    const QTableWidgetItem* code_item = send_table->item(row, 0);
    // The two fallbacks differ on purpose: ids that do not read become -1 and -2, so two such
    // products are not taken for the same one.
    if (code_item && to_int(code_item->data(Qt::UserRole), -1) == to_int(id, -2)) {
      // One more of a product already listed, up to the most a line takes;
      // one more of a text that does not read is no figure: it stays as typed.
      if (auto* spin = qobject_cast<FigureSpinBox*>(send_table->cellWidget(row, 3))) {
        if (const std::optional<double> figure = spin->figure()) {
          // A line at 5 goes to 6; one already at the spin's highest value, 1000000, stays there.
          spin->setValue(std::min(*figure + 1, spin->highest()));
        } else {
          product_input->selectAll();  // the next scan replaces it
          prompter().warning(this, tr_text(QStringLiteral("transfers.title")),
                             spin->refusal(translator).value_or(QString()));
          return;
        }
      }
      product_input->clear();
      return;
    }
  }

  // The new row goes to the end, and its number is the row count before the insertion.
  const int row = send_table->rowCount();
  send_table->insertRow(row);
  auto* code_item = new QTableWidgetItem(product.value(QStringLiteral("code")).toString());
  // The id is what identifies the line from here on; the code text is for reading and is sent
  // along with it.
  code_item->setData(Qt::UserRole, QVariant::fromValue(to_int(id)));
  send_table->setItem(row, 0, code_item);
  // Shown in the interface language; the line carries the stored name it
  // always sent to the other branch.
  auto* name_item = new QTableWidgetItem(translator.product_name(product));
  name_item->setData(Qt::UserRole, product.value(QStringLiteral("name_ar")));
  send_table->setItem(row, 1, name_item);
  send_table->setItem(row, 2, new QTableWidgetItem(_quantity_text(product.value(QStringLiteral("warehouse_stock")))));
  auto* spin = new FigureSpinBox();
  spin->setDecimals(3);
  // With three decimals 0.001 is the smallest step, so the bounds leave no room for a zero or
  // negative quantity.
  spin->set_bounds(0.001, 1000000);
  spin->setValue(1);
  spin->set_caption(line_field_caption(send_table->horizontalHeaderItem(3)->text(), name_item->text()));
  // Not a leak: the object makes itself a child of the spin. A code scanned while the spin has the
  // focus goes to the queue instead of into the quantity.
  new ScannedSpin(spin, [this](const QString& code) { send_scans_->taken(code); });
  send_table->setCellWidget(row, 3, spin);
  auto* remove = new QPushButton(tr_text(QStringLiteral("transfers.remove")));
  // The button is captured, not the row number, since numbers change as soon as a row above is
  // removed.
  connect(remove, &QPushButton::clicked, this, [this, remove] { _remove_row(remove); });
  send_table->setCellWidget(row, 4, remove);
  product_input->clear();
}

// Finds the row by its button at the moment of the click. With rows 0, 1 and 2, removing row 0
// turns the last into row 1, and its button is still found there.
void TransfersPage::_remove_row(QPushButton* button) {
  for (int row = 0; row < send_table->rowCount(); ++row) {
    if (send_table->cellWidget(row, 4) == button) {
      send_table->removeRow(row);
      // Stops at once, because the row numbers have just shifted.
      return;
    }
  }
}

// Follows a change of source warehouse: the available column is looked up again line by line,
// while the quantities stay as entered.
void TransfersPage::_refresh_available() {
  const qint64 warehouse = to_int(source_warehouse->currentData(), 0);
  for (int row = 0; row < send_table->rowCount(); ++row) {
    QTableWidgetItem* code_item = send_table->item(row, 0);
    QTableWidgetItem* available = send_table->item(row, 2);
    if (!code_item || !available) continue;
    // By id: a search by the code text may list other products first.
    const double balance = inventory_service->get_product_stock(to_int(code_item->data(Qt::UserRole)), warehouse);
    // A negative balance is shown as "0": a stock of -2 leaves nothing to send.
    available->setText(balance > 0 ? _quantity_text(balance) : QStringLiteral("0"));
  }
}

// The checks run from permission to target, quantities and lines, and then comes the question;
// each may return with nothing stored and the page unchanged. The transfer is then saved through
// send_save_, which supplies the key that marks a repeated sending as the same transfer.
void TransfersPage::_send() {
  if (!has_permission(user, QStringLiteral("inventory.transfer"))) {
    prompter().warning(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.no_right")));
    return;
  }
  // The map is empty as long as no branch is selected, for example before the cloud has supplied
  // the list.
  const QVariantMap target = target_combo->currentData().toMap();
  if (target.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.choose_target")));
    return;
  }
  // Checked before the spins are read below, so a quantity whose text is no figure is refused by
  // name instead of going out as some number.
  if (const auto why = typed_figures_refusal(*send_table, translator)) {
    prompter().warning(this, tr_text(QStringLiteral("transfers.title")), *why);
    return;
  }
  QVariantList lines;
  for (int row = 0; row < send_table->rowCount(); ++row) {
    const QTableWidgetItem* code_item = send_table->item(row, 0);
    const QTableWidgetItem* name_item = send_table->item(row, 1);
    const auto* spin = qobject_cast<FigureSpinBox*>(send_table->cellWidget(row, 3));
    // The name comes from the item's data, the stored name, and not from its text, which follows
    // the interface language.
    lines << QVariantMap{{QStringLiteral("product_id"), code_item ? code_item->data(Qt::UserRole) : QVariant()},
                         {QStringLiteral("product_code"), code_item ? code_item->text() : QString()},
                         {QStringLiteral("product_name"), name_item ? name_item->data(Qt::UserRole).toString() : QString()},
                         {QStringLiteral("quantity"), spin ? spin->value() : 0.0}};
  }
  if (lines.isEmpty()) {
    prompter().warning(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.no_lines")));
    return;
  }
  const QString question =
      tr_text(QStringLiteral("transfers.confirm_send"),
              {{QStringLiteral("count"), QString::number(lines.size())},
               {QStringLiteral("branch"), target.value(QStringLiteral("name")).toString()}});
  if (!prompter().question(this, tr_text(QStringLiteral("transfers.confirm_title")), question)) return;

  QVariantMap result;
  try {
    // `said` holds the same target, warehouse, lines and notes that the call below passes to send,
    // and the key is taken from its keyed form. A value added to one of them belongs in the other
    // as well.
    const Record said{{QStringLiteral("target"), target},
                      {QStringLiteral("warehouse_id"), to_int(source_warehouse->currentData(), 0)},
                      {QStringLiteral("lines"), lines},
                      {QStringLiteral("notes"), send_notes->toPlainText().trimmed()}};
    result = send_save_.save(said, [&](const Record& keyed) {
      return transfers->send(to_int(user.value(QStringLiteral("id")), 0), target,
                             to_int(source_warehouse->currentData(), 0), lines, send_notes->toPlainText().trimmed(),
                             document_key(keyed));
    });
  } catch (const OutcomeUnknownError& error) {
    // The lines stay, with their key: sent again the transfer is stored once.
    send_save_.tell_failure(this, translator, error, QStringLiteral("transfers.title"), QString());
    return;
  } catch (const DocumentChangedError& refusal) {
    // The stored transfer stands under its number; what follows is another transfer.
    send_save_.tell_failure(this, translator, refusal, QStringLiteral("transfers.title"),
                            translator.refusal(refusal.message()));
    // A new key and an empty form have to go together: with the old key, the next transfer would
    // still be taken for the stored one.
    send_save_.start_new();
    send_table->setRowCount(0);
    send_notes->clear();
    _load_local();
    return;
  } catch (const UserError& refusal) {
    // A plain refusal leaves the lines and notes on the page, to be corrected and sent again.
    send_save_.tell_failure(this, translator, refusal, QStringLiteral("transfers.title"),
                            translator.refusal(refusal.message()));
    return;
  }
  // The transfer is stored, so its key is finished with. The form is emptied and the lists are
  // reloaded before the message box opens, so the new transfer can be seen behind it.
  send_save_.start_new();
  send_table->setRowCount(0);
  send_notes->clear();
  _load_local();
  const QString reference = result.value(QStringLiteral("reference_no")).toString();
  // Without "sent" the transfer is kept on this side and has not reached the cloud yet; the user
  // gets its reference in both cases.
  if (result.value(QStringLiteral("sent")).toBool()) {
    prompter().information(this, tr_text(QStringLiteral("transfers.title")),
                           tr_text(QStringLiteral("transfers.sent"), {{QStringLiteral("reference"), reference}}));
  } else {
    prompter().information(this, tr_text(QStringLiteral("transfers.title")),
                           tr_text(QStringLiteral("transfers.saved_offline"), {{QStringLiteral("reference"), reference}}));
  }
}

// ---------------------------------------------------------------- incoming and outgoing

QWidget* TransfersPage::_incoming_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  incoming_table = _table({tr_text(QStringLiteral("transfers.col_reference")), tr_text(QStringLiteral("transfers.col_from_branch")), tr_text(QStringLiteral("transfers.col_sent_at")),
                           tr_text(QStringLiteral("transfers.col_items")), tr_text(QStringLiteral("transfers.col_total_quantity")), tr_text(QStringLiteral("transfers.col_status")),
                           tr_text(QStringLiteral("transfers.col_warehouse"))});
  layout->addWidget(incoming_table, 1);
  auto* actions = new QHBoxLayout();
  actions->addWidget(new QLabel(tr_text(QStringLiteral("transfers.receive_into"))));
  // Separate from the send tab's combo: this is the warehouse that goods are received into.
  receive_warehouse = _warehouse_combo();
  actions->addWidget(receive_warehouse);
  // Pairs each caption with its action, so the loop below can wrap them all in `guarded` in one
  // place. Each connection keeps its own copy of the action, because this list ends with the
  // method.
  const QList<QPair<QString, std::function<void()>>> buttons{
      {tr_text(QStringLiteral("transfers.details")), [this] { _details(incoming_table, QStringLiteral("in")); }},
      {tr_text(QStringLiteral("transfers.receive")), [this] { _receive(); }},
      {tr_text(QStringLiteral("transfers.reject")), [this] { _reject(); }},
  };
  for (const auto& [text, handler] : buttons) {
    auto* button = new QPushButton(text);
    connect(button, &QPushButton::clicked, this, [handler] { guarded(handler); });
    actions->addWidget(button);
  }
  actions->addStretch();
  layout->addLayout(actions);
  return tab;
}

QWidget* TransfersPage::_outgoing_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  // The headers stand in the order in which _load_local lists the values for this table; change
  // the two together.
  outgoing_table = _table({tr_text(QStringLiteral("transfers.col_reference")), tr_text(QStringLiteral("transfers.col_to_branch")), tr_text(QStringLiteral("transfers.col_date")),
                           tr_text(QStringLiteral("transfers.col_from_warehouse")), tr_text(QStringLiteral("transfers.col_total_quantity")), tr_text(QStringLiteral("transfers.col_status")),
                           tr_text(QStringLiteral("transfers.col_sending"))});
  layout->addWidget(outgoing_table, 1);
  auto* actions = new QHBoxLayout();
  auto* details = new QPushButton(tr_text(QStringLiteral("transfers.details")));
  connect(details, &QPushButton::clicked, this,
          [this] { guarded([this] { _details(outgoing_table, QStringLiteral("out")); }); });
  actions->addWidget(details);
  auto* cancel = new QPushButton(tr_text(QStringLiteral("transfers.cancel_transfer")));
  connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { _cancel_outgoing(); }); });
  actions->addWidget(cancel);
  actions->addStretch();
  layout->addLayout(actions);
  return tab;
}

// Exchanges transfers with the cloud and fetches the branches on a worker, then rebuilds the
// target list and the tables on the page. `silent` suppresses the message boxes; the status line
// is written either way.
void TransfersPage::_refresh_from_cloud(bool silent) {
  // A device that belongs to no registered branch starts no worker: it shows the reason and keeps
  // its refresh button enabled.
  if (!current_branch().registered()) {
    status->setText(tr_text(QStringLiteral("transfers.unregistered")));
    return;
  }
  // Enabled again by both handlers below, the one for success and the one for failure.
  refresh_button->setEnabled(false);
  status->setText(tr_text(QStringLiteral("transfers.refreshing")));
  // The worker's lambda gets its own share of the service, which then lives until the exchange
  // ends even if the page is closed.
  const std::shared_ptr<BranchTransferService> service = transfers;
  _run(
      [service]() -> QVariant {
        const QVariantMap counts = service->sync();
        QVariantList listed;
        for (const QJsonValue& branch : BranchService().list_branches()) listed << branch.toObject().toVariantMap();
        // A worker hands back one QVariant, so the counts and the branches travel in one map and
        // are taken apart in the handler.
        return QVariantMap{{QStringLiteral("sync"), counts}, {QStringLiteral("branches"), listed}};
      },
      [this, silent](const QVariant& outcome) {
        const QVariantMap result = outcome.toMap();
        refresh_button->setEnabled(true);
        status->setText(QString());
        branches.clear();
        for (const QVariant& branch : result.value(QStringLiteral("branches")).toList()) {
          // The current branch is left out, so a transfer cannot be addressed to the branch that
          // sends it.
          if (!is_truthy(branch.toMap().value(QStringLiteral("is_current")))) branches << branch;
        }
        // Remembered before clear(), which loses the selection. The branch is found again by its
        // code, so a renamed branch stays selected.
        const QVariant remembered = target_combo->currentData();
        target_combo->clear();
        for (const QVariant& entry : std::as_const(branches)) {
          const QVariantMap branch = entry.toMap();
          target_combo->addItem(branch.value(QStringLiteral("name")).toString() + QStringLiteral(" (") +
                                    branch.value(QStringLiteral("code")).toString() + QStringLiteral(")"),
                                branch);
        }
        if (remembered.isValid()) {
          const QString code = remembered.toMap().value(QStringLiteral("code")).toString();
          for (int i = 0; i < branches.size(); ++i) {
            if (branches.at(i).toMap().value(QStringLiteral("code")).toString() == code) {
              // The combo was filled from `branches` in order, so the index is the same in both.
              // If the remembered branch is gone, the combo keeps the choice it made when
              // refilled.
              target_combo->setCurrentIndex(i);
              break;
            }
          }
        }
        // Runs after a successful exchange, so that transfers it brought in or changed appear in
        // the tables.
        _load_local();
        const qint64 incoming = to_int(result.value(QStringLiteral("sync")).toMap().value(QStringLiteral("incoming")), 0);
        if (!silent && incoming != 0) {
          prompter().information(this, tr_text(QStringLiteral("transfers.title")),
                                 tr_text(QStringLiteral("transfers.new_incoming"),
                                         {{QStringLiteral("count"), QString::number(incoming)}}));
        }
      },
      [this, silent](const QString& message) {
        refresh_button->setEnabled(true);
        status->setText(tr_text(QStringLiteral("transfers.cloud_unreachable")));
        if (!silent) prompter().warning(this, tr_text(QStringLiteral("transfers.title")), translator.refusal(message));
      });
}

// The table shows only totals, so the transfer's items are read from the service again and the
// transfer is found by its uid. With no row selected nothing opens.
void TransfersPage::_details(QTableWidget* table, const QString& direction) {
  const QVariant key = _selected_key(table);
  if (key.isNull()) return;
  for (const QVariant& listed : transfers->list(direction)) {
    const QVariantMap transfer = listed.toMap();
    if (transfer.value(QStringLiteral("transfer_uid")).toString() != key.toString()) continue;
    QStringList lines;
    for (const QVariant& entry : transfer.value(QStringLiteral("items")).toList()) {
      const QVariantMap line = entry.toMap();
      lines << line.value(QStringLiteral("product_name")).toString() + QStringLiteral(": ") +
                   _quantity_text(line.value(QStringLiteral("quantity")));
    }
    QString text = lines.join(QLatin1Char('\n'));
    const QString notes = transfer.value(QStringLiteral("notes")).toString();
    if (!notes.isEmpty())
      text += QStringLiteral("\n\n") + tr_text(QStringLiteral("transfers.details_notes"), {{QStringLiteral("notes"), notes}});
    prompter().information(
        this,
        tr_text(QStringLiteral("transfers.details_title"),
                {{QStringLiteral("reference"), transfer.value(QStringLiteral("reference_no")).toString()}}),
        text);
    return;
  }
}

// Stores the selected incoming transfer into the chosen warehouse. The service call runs on a
// worker, and the lists are reloaded once it has succeeded.
void TransfersPage::_receive() {
  const QVariant key = _selected_key(incoming_table);
  if (key.isNull()) {
    prompter().information(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.choose_transfer")));
    return;
  }
  // The index is -1 when the combo has no warehouse to offer.
  if (receive_warehouse->currentIndex() < 0) {
    prompter().information(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.choose_receive_warehouse")));
    return;
  }
  _run(
      [service = transfers, uid = key.toString(), warehouse = to_int(receive_warehouse->currentData(), 0),
       by = to_int(user.value(QStringLiteral("id")), 0)]() -> QVariant {
        service->receive(by, uid, warehouse);
        return {};
      },
      [this](const QVariant&) {
        _load_local();
        prompter().information(this, tr_text(QStringLiteral("transfers.title")), tr_text(QStringLiteral("transfers.received")));
      });
}

// The key is read before the question opens, so a relisting behind the box cannot swap the
// transfer. Null stands for both "nothing selected" and "declined"; with nothing selected the
// question is not asked.
QVariant TransfersPage::_confirmed_key(QTableWidget* table, const QString& title, const QString& question) {
  const QVariant key = _selected_key(table);
  if (key.isNull() || !prompter().question(this, title, question)) return {};
  return key;
}

// After the confirmation the rejection goes to the service on a worker. A failure leaves the
// tables as they are and is shown by the default warning of _run.
void TransfersPage::_reject() {
  const QVariant key = _confirmed_key(incoming_table, tr_text(QStringLiteral("transfers.reject_title")),
                                      tr_text(QStringLiteral("transfers.reject_question")));
  if (key.isNull()) return;
  _run(
      [service = transfers, uid = key.toString(), by = to_int(user.value(QStringLiteral("id")), 0)]() -> QVariant {
        service->reject(by, uid);
        return {};
      },
      [this](const QVariant&) { _load_local(); });
}

void TransfersPage::_cancel_outgoing() {
  // The number with the key, before the question: the list may be relisted
  // while it is open.
  const int row = outgoing_table->currentRow();
  const QString number = row >= 0 && outgoing_table->item(row, 0) ? outgoing_table->item(row, 0)->text() : QString();
  const QVariant key = _confirmed_key(outgoing_table, tr_text(QStringLiteral("transfers.cancel_transfer")),
                                      tr_text(QStringLiteral("transfers.cancel_question")));
  if (key.isNull()) return;
  // A lost answer comes back from the worker with its question for the main device.
  auto unknown = std::make_shared<std::exception_ptr>();
  _run(
      [service = transfers, uid = key.toString(), by = to_int(user.value(QStringLiteral("id")), 0),
       unknown]() -> QVariant {
        // `failed` carries only a text, and the exception itself is needed afterwards. It is
        // therefore kept in the shared pointer and the work ends normally; other errors still
        // leave through `failed`.
        try {
          service->cancel(by, uid);
        } catch (const OutcomeUnknownError&) {
          *unknown = std::current_exception();
        }
        return {};
      },
      [this, number, unknown](const QVariant&) {
        // After a plain success `*unknown` is null; after a lost answer it holds the exception.
        // The worker writes it before emitting `done`, so it is settled when it is read here.
        tell_change_outcome(this, translator,
                            {QStringLiteral("kept_change.cancel"),
                             tr_text(QStringLiteral("kept_change.branch_transfers"), {{QStringLiteral("number"), number}})
                                 .trimmed(),
                             QStringLiteral("transfers.title")},
                            *unknown, {}, [this] { _load_local(); });
      },
      [this](const QString& message) {
        // A refusal may still have stored the transfer's state at the cloud.
        _load_local();
        prompter().warning(this, tr_text(QStringLiteral("transfers.title")), translator.refusal(message));
      });
}

// ---------------------------------------------------------------- warehouse log

QWidget* TransfersPage::_warehouse_tab() {
  // The list of transfers between warehouses, with cancelling as its one action. The hint above
  // the table wraps, so a long translation does not widen the page.
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  auto* hint = new QLabel(tr_text(QStringLiteral("transfers.warehouse_hint")));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  warehouse_table = _table({tr_text(QStringLiteral("transfers.col_number")), tr_text(QStringLiteral("transfers.col_date")), tr_text(QStringLiteral("transfers.col_from_warehouse")),
                            tr_text(QStringLiteral("transfers.col_to_warehouse")), tr_text(QStringLiteral("transfers.col_total_quantity")), tr_text(QStringLiteral("transfers.col_status"))});
  layout->addWidget(warehouse_table, 1);
  auto* cancel = new QPushButton(tr_text(QStringLiteral("transfers.cancel_selected")));
  connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { _cancel_warehouse_transfer(); }); });
  layout->addWidget(cancel, 0, Qt::AlignLeft);
  return tab;
}

// Refills the three tables from the local services and renews the incoming tab's title. It runs on
// opening and after changes made here or fetched from the cloud. The values of each row follow the
// order of the headers given to that table.
void TransfersPage::_load_local() {
  const auto incoming = transfers->list(QStringLiteral("in"));
  QList<QVariantList> rows;
  QVariantList keys;
  int in_transit = 0;
  for (const QVariant& listed : incoming) {
    const QVariantMap t = listed.toMap();
    rows << QVariantList{t.value(QStringLiteral("reference_no")),
                         text_or(t.value(QStringLiteral("other_branch_name")), t.value(QStringLiteral("other_branch_code"))),
                         t.value(QStringLiteral("sent_at")),
                         static_cast<int>(t.value(QStringLiteral("items")).toList().size()),
                         _quantity_text(t.value(QStringLiteral("total_quantity"))),
                         stored_word(BRANCH_TRANSFER_STATUS(), t.value(QStringLiteral("status"))),
                         translator.seeded_name(text_or(t.value(QStringLiteral("warehouse_name")), QVariant()).toString())};
    keys << t.value(QStringLiteral("transfer_uid"));
    // Counts the transfers still waiting to be received, for the tab title below.
    if (t.value(QStringLiteral("status")).toString() == QStringLiteral("in_transit")) ++in_transit;
  }
  _fill(incoming_table, rows, keys);

  // Both lists are used again for the next table and must be emptied together, or keys would no
  // longer match their rows.
  rows.clear();
  keys.clear();
  for (const QVariant& listed : transfers->list(QStringLiteral("out"))) {
    const QVariantMap t = listed.toMap();
    rows << QVariantList{t.value(QStringLiteral("reference_no")),
                         text_or(t.value(QStringLiteral("other_branch_name")), t.value(QStringLiteral("other_branch_code"))),
                         t.value(QStringLiteral("sent_at")),
                         translator.seeded_name(text_or(t.value(QStringLiteral("warehouse_name")), QVariant()).toString()),
                         _quantity_text(t.value(QStringLiteral("total_quantity"))),
                         stored_word(BRANCH_TRANSFER_STATUS(), t.value(QStringLiteral("status"))),
                         stored_word(CLOUD_STATE(), t.value(QStringLiteral("cloud_state")))};
    keys << t.value(QStringLiteral("transfer_uid"));
  }
  _fill(outgoing_table, rows, keys);

  rows.clear();
  keys.clear();
  for (const Record& t : inventory_service->list_transfers()) {
    // This date is stored in UTC and is turned into local time for display.
    rows << QVariantList{t.value(QStringLiteral("transfer_no")),
                         utc_text_to_local(t.value(QStringLiteral("transfer_date")).toString()),
                         translator.seeded_name(t.value(QStringLiteral("from_warehouse_name")).toString()),
                         translator.seeded_name(t.value(QStringLiteral("to_warehouse_name")).toString()),
                         _quantity_text(t.value(QStringLiteral("total_quantity"))),
                         stored_word(WAREHOUSE_TRANSFER_STATUS(), t.value(QStringLiteral("status")))};
    // These rows are keyed by a numeric id, not by a uid as the branch transfers are;
    // _cancel_warehouse_transfer converts it back with to_int.
    keys << t.value(QStringLiteral("id"));
  }
  _fill(warehouse_table, rows, keys);

  // With 3 transfers in transit the title carries the count 3; with none it returns to the plain
  // title.
  tabs->setTabText(1, in_transit > 0 ? tr_text(QStringLiteral("transfers.tab_incoming_count"),
                                                {{QStringLiteral("count"), QString::number(in_transit)}})
                                      : tr_text(QStringLiteral("transfers.tab_incoming")));
}

// Cancels a transfer between two warehouses through the inventory service. Unlike the branch
// transfers it does not go through _run, so no worker of this page is involved.
void TransfersPage::_cancel_warehouse_transfer() {
  // The number with the key, before the question: the list may be relisted
  // while it is open.
  const int row = warehouse_table->currentRow();
  const QString number = row >= 0 && warehouse_table->item(row, 0) ? warehouse_table->item(row, 0)->text() : QString();
  const QVariant key = _confirmed_key(warehouse_table, tr_text(QStringLiteral("transfers.cancel_transfer")),
                                      tr_text(QStringLiteral("transfers.cancel_warehouse_question")));
  if (key.isNull()) return;
  // Gets the change itself, the wording of a refusal and the reload of the lists. The change
  // refers to this method's local `key`, so it is valid only during this call.
  change_at_hand(
      this, translator,
      {QStringLiteral("kept_change.cancel"),
       tr_text(QStringLiteral("kept_change.stock_transfers"), {{QStringLiteral("number"), number}}).trimmed(),
       QStringLiteral("transfers.title")},
      [&] { inventory_service->cancel_transfer(to_int(key), to_int(user.value(QStringLiteral("id")), 0)); },
      [this](const std::exception& error) { return translator.refusal(error_text(error)); },
      [this] { _load_local(); });
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("transfers", [](tarnu::MainWindow& w) -> QWidget* {
  // Without both services the factory returns null instead of a page, because the page's
  // constructor already uses them to fill its combos and lists.
  if (!w.inventory_service || !w.product_service) return nullptr;
  return new tarnu::TransfersPage(w.inventory_service, w.product_service, w.user);
})
