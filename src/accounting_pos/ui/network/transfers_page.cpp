// The transfers page: send to another branch, incoming and outgoing branch
// transfers, and the warehouse transfer log.

#include "accounting_pos/ui/network/transfers_page.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <optional>

#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/logger.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/services/branch_identity.h"
#include "accounting_pos/services/branch_service.h"
#include "accounting_pos/services/branch_transfer_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/classic_frames.h"
#include "accounting_pos/utils/permission_checks.h"

namespace tarnu {

namespace {

const Logger& log() {
  static const Logger logger = get_logger(QStringLiteral("accounting_pos.ui.transfers_page"));
  return logger;
}

const QString kTitle = QStringLiteral("التحويلات");

QString error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TarnuException*>(&error)) return own->message();
  return QString::fromUtf8(error.what());
}

// Errors the services raise for the user; anything else is a fault to log.
bool expected_error(const std::exception& error) {
  return dynamic_cast<const UserError*>(&error) || dynamic_cast<const CloudConnectionError*>(&error);
}

void log_unexpected(const std::exception& error) {
  log().exception(QStringLiteral("خطأ غير متوقع في النظام:"), error);
}

// A click handler's failure that is no refusal is logged; the page stays usable.
void guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    log_unexpected(error);
  }
}

QString label_of(const QMap<QString, QString>& labels, const QVariant& value) {
  const QString key = value.toString();
  return labels.value(key, key);
}

// A text that may be null or empty, else the fallback.
QVariant text_or(const QVariant& value, const QVariant& fallback) {
  return value.isNull() || value.toString().isEmpty() ? fallback : value;
}

}  // namespace

const QMap<QString, QString>& WAREHOUSE_TRANSFER_STATUS() {
  static const QMap<QString, QString> labels{{QStringLiteral("completed"), QStringLiteral("مكتمل")},
                                             {QStringLiteral("cancelled"), QStringLiteral("ملغى")}};
  return labels;
}

const QMap<QString, QString>& CLOUD_STATE() {
  static const QMap<QString, QString> labels{{QStringLiteral("pending"), QStringLiteral("بانتظار الإرسال")},
                                             {QStringLiteral("sent"), QStringLiteral("أُرسل")}};
  return labels;
}

// ---------------------------------------------------------------- worker

TransfersWorker::TransfersWorker(std::function<QVariant()> work, QObject* parent)
    : QThread(parent), _work(std::move(work)) {}

void TransfersWorker::run() {
  QVariant result;
  try {
    result = _work();
  } catch (const std::exception& error) {
    if (!expected_error(error)) log_unexpected(error);
    emit failed(error_text(error));
    return;
  } catch (...) {
    emit failed(QString());
    return;
  }
  emit done(result);
}

// ---------------------------------------------------------------- lists

QTableWidget* _table(const QStringList& headers) {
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

void _fill(QTableWidget* table, const QList<QVariantList>& rows, const QVariantList& keys) {
  table->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    const QVariantList& values = rows.at(r);
    for (int c = 0; c < values.size(); ++c) {
      const QVariant& value = values.at(c);
      auto* item = new QTableWidgetItem(value.isNull() ? QString() : value.toString());
      item->setTextAlignment(Qt::AlignCenter);
      if (c == 0) item->setData(Qt::UserRole, keys.value(r));
      table->setItem(r, c, item);
    }
  }
}

QVariant _selected_key(const QTableWidget* table) {
  const int row = table->currentRow();
  if (row < 0) return {};
  const QTableWidgetItem* item = table->item(row, 0);
  return item ? item->data(Qt::UserRole) : QVariant();
}

