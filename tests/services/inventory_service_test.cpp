/*
 * Drives the inventory service against a prepared database and reads the outcome back as stock
 * balances, row counts and journal values. The first test sends input that must be refused and
 * then checks that nothing was stored. The second is one long run in which steps build on the
 * warehouse, stock and numbers left by earlier ones, so its order matters. The last shows that a
 * count replaces the balance and books the difference. Create calls take the header as a named
 * record, because the service may write the document number back into it.
 */
#include "accounting_pos/services/inventory_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "repositories/catalog_test_helpers.h"
#include "support/prepared_db.h"
#include "support/user_error.h"

namespace tarnu {
namespace {

using testing::balance;
using testing::make_product;
using testing::new_warehouse;
using testing::set_setting;
using testing::sql_value;
using testing::user_error_of;

class InventoryServiceTest : public tarnu::testing::PreparedDbTest {
 protected:
  InventoryService service;
};

TEST_F(InventoryServiceTest, RefusesBadInputBeforeWriting) {
  const qint64 p = make_product("1", "صنف", 5);
  const Record good_count{{"product_id", p}, {"product_name", "صنف"}, {"system_quantity", 5}, {"counted_quantity", 4}};
  const Record good_line{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 1}};
  // The lambda holds the call back until user_error_of runs it in the loop; what labels the
  // failing case in the output.
  struct Case {
    const char* what;
    std::function<void()> call;
    QString message;
  } cases[] = {
      {"blank name", [&] { service.create_warehouse(testing::acting_administrator(), "  "); }, "اسم المستودع مطلوب"},
      {"mode case", [&] { service.create_warehouse(testing::acting_administrator(), "و", 1, "ALL_ZERO"); }, "خيار نسخ بيانات المستودع غير صحيح"},
      {"copy without source", [&] { service.create_warehouse(testing::acting_administrator(), "و", 0, "all_zero"); }, "اختر المستودع المصدر لنسخ البيانات"},
      {"rename blank first", [&] { service.update_warehouse(0, " ", testing::acting_administrator()); }, "اسم المستودع مطلوب"},
      {"rename no id", [&] { service.update_warehouse(0, "و", testing::acting_administrator()); }, "معرّف المستودع مطلوب"},
      {"summary no id", [&] { service.warehouse_delete_summary(0); }, "معرف المستودع مطلوب"},
      {"delete no id", [&] { service.delete_warehouse(0, testing::acting_administrator(), true); }, "معرّف المستودع مطلوب"},
      {"delete main", [&] { service.delete_warehouse(1, testing::acting_administrator(), true); }, "لا يمكن حذف المستودع الرئيسي"},
      {"count no warehouse", [&] { Record h{{"warehouse_id", 0}}; service.create_adjustment(testing::acting_administrator(), h, {good_count}); }, "اختر المستودع"},
      {"count no lines", [&] { Record h{{"warehouse_id", 1}}; service.create_adjustment(testing::acting_administrator(), h, {}); }, "لا يمكن حفظ جرد بدون أصناف"},
      {"count negative after a good line",
       [&] {
         // The valid line comes first, so a save that wrote line by line would already have
         // changed something before it met the -1.
         Record h{{"warehouse_id", 1}};
         Record bad = good_count;
         bad["counted_quantity"] = -1;
         service.create_adjustment(testing::acting_administrator(), h, {good_count, bad});
       },
       "الكمية الفعلية لا يمكن أن تكون سالبة"},
      {"transfer no source", [&] { Record h{{"to_warehouse_id", 1}}; service.create_transfer(testing::acting_administrator(), h, {good_line}); },
       "اختر مستودع الإرسال والاستقبال"},
      {"transfer same after conversion",
       [&] { Record h{{"from_warehouse_id", 2}, {"to_warehouse_id", "2"}}; service.create_transfer(testing::acting_administrator(), h, {good_line}); },
       "لا يمكن التحويل إلى نفس المستودع"},
      {"transfer no lines", [&] { Record h{{"from_warehouse_id", 1}, {"to_warehouse_id", 2}}; service.create_transfer(testing::acting_administrator(), h, {}); },
       "لا يمكن حفظ تحويل بدون أصناف"},
      {"count names one product on two lines",
       [&] {
         Record h{{"warehouse_id", 1}};
         Record again = good_count;
         again["product_id"] = QString::number(p);  // the same id written as text
         // The two lines disagree, 4 against 15, so neither could be taken as the count for this
         // product.
         again["counted_quantity"] = 15;
         service.create_adjustment(testing::acting_administrator(), h, {good_count, again});
       },
       "الصنف صنف مكرر في الجرد: يُعدّ كل صنف في سطر واحد، فلم يُحفظ شيء"},
      {"transfer names one product on two lines",
       [&] {
         Record h{{"from_warehouse_id", 1}, {"to_warehouse_id", 2}};
         Record again = good_line;
         again["product_id"] = QString::number(p);
         service.create_transfer(testing::acting_administrator(), h, {good_line, again});
       },
       "الصنف صنف مكرر في التحويل: يُنقل كل صنف في سطر واحد، فلم يُحفظ شيء"},
      {"transfer zero quantity",
       [&] {
         Record h{{"from_warehouse_id", 1}, {"to_warehouse_id", 2}};
         // The second line has no quantity at all, which counts as zero. It also repeats the first
         // line's product, yet the quantity message is the one expected, so that check answers
         // first.
         service.create_transfer(testing::acting_administrator(), h, {good_line, Record{{"product_id", p}, {"product_name", "صنف"}}});
       },
       "كمية التحويل يجب أن تكون أكبر من صفر"},
  };
  // Comparing the whole message also fixes the order of the checks: renaming with id 0 and a blank
  // name must complain about the name, not the id.
  for (const Case& c : cases) EXPECT_EQ(user_error_of(c.call), c.message) << c.what;
  // The one warehouse is the main one, so the transfer cases that name warehouse 2 get their
  // refusal without it existing.
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM warehouses").toInt(), 1);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM inventory_adjustments").toInt(), 0);
  EXPECT_EQ(sql_value("SELECT COUNT(*) FROM stock_transfers").toInt(), 0);
  EXPECT_DOUBLE_EQ(balance(p, 1), 5.0);
}

