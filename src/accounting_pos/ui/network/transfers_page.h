#pragma once

// The transfers page: stock sent to another branch through the cloud,
// transfers other branches sent here (received into a warehouse or refused),
// this branch's own transfers while in transit, and the log of transfers
// between this branch's warehouses. Reads in the interface language.
//
// Cloud calls other than the send run on a worker thread each. A worker has
// no parent and deletes itself once finished, and its results are dropped
// when the page is gone, so the main window may delete the page at any time.

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

#include "accounting_pos/helpers/document_keys.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/keyed_form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTextEdit;

namespace tarnu {

class BranchTransferService;
class InventoryService;
class ProductService;
class FigureSpinBox;
class ScanQueue;
using UserRecord = QVariantMap;

// Translation keys of the stored words: a branch transfer's status, a
// warehouse transfer's status and an outgoing branch transfer's cloud state.
const QMap<QString, QString>& BRANCH_TRANSFER_STATUS();
const QMap<QString, QString>& WAREHOUSE_TRANSFER_STATUS();
const QMap<QString, QString>& CLOUD_STATE();

// Runs one piece of work on its own thread; the result or the error's
// message comes back through a queued signal.
class TransfersWorker : public QThread {
  Q_OBJECT

 public:
  explicit TransfersWorker(std::function<QVariant()> work, QObject* parent = nullptr);

  std::function<QVariant()> _work;

 signals:
  void done(const QVariant& result);
  void failed(const QString& message);

 protected:
  void run() override;
};

// A read-only list whose rows are selected whole, one at a time.
QTableWidget* _table(const QStringList& headers);
// Writes the rows (values in column order; null shows empty) and keeps each
// row's key under Qt::UserRole of its column-0 item.
void _fill(QTableWidget* table, const QList<QVariantList>& rows, const QVariantList& keys);
// The key of the current row, or null.
QVariant _selected_key(const QTableWidget* table);
// A quantity in the general format: six significant digits, "%g".
QString _quantity_text(const QVariant& value);

class TransfersPage : public QWidget {
  Q_OBJECT

 public:
  TransfersPage(std::shared_ptr<InventoryService> inventory_service, std::shared_ptr<ProductService> product_service,
                const UserRecord& user, QWidget* parent = nullptr);
  ~TransfersPage() override;

  std::shared_ptr<InventoryService> inventory_service;
  std::shared_ptr<ProductService> product_service;
  UserRecord user;
  // The page's texts, and the refusals the services word in Arabic, in the
  // interface language.
  Translator translator;
  // Shared with running workers, which may outlive the page.
  std::shared_ptr<BranchTransferService> transfers;
  QVariantList branches;
  QList<QPointer<TransfersWorker>> _workers;

  QLabel* status = nullptr;
  QPushButton* refresh_button = nullptr;
  QTabWidget* tabs = nullptr;
  QComboBox* target_combo = nullptr;
  QComboBox* source_warehouse = nullptr;
  QLineEdit* product_input = nullptr;
  QTableWidget* send_table = nullptr;
  QTextEdit* send_notes = nullptr;
  QTableWidget* incoming_table = nullptr;
  QComboBox* receive_warehouse = nullptr;
  QTableWidget* outgoing_table = nullptr;
  QTableWidget* warehouse_table = nullptr;

  QString tr_text(const QString& key, const QVariantMap& values = {}) const;
  // A stored word by its key in `keys`; a word without one as stored.
  QString stored_word(const QMap<QString, QString>& keys, const QVariant& value) const;

  // Frame and worker.
  void _build();
  QComboBox* _warehouse_combo();
  void _run(std::function<QVariant()> work, std::function<void(const QVariant&)> on_done,
            std::function<void(const QString&)> on_error = {});

  // Send tab.
  QWidget* _send_tab();
  void _add_product();
  // A product's line, or one more of it on its line.
  void _add_product_line(const Record& product);
  // A scanned code (into the product field or onto a line's quantity) with
  // the rows its read found: its product's line, or the code left in the
  // field when this warehouse cannot send it.
  void _add_scanned_code(const QString& code, const Records& found);
  ScanQueue* send_scans_ = nullptr;
  void _remove_row(QPushButton* button);
  void _refresh_available();
  void _send();
  // The transfer being filled keeps its key, kept with a sending whose answer was lost.
  KeyedSave send_save_{BRANCH_TRANSFER_KEYS, QStringLiteral("reference_no")};

  // Cloud refresh, incoming and outgoing.
  QWidget* _incoming_tab();
  QWidget* _outgoing_tab();
  void _refresh_from_cloud(bool silent);
  void _details(QTableWidget* table, const QString& direction);
  void _receive();
  void _reject();
  // The current row's key once the user answered Yes; null otherwise.
  QVariant _confirmed_key(QTableWidget* table, const QString& title, const QString& question);
  void _cancel_outgoing();

  // Lists and the warehouse transfer log.
  QWidget* _warehouse_tab();
  void _load_local();
  void _cancel_warehouse_transfer();
};

}  // namespace tarnu