QString _quantity_text(const QVariant& value) {
  double number = to_double(value, 0.0);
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
      translator(SettingsService().get_system_settings().value(QStringLiteral("app_language"), QStringLiteral("ar")).toString()),
      transfers(std::make_shared<BranchTransferService>()) {
  setObjectName(QStringLiteral("internalPage"));
  setLayoutDirection(Qt::RightToLeft);
  _build();
  _load_local();
  _refresh_from_cloud(true);
}

// Running workers keep going; their results find no page and are dropped.
TransfersPage::~TransfersPage() = default;

void TransfersPage::_build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);

  auto* header = new QHBoxLayout();
  auto* title = page_title(kTitle);
  header->addWidget(title);
  header->addStretch();
  status = new QLabel();
  header->addWidget(status);
  refresh_button = new QPushButton(QStringLiteral("تحديث من السحابة"));
  connect(refresh_button, &QPushButton::clicked, this, [this] { guarded([this] { _refresh_from_cloud(false); }); });
  header->addWidget(refresh_button);
  root->addLayout(header);

  tabs = new QTabWidget();
  root->addWidget(tabs, 1);
  tabs->addTab(_send_tab(), QStringLiteral("إرسال لفرع آخر"));
  tabs->addTab(_incoming_tab(), QStringLiteral("الواردة"));
  tabs->addTab(_outgoing_tab(), QStringLiteral("الصادرة"));
  tabs->addTab(_warehouse_tab(), QStringLiteral("بين المستودعات"));
}

QComboBox* TransfersPage::_warehouse_combo() {
  auto* combo = new QComboBox();
  for (const Record& warehouse : inventory_service->list_warehouses()) {
    combo->addItem(warehouse.value(QStringLiteral("name")).toString(),
                   QVariant::fromValue(to_int(warehouse.value(QStringLiteral("id")))));
  }
  qint64 preferred = to_int(user.value(QStringLiteral("default_warehouse_id")), 0);
  if (preferred == 0) preferred = 1;  // the main warehouse
  const int index = combo->findData(QVariant::fromValue(preferred));
  if (index >= 0) combo->setCurrentIndex(index);
  if (!is_truthy(user.value(QStringLiteral("can_view_all_warehouses"))) &&
      to_int(user.value(QStringLiteral("role_id")), 0) != 1) {
    combo->setEnabled(false);
  }
  return combo;
}

void TransfersPage::_run(std::function<QVariant()> work, std::function<void(const QVariant&)> on_done,
                         std::function<void(const QString&)> on_error) {
  // No parent: deleting the page must never delete a running thread.
  auto* worker = new TransfersWorker(std::move(work));
  const QPointer<TransfersPage> self(this);
  connect(worker, &TransfersWorker::done, this, [self, on_done = std::move(on_done)](const QVariant& result) {
    if (!self) return;
    guarded([&] { on_done(result); });
  });
  connect(worker, &TransfersWorker::failed, this, [self, on_error = std::move(on_error)](const QString& message) {
    if (!self) return;
    guarded([&] {
      if (on_error) on_error(message);
      else prompter().warning(self, kTitle, self->translator.refusal(message));
    });
  });
  connect(worker, &QThread::finished, this, [self, worker] {
    if (!self) return;
    self->_workers.removeIf([worker](const QPointer<TransfersWorker>& held) { return held.data() == worker; });
  });
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  _workers.append(worker);
  worker->start();
}

// ---------------------------------------------------------------- send tab

QWidget* TransfersPage::_send_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);

  auto* target_row = new QHBoxLayout();
  target_row->addWidget(new QLabel(QStringLiteral("إلى فرع:")));
  target_combo = new QComboBox();
  target_combo->setMinimumWidth(220);
  target_row->addWidget(target_combo);
  target_row->addWidget(new QLabel(QStringLiteral("من مستودع:")));
  source_warehouse = _warehouse_combo();
  target_row->addWidget(source_warehouse);
  target_row->addStretch();
  layout->addLayout(target_row);

  auto* product_row = new QHBoxLayout();
  product_input = new QLineEdit();
  product_input->setPlaceholderText(QStringLiteral("باركود أو رمز أو اسم الصنف ثم Enter"));
  product_row->addWidget(product_input, 1);
  auto* add_button = new QPushButton(QStringLiteral("إضافة"));
  product_row->addWidget(add_button);
  layout->addLayout(product_row);

  send_table = new QTableWidget(0, 5);
  send_table->setObjectName(QStringLiteral("classicDataTable"));
  send_table->setHorizontalHeaderLabels({QStringLiteral("الرمز"), QStringLiteral("الصنف"), QStringLiteral("المتوفر"),
                                         QStringLiteral("الكمية"), QString()});
  send_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  send_table->verticalHeader()->hide();
  layout->addWidget(send_table, 1);

  send_notes = new QTextEdit();
  send_notes->setPlaceholderText(QStringLiteral("ملاحظات (اختياري)"));
  send_notes->setMaximumHeight(60);
  layout->addWidget(send_notes);

  auto* actions = new QHBoxLayout();
  auto* send_button = new QPushButton(QStringLiteral("إرسال التحويل"));
  send_button->setObjectName(QStringLiteral("primaryButton"));
  actions->addWidget(send_button);
  auto* clear_button = new QPushButton(QStringLiteral("مسح"));
  actions->addWidget(clear_button);
  actions->addStretch();
  layout->addLayout(actions);

  connect(source_warehouse, &QComboBox::currentIndexChanged, this,
          [this](int) { guarded([this] { _refresh_available(); }); });
  connect(product_input, &QLineEdit::returnPressed, this, [this] { guarded([this] { _add_product(); }); });
  connect(add_button, &QPushButton::clicked, this, [this] { guarded([this] { _add_product(); }); });
  connect(send_button, &QPushButton::clicked, this, [this] { guarded([this] { _send(); }); });
  connect(clear_button, &QPushButton::clicked, this, [this] { send_table->setRowCount(0); });
  return tab;
}

