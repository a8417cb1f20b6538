#pragma once

// The reports facade: five direct reports (key figures, income statement,
// one product's stock card, the two agings) and `report_data`, which serves
// every tabular report from one registry: the ordered column keys, the query
// that loads the rows, and exactly the filters that query takes. A failed
// query reaches the caller as it failed; a list is never quietly served with
// fewer filters than were asked for.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>
#include <variant>

#include "accounting_pos/repositories/report_repository.h"

namespace tarnu {

// The shapes of report query, by the filters each takes and what it gives.
using PeriodAndWarehouseLoader = Records (ReportRepository::*)(const QVariant& start_date, const QVariant& end_date,
                                                               const QVariant& warehouse_id);
using PeriodLoader = Records (ReportRepository::*)(const QVariant& start_date, const QVariant& end_date);
using WarehouseLoader = Records (ReportRepository::*)(const QVariant& warehouse_id);
using UnfilteredLoader = Records (ReportRepository::*)();
// A period report large enough to come as a table rather than records.
using PeriodTableLoader = ReportRows (ReportRepository::*)(const QVariant& start_date, const QVariant& end_date);
using ReportLoader =
    std::variant<PeriodAndWarehouseLoader, PeriodLoader, WarehouseLoader, UnfilteredLoader, PeriodTableLoader>;

struct ReportDefinition {
  QString key;
  QStringList columns;
  ReportLoader loader;

  bool takes_period() const;
  bool takes_warehouse() const;
};

// The fifteen tabular reports, in the reports page's order.
const QList<ReportDefinition>& report_registry();

// Column keys in display order, and each row's values in that order.
using ReportTable = ReportRows;

// Every operation first needs reports.view on the acting user's stored
// account; without it nothing is read.
class ReportService {
 public:
  explicit ReportService(std::shared_ptr<ReportRepository> repository = nullptr);

  Record summary(qint64 acting_user_id, const QVariant& start_date = {}, const QVariant& end_date = {},
                 const QVariant& warehouse_id = {});
  Record income_statement(qint64 acting_user_id, const QVariant& start_date = {}, const QVariant& end_date = {},
                          const QVariant& warehouse_id = {});
  Records product_stock_card(qint64 acting_user_id, qint64 product_id, const QVariant& start_date = {},
                             const QVariant& end_date = {}, const QVariant& warehouse_id = {});
  double stock_card_opening(qint64 acting_user_id, qint64 product_id, const QVariant& start_date = {},
                            const QVariant& warehouse_id = {});
  Records customer_aging(qint64 acting_user_id);
  Records supplier_aging(qint64 acting_user_id);
  // A registry report by its exact key; an unknown key is refused before
  // any query runs ("التقرير غير معروف").
  ReportTable report_data(qint64 acting_user_id, const QString& report_key, const QVariant& start_date = {},
                          const QVariant& end_date = {}, const QVariant& warehouse_id = {});

  std::shared_ptr<ReportRepository> repository;
};

}  // namespace tarnu