TEST_F(InventoryServiceTest, DocumentsGoThroughWithConvertedInput) {
  const qint64 w2 = service.create_warehouse(testing::acting_administrator(), " فرع ", std::nullopt, "none");
  EXPECT_EQ(service.list_warehouses().size(), 2);
  const WarehouseDeleteSummary summary = service.warehouse_delete_summary(w2);
  // A new, empty warehouse still lists 16 blockers, so the map holds an entry for each kind of
  // blocker rather than just those that apply.
  EXPECT_EQ(summary.to_map().value("blockers").toMap().size(), 16);

  const qint64 p = make_product("1", "صنف", 5, 1, 2);
  // The source id arrives as text, the blank number asks the service to assign one, and the
  // unknown key must do no harm.
  Record transfer{{"from_warehouse_id", "1"}, {"to_warehouse_id", w2}, {"transfer_no", ""}, {"extra", "ignored"}};
  const Record ref = service.create_transfer(testing::acting_administrator(), transfer, {Record{{"product_id", QString::number(p)}, {"product_name", "صنف"}, {"quantity", "0.001"}}});
  EXPECT_EQ(transfer.value("transfer_no").toString(), ref.value("transfer_no").toString());
  EXPECT_DOUBLE_EQ(balance(p, w2), 0.001);

  // Padded and in capitals, the setting must still read as on. Warehouse 1 holds 5 - 0.001 =
  // 4.999, so sending 9 leaves -4.001, which needs negative stock to be allowed.
  set_setting("allow_negative_stock", "  YES  ");
  Record big{{"from_warehouse_id", 1}, {"to_warehouse_id", w2}};
  service.create_transfer(testing::acting_administrator(), big, {Record{{"product_id", p}, {"product_name", "صنف"}, {"quantity", 9}}});
  EXPECT_LT(balance(p, 1), 0.0);

  const qint64 user = testing::insert_test_user("storekeeper", "Secret#123");
  testing::grant_rights(user, {"inventory.transfer"});
  service.cancel_transfer(ref.value("id").toLongLong(), user, "خطأ");
  // The audit row has to name the user who cancelled, not the administrator who made the transfer.
  EXPECT_EQ(sql_value("SELECT user_id FROM audit_logs WHERE entity_type = 'stock_transfer'").toLongLong(), user);
  EXPECT_EQ(service.list_transfers(1).size(), 1);
  EXPECT_EQ(service.list_transfers(1).first().value("id").toLongLong(), ref.value("id").toLongLong() + 1);

  // Asking for the next number does not use it up: the count is saved under ADJ-000001, and after
  // that the service offers ADJ-000002.
  Record count{{"warehouse_id", w2}, {"adjustment_no", service.next_adjustment_no()}};
  const Record adj = service.create_adjustment(testing::acting_administrator(), count, {Record{{"product_id", p}, {"product_name", "صنف"}, {"counted_quantity", 1}}});
  EXPECT_EQ(count.value("adjustment_no").toString(), "ADJ-000001");
  EXPECT_EQ(adj.value("adjustment_no").toString(), "ADJ-000001");
  // Counted 1: that is the balance now, whatever system quantity was shown.
  EXPECT_DOUBLE_EQ(balance(p, w2), 1.0);
  EXPECT_EQ(service.next_adjustment_no(), "ADJ-000002");
}