void TransfersPage::_add_product() {
  const QString term = product_input->text().trimmed();
  if (term.isEmpty()) return;
  const qint64 warehouse = to_int(source_warehouse->currentData(), 0);
  const Records matches = product_service->search_products(term, std::nullopt, warehouse);
  if (matches.isEmpty()) {
    prompter().information(this, kTitle, QStringLiteral("لا يوجد صنف مطابق."));
    return;
  }
  Record product = matches.first();
  if (matches.size() > 1) {
    QStringList choices;
    for (const Record& match : matches.mid(0, 50)) {
      choices << match.value(QStringLiteral("code")).toString() + QStringLiteral(" - ") +
                     match.value(QStringLiteral("name_ar")).toString();
    }
    const std::optional<QString> chosen =
        prompter().choose_item(this, QStringLiteral("اختر الصنف"), QStringLiteral("الصنف:"), choices, 0);
    if (!chosen) return;
    const qsizetype index = choices.indexOf(*chosen);
    if (index < 0) return;
    product = matches.at(index);
  }

  const QVariant id = product.value(QStringLiteral("id"));
  for (int row = 0; row < send_table->rowCount(); ++row) {
    const QTableWidgetItem* code_item = send_table->item(row, 0);
    if (code_item && to_int(code_item->data(Qt::UserRole), -1) == to_int(id, -2)) {
      if (auto* spin = qobject_cast<QDoubleSpinBox*>(send_table->cellWidget(row, 3))) spin->setValue(spin->value() + 1);
      product_input->clear();
      return;
    }
  }

  const int row = send_table->rowCount();
  send_table->insertRow(row);
  auto* code_item = new QTableWidgetItem(product.value(QStringLiteral("code")).toString());
  code_item->setData(Qt::UserRole, QVariant::fromValue(to_int(id)));
  send_table->setItem(row, 0, code_item);
  send_table->setItem(row, 1, new QTableWidgetItem(product.value(QStringLiteral("name_ar")).toString()));
  send_table->setItem(row, 2, new QTableWidgetItem(_quantity_text(product.value(QStringLiteral("warehouse_stock")))));
  auto* spin = new QDoubleSpinBox();
  spin->setDecimals(3);
  spin->setRange(0.001, 1000000);
  spin->setValue(1);
  send_table->setCellWidget(row, 3, spin);
  auto* remove = new QPushButton(QStringLiteral("حذف"));
  connect(remove, &QPushButton::clicked, this, [this, remove] { _remove_row(remove); });
  send_table->setCellWidget(row, 4, remove);
  product_input->clear();
}

void TransfersPage::_remove_row(QPushButton* button) {
  for (int row = 0; row < send_table->rowCount(); ++row) {
    if (send_table->cellWidget(row, 4) == button) {
      send_table->removeRow(row);
      return;
    }
  }
}

void TransfersPage::_refresh_available() {
  const qint64 warehouse = to_int(source_warehouse->currentData(), 0);
  for (int row = 0; row < send_table->rowCount(); ++row) {
    QTableWidgetItem* code_item = send_table->item(row, 0);
    QTableWidgetItem* available = send_table->item(row, 2);
    if (!code_item || !available) continue;
    // By id: a search by the code text may list other products first.
    const double balance = inventory_service->get_product_stock(to_int(code_item->data(Qt::UserRole)), warehouse);
    available->setText(balance > 0 ? _quantity_text(balance) : QStringLiteral("0"));
  }
}

void TransfersPage::_send() {
  if (!has_permission(user, QStringLiteral("inventory.transfer"))) {
    prompter().warning(this, kTitle, QStringLiteral("لا تملك صلاحية التحويل."));
    return;
  }
  const QVariantMap target = target_combo->currentData().toMap();
  if (target.isEmpty()) {
    prompter().warning(this, kTitle,
                       QStringLiteral("اختر الفرع المستقبِل (اضغط تحديث من السحابة إن كانت القائمة فارغة)."));
    return;
  }
  QVariantList lines;
  for (int row = 0; row < send_table->rowCount(); ++row) {
    const QTableWidgetItem* code_item = send_table->item(row, 0);
    const QTableWidgetItem* name_item = send_table->item(row, 1);
    const auto* spin = qobject_cast<QDoubleSpinBox*>(send_table->cellWidget(row, 3));
    lines << QVariantMap{{QStringLiteral("product_id"), code_item ? code_item->data(Qt::UserRole) : QVariant()},
                         {QStringLiteral("product_code"), code_item ? code_item->text() : QString()},
                         {QStringLiteral("product_name"), name_item ? name_item->text() : QString()},
                         {QStringLiteral("quantity"), spin ? spin->value() : 0.0}};
  }
  if (lines.isEmpty()) {
    prompter().warning(this, kTitle, QStringLiteral("أضف صنفاً واحداً على الأقل."));
    return;
  }
  const QString question = QStringLiteral("إرسال ") + QString::number(lines.size()) + QStringLiteral(" صنف إلى ") +
                           target.value(QStringLiteral("name")).toString() +
                           QStringLiteral("؟\nستُخصم الكميات من المستودع الآن وتبقى (في الطريق) حتى يستلمها الفرع.");
  if (!prompter().question(this, QStringLiteral("تأكيد"), question)) return;

  QVariantMap result;
  try {
    result = transfers->send(to_int(user.value(QStringLiteral("id")), 0), target,
                             to_int(source_warehouse->currentData(), 0), lines, send_notes->toPlainText().trimmed());
  } catch (const UserError& refusal) {
    prompter().warning(this, kTitle, translator.refusal(refusal.message()));
    return;
  }
  send_table->setRowCount(0);
  send_notes->clear();
  _load_local();
  const QString reference = result.value(QStringLiteral("reference_no")).toString();
  if (result.value(QStringLiteral("sent")).toBool()) {
    prompter().information(this, kTitle, QStringLiteral("تم إرسال التحويل ") + reference + QStringLiteral("."));
  } else {
    prompter().information(this, kTitle,
                           QStringLiteral("تم حفظ التحويل ") + reference +
                               QStringLiteral("، وسيُرسل للفرع تلقائياً عند توفر الإنترنت."));
  }
}

// ---------------------------------------------------------------- incoming and outgoing

QWidget* TransfersPage::_incoming_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  incoming_table = _table({QStringLiteral("المرجع"), QStringLiteral("من فرع"), QStringLiteral("تاريخ الإرسال"),
                           QStringLiteral("الأصناف"), QStringLiteral("إجمالي الكمية"), QStringLiteral("الحالة"),
                           QStringLiteral("المستودع")});
  layout->addWidget(incoming_table, 1);
  auto* actions = new QHBoxLayout();
  actions->addWidget(new QLabel(QStringLiteral("الاستلام في مستودع:")));
  receive_warehouse = _warehouse_combo();
  actions->addWidget(receive_warehouse);
  const QList<QPair<QString, std::function<void()>>> buttons{
      {QStringLiteral("تفاصيل"), [this] { _details(incoming_table, QStringLiteral("in")); }},
      {QStringLiteral("استلام"), [this] { _receive(); }},
      {QStringLiteral("رفض"), [this] { _reject(); }},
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
  outgoing_table = _table({QStringLiteral("المرجع"), QStringLiteral("إلى فرع"), QStringLiteral("التاريخ"),
                           QStringLiteral("من مستودع"), QStringLiteral("إجمالي الكمية"), QStringLiteral("الحالة"),
                           QStringLiteral("الإرسال")});
  layout->addWidget(outgoing_table, 1);
  auto* actions = new QHBoxLayout();
  auto* details = new QPushButton(QStringLiteral("تفاصيل"));
  connect(details, &QPushButton::clicked, this,
          [this] { guarded([this] { _details(outgoing_table, QStringLiteral("out")); }); });
  actions->addWidget(details);
  auto* cancel = new QPushButton(QStringLiteral("إلغاء التحويل"));
  connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { _cancel_outgoing(); }); });
  actions->addWidget(cancel);
  actions->addStretch();
  layout->addLayout(actions);
  return tab;
}