// The system quantity a count shows was read earlier, or made up: the count
// reads the stored balance when it saves, the stock becomes what was
// counted, and the difference is valued from stored data.
TEST_F(InventoryServiceTest, ACountSetsTheStockToWhatWasCountedWhateverSystemQuantityItIsSent) {
  const struct {
    const char* what;
    QVariant system;  // invalid: not sent
  } cases[] = {{"far too many", 1000}, {"below zero", -50}, {"none sent", QVariant()}, {"the stored one", 10}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own product, C1 to C4, starting at 10 units costing 2.5, so the 8 left by
    // one case cannot affect the next.
    const qint64 p = make_product(QStringLiteral("C%1").arg(++n), "صنف", 10, 1, 2.5);
    Record line{{"product_id", p}, {"product_name", "صنف"}, {"counted_quantity", 8}};
    if (c.system.isValid()) line["system_quantity"] = c.system;
    Record count{{"warehouse_id", 1}};
    const qint64 id = service.create_adjustment(testing::acting_administrator(), count, {line}).value("id").toLongLong();
    EXPECT_DOUBLE_EQ(balance(p, 1), 8.0);
    // The difference is 8 - 10 = -2 in every case. Had the sent figure been used, 1000 would give
    // -992 and -50 would give 58.
    const Record stored = testing::sql_rows("SELECT system_quantity, difference FROM inventory_adjustment_items "
                                            "WHERE adjustment_id = ?", {id}).value(0);
    EXPECT_DOUBLE_EQ(stored.value("system_quantity").toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(stored.value("difference").toDouble(), -2.0);
    // Two missing at 2.5 leave inventory for 5301, and the movement carries it.
    EXPECT_DOUBLE_EQ(sql_value("SELECT SUM(i.credit - i.debit) FROM journal_items i JOIN journal_entries e "
                               "ON e.id = i.entry_id JOIN accounts a ON a.id = i.account_id "
                               "WHERE e.reference_type = 'inventory_adjustment' AND e.reference_id = ? "
                               "AND a.code = '1301'", {id}).toDouble(),
                     5.0);
    // The movement is signed from the stock's side, -2 x 2.5 = -5, while credit less debit on
    // account 1301 gives the same sum as +5.
    EXPECT_DOUBLE_EQ(sql_value("SELECT value FROM stock_movements WHERE reference_type = 'inventory_adjustment' "
                               "AND reference_id = ?", {id}).toDouble(),
                     -5.0);
  }
}

}  // namespace
}  // namespace tarnu