void TransfersPage::_refresh_from_cloud(bool silent) {
  if (!current_branch().registered()) {
    status->setText(QStringLiteral("الفرع غير مسجّل في السحابة؛ التحويل بين الفروع غير متاح."));
    return;
  }
  refresh_button->setEnabled(false);
  status->setText(QStringLiteral("جارٍ التحديث…"));
  const std::shared_ptr<BranchTransferService> service = transfers;
  _run(
      [service]() -> QVariant {
        const QVariantMap counts = service->sync();
        QVariantList listed;
        for (const QJsonValue& branch : BranchService().list_branches()) listed << branch.toObject().toVariantMap();
        return QVariantMap{{QStringLiteral("sync"), counts}, {QStringLiteral("branches"), listed}};
      },
      [this, silent](const QVariant& outcome) {
        const QVariantMap result = outcome.toMap();
        refresh_button->setEnabled(true);
        status->setText(QString());
        branches.clear();
        for (const QVariant& branch : result.value(QStringLiteral("branches")).toList()) {
          if (!is_truthy(branch.toMap().value(QStringLiteral("is_current")))) branches << branch;
        }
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
              target_combo->setCurrentIndex(i);
              break;
            }
          }
        }
        _load_local();
        const qint64 incoming = to_int(result.value(QStringLiteral("sync")).toMap().value(QStringLiteral("incoming")), 0);
        if (!silent && incoming != 0) {
          prompter().information(this, kTitle,
                                 QStringLiteral("وصلت ") + QString::number(incoming) + QStringLiteral(" تحويلات جديدة."));
        }
      },
      [this, silent](const QString& message) {
        refresh_button->setEnabled(true);
        status->setText(QStringLiteral("تعذر الاتصال بالسحابة"));
        if (!silent) prompter().warning(this, kTitle, message);
      });
}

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
    if (!notes.isEmpty()) text += QStringLiteral("\n\nملاحظات: ") + notes;
    prompter().information(this, QStringLiteral("تحويل ") + transfer.value(QStringLiteral("reference_no")).toString(),
                           text);
    return;
  }
}

void TransfersPage::_receive() {
  const QVariant key = _selected_key(incoming_table);
  if (key.isNull()) {
    prompter().information(this, kTitle, QStringLiteral("اختر تحويلاً من القائمة."));
    return;
  }
  if (receive_warehouse->currentIndex() < 0) {
    prompter().information(this, kTitle, QStringLiteral("اختر مستودع الاستلام."));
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
        prompter().information(this, kTitle, QStringLiteral("تم استلام التحويل وإضافة الكميات للمستودع."));
      });
}

QVariant TransfersPage::_confirmed_key(QTableWidget* table, const QString& title, const QString& question) {
  const QVariant key = _selected_key(table);
  if (key.isNull() || !prompter().question(this, title, question)) return {};
  return key;
}

void TransfersPage::_reject() {
  const QVariant key = _confirmed_key(incoming_table, QStringLiteral("رفض التحويل"),
                                      QStringLiteral("رفض التحويل يعيد الكميات للفرع المرسِل. متابعة؟"));
  if (key.isNull()) return;
  _run(
      [service = transfers, uid = key.toString(), by = to_int(user.value(QStringLiteral("id")), 0)]() -> QVariant {
        service->reject(by, uid);
        return {};
      },
      [this](const QVariant&) { _load_local(); });
}

void TransfersPage::_cancel_outgoing() {
  const QVariant key = _confirmed_key(outgoing_table, QStringLiteral("إلغاء التحويل"),
                                      QStringLiteral("إلغاء التحويل يعيد الكميات للمستودع. متابعة؟"));
  if (key.isNull()) return;
  _run(
      [service = transfers, uid = key.toString(), by = to_int(user.value(QStringLiteral("id")), 0)]() -> QVariant {
        service->cancel(by, uid);
        return {};
      },
      [this](const QVariant&) { _load_local(); },
      [this](const QString& message) {
        // A refusal may still have stored the transfer's state at the cloud.
        _load_local();
        prompter().warning(this, kTitle, translator.refusal(message));
      });
}

// ---------------------------------------------------------------- warehouse log

QWidget* TransfersPage::_warehouse_tab() {
  auto* tab = new QWidget();
  auto* layout = new QVBoxLayout(tab);
  auto* hint = new QLabel(
      QStringLiteral("التحويل الجديد بين مستودعات هذا الفرع يتم من شاشة المخزون. هنا السجل وإلغاء التحويل."));
  hint->setWordWrap(true);
  layout->addWidget(hint);
  warehouse_table = _table({QStringLiteral("الرقم"), QStringLiteral("التاريخ"), QStringLiteral("من مستودع"),
                            QStringLiteral("إلى مستودع"), QStringLiteral("إجمالي الكمية"), QStringLiteral("الحالة")});
  layout->addWidget(warehouse_table, 1);
  auto* cancel = new QPushButton(QStringLiteral("إلغاء التحويل المحدد"));
  connect(cancel, &QPushButton::clicked, this, [this] { guarded([this] { _cancel_warehouse_transfer(); }); });
  layout->addWidget(cancel, 0, Qt::AlignLeft);
  return tab;
}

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
                         t.value(QStringLiteral("status_label")),
                         text_or(t.value(QStringLiteral("warehouse_name")), QVariant())};
    keys << t.value(QStringLiteral("transfer_uid"));
    if (t.value(QStringLiteral("status")).toString() == QStringLiteral("in_transit")) ++in_transit;
  }
  _fill(incoming_table, rows, keys);

  rows.clear();
  keys.clear();
  for (const QVariant& listed : transfers->list(QStringLiteral("out"))) {
    const QVariantMap t = listed.toMap();
    rows << QVariantList{t.value(QStringLiteral("reference_no")),
                         text_or(t.value(QStringLiteral("other_branch_name")), t.value(QStringLiteral("other_branch_code"))),
                         t.value(QStringLiteral("sent_at")),
                         text_or(t.value(QStringLiteral("warehouse_name")), QVariant()),
                         _quantity_text(t.value(QStringLiteral("total_quantity"))),
                         t.value(QStringLiteral("status_label")),
                         label_of(CLOUD_STATE(), t.value(QStringLiteral("cloud_state")))};
    keys << t.value(QStringLiteral("transfer_uid"));
  }
  _fill(outgoing_table, rows, keys);

  rows.clear();
  keys.clear();
  for (const Record& t : inventory_service->list_transfers()) {
    rows << QVariantList{t.value(QStringLiteral("transfer_no")),
                         t.value(QStringLiteral("transfer_date")),
                         t.value(QStringLiteral("from_warehouse_name")),
                         t.value(QStringLiteral("to_warehouse_name")),
                         _quantity_text(t.value(QStringLiteral("total_quantity"))),
                         label_of(WAREHOUSE_TRANSFER_STATUS(), t.value(QStringLiteral("status")))};
    keys << t.value(QStringLiteral("id"));
  }
  _fill(warehouse_table, rows, keys);

  tabs->setTabText(1, in_transit > 0 ? QStringLiteral("الواردة (%1)").arg(in_transit) : QStringLiteral("الواردة"));
}

void TransfersPage::_cancel_warehouse_transfer() {
  const QVariant key = _confirmed_key(warehouse_table, QStringLiteral("إلغاء التحويل"),
                                      QStringLiteral("إعادة الكميات من المستودع المستقبِل إلى المرسِل؟"));
  if (key.isNull()) return;
  try {
    inventory_service->cancel_transfer(to_int(key), to_int(user.value(QStringLiteral("id")), 0));
  } catch (const UserError& refusal) {
    prompter().warning(this, kTitle, refusal.message());
  }
  _load_local();
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("transfers", [](tarnu::MainWindow& w) -> QWidget* {
  if (!w.inventory_service || !w.product_service) return nullptr;
  return new tarnu::TransfersPage(w.inventory_service, w.product_service, w.user);
})
