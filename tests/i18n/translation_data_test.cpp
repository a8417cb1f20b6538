/*
 * Checks the translation table against lists written out by hand, so a change to the table has to
 * be repeated here before the tests pass. The four tests share no state of their own: each reads
 * the table through TRANSLATIONS() or through a Translator, and they can run in any order. They
 * move from shape to content, covering first the keys and the two languages, then the number and
 * order of the areas, then the placeholders in the texts, and last a few texts compared word for
 * word. EXPECT checks let a loop go on and report further keys, while ASSERT checks end the test
 * where the next step would have nothing valid to work on.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "accounting_pos/i18n.h"

// Integrity of the compiled-in translation table.

namespace tarnu {
namespace {

// Google Test messages are built with stream output, which takes a std::string but has no standard
// overload for QString. The conversion is to UTF-8, so Arabic text survives it.
std::string str(const QString& s) { return s.toStdString(); }

// Walks the keys and looks each one up again, so the key list and the lookup are tested against
// each other. The later tests rely on what is settled here: that a listed key can be found and
// that both languages are present with the same kind of value.
TEST(TranslationData, HoldsEveryKeyOnceWithBothLanguages) {
  const TranslationTable& table = TRANSLATIONS();
  // The total is fixed on purpose as a plain number: adding or removing a key means changing it
  // here and also changing the count of its area in AreasHaveTheirKeys. The area counts there add
  // up to this same 2465, so the two have to move together.
  EXPECT_EQ(table.size(), 2465);
  // A set keeps one copy of equal keys, so its size falls below the table size as soon as a key
  // occurs twice. With one repeated key among 2465, the set would hold 2464.
  EXPECT_EQ(QSet<QString>(table.keys().begin(), table.keys().end()).size(), table.size());

  // A key needs at least two parts joined by single dots, each made of lower-case ASCII letters,
  // digits or underscores. "pos.hold_saved" matches; "pos" has no second part, "Pos.saved" has a
  // capital and "pos..saved" has an empty part, so those three fail. The anchors make the pattern
  // cover the key from its start, not just some piece of it. The area count in the next test
  // depends on the dot being there.
  const QRegularExpression key_format("^[a-z0-9_]+(\\.[a-z0-9_]+)+$");
  for (const QString& key : table.keys()) {
    EXPECT_TRUE(key_format.match(key).hasMatch()) << str(key);
    const TranslationEntry* entry = table.find(key);
    // The key came from the table itself, so a null here means the listing and the lookup
    // disagree. It has to be an ASSERT because the following lines dereference the entry.
    ASSERT_NE(entry, nullptr);
    // Checked apart from the two lookups below: an entry with a third language would still give
    // both "ar" and "en", and only this count would show it.
    EXPECT_EQ(entry->values.size(), 2) << str(key);
    const TranslationValue* ar = entry->value("ar");
    const TranslationValue* en = entry->value("en");
    // Both pointers are dereferenced from here on, so a missing language ends the test at this key
    // and the keys after it are not looked at in that run.
    ASSERT_TRUE(ar && en) << str(key);
    // index() tells which alternative of the variant is held. Requiring the same one in both
    // languages is what lets the branches below test only the Arabic value and then read the
    // English one with std::get, which throws std::bad_variant_access when the other alternative
    // is held.
    ASSERT_EQ(ar->index(), en->index()) << str(key) << ": one language is a list, the other a text";
    if (const QString* ar_text = std::get_if<QString>(ar)) {
      const QString& en_text = std::get<QString>(*en);
      // Trimming works on a copy and only decides whether anything visible is left. A text of
      // spaces or newlines alone fails, while one such as " pts", which starts with a space,
      // passes.
      EXPECT_FALSE(ar_text->trimmed().isEmpty()) << str(key);
      EXPECT_FALSE(en_text.trimmed().isEmpty()) << str(key);
    } else {
      // For lists the lengths are compared, not the items, so an item added in one language must
      // be added in the other too. A value holding neither a text nor a list would make std::get
      // throw here.
      EXPECT_EQ(std::get<QStringList>(*ar).size(), std::get<QStringList>(*en).size()) << str(key);
    }
  }
}

// Groups the keys by the part before the first dot and compares both the size of each group and
// the order in which the groups first appear. A key moved from one area to another leaves the
// total of 2465 unchanged but shows up here as two wrong counts.
TEST(TranslationData, AreasHaveTheirKeys) {
  // A list of pairs and not a hash, because the sequence is part of what is tested: the areas must
  // stand in the order in which the table first reaches them. A new area has to be inserted at its
  // matching place, not simply added at the end. The names are compared as a whole, so "activity"
  // and "activity_note" are separate areas, as are "user" and "users".
  const QList<QPair<QString, int>> areas = {
      {"app", 1},         {"login", 14},      {"setup", 5},       {"lock", 7},         {"menu", 26},
      {"updates", 14},    {"status", 6},      {"settings", 153},   {"country", 16},    {"common", 13},       {"payment", 14},
      {"pos", 111},        {"sales", 39},      {"action", 8},       {"message", 20},
      {"field", 21},      {"statement", 9},   {"customer", 26},   {"supplier", 9},     {"product", 60},
      {"inventory", 89},  {"expense", 38},    {"voucher", 6},      {"receipt", 14},
      {"report", 155},    {"movement", 8},    {"category", 11},    {"unit", 9},
      {"backup", 34},     {"barcode", 27},    {"held", 9},         {"cashier", 42},
      {"audit", 12},       {"activity", 1},    {"activity_note", 3}, {"user", 60},       {"pos_settings", 17}, {"price_inquiry", 43},
      {"journal", 15},    {"return", 50},     {"purchase", 73},    {"dashboard", 18},
      {"points", 12},     {"loyalty", 79},    {"users", 63},       {"purchase_invoices", 82},
      {"health", 11},     {"refusal", 478},    {"cash_note", 15},  {"library_error", 9}, {"failure", 9}, {"network", 34},     {"kept_save", 27},     {"kept_change", 25},     {"points_note", 6},  {"einvoice_reason", 24},
      {"term", 177},       {"unit_name", 10},  {"seeded_name", 5},  {"journal_note", 20}, {"transfers", 69},
      {"backup_note", 4},
  };
  QHash<QString, int> counted;
  // QHash keeps no insertion order, so the order of first appearance is recorded beside the
  // counts.
  QStringList order;
  for (const QString& key : TRANSLATIONS().keys()) {
    // Takes the text up to the first dot: "kept_save.leave_question" gives "kept_save".
    // Underscores do not split, and a key with more than two parts is still counted under its
    // first one.
    const QString area = key.section('.', 0, 0);
    // This test must come before the increment, because operator[] inserts a missing area with a
    // count of 0; done the other way round, contains() would be true each time and the order would
    // stay empty. Only the first key of an area adds to the order, so later keys of that area may
    // stand anywhere in the table.
    if (!counted.contains(area)) order.append(area);
    ++counted[area];
  }
  // Built from the same list as the counts, so an area and its position are written down in one
  // place only.
  QStringList expected_order;
  for (const auto& [area, count] : areas) {
    expected_order.append(area);
    // value() gives 0 for an area that the table lacks, without adding it to the hash, so a
    // missing area is reported by name as 0 against its expected count.
    EXPECT_EQ(counted.value(area), count) << str(area);
  }
  // The loop above looks only at areas that are listed, so an area found in the table but not in
  // the list is caught by this comparison. It also fails when the areas are the same but two of
  // them have changed places.
  EXPECT_EQ(order, expected_order);
}

// Callers pass exactly these names; both languages must carry the same ones.
TEST(TranslationData, PlaceholdersMatchWhatCallersSupply) {
  // Lists the keys whose texts hold placeholders, with the names for each. A key that is not
  // listed is taken to have none, so giving a text its first placeholder means adding a line here
  // and raising the size checked below. The order of the names within a line does not matter, as
  // they are sorted before they are compared.
  const QHash<QString, QStringList> expected = {
      {"login.locked_message", {"seconds"}},
      {"refusal.account_locked", {"seconds"}},
      {"refusal.number_past_bounds", {"field", "value", "lowest", "highest"}},
      {"refusal.number_not_whole", {"field", "value"}},
      {"refusal.number_too_fine", {"field", "value", "decimals"}},
      {"refusal.number_unreadable", {"field", "value"}},
      {"refusal.number_missing", {"field"}},
      {"refusal.product_code_as_quantity", {"field", "value", "product"}},
      {"refusal.product_code_as_amount", {"field", "value", "product"}},
      {"refusal.scanned_code_as_figure", {"field", "value"}},
      {"pos.changed_cart_stored", {"number"}},
      {"refusal.act_on_stronger_user", {"rights"}},
      {"refusal.grant_lacking_rights", {"rights"}},
      {"pos.quick_customer_unknown", {"phone"}},
      {"pos.quick_customer_failed", {"error"}},
      {"pos.held_customer_missing", {"error"}},
      {"cashier.delete_confirm", {"number"}},
      {"lock.message", {"name"}},
      {"status.version", {"version"}},
      {"status.user", {"warehouse", "name", "role"}},
      {"pos.saved_message", {"number"}},
      {"pos.discard_unconfirmed_hold", {"count"}},
      {"message.no_opener", {"path"}},
      {"message.update_offer_version", {"version"}},
      {"message.update_offer_size", {"size"}},
      {"message.update_downloading", {"version"}},
      {"pos.after_sale_print_message", {"number"}},
      {"pos.einvoicing_failed_message", {"message"}},
      {"pos.einvoicing_refused_note_message", {"message"}},
      {"pos.einvoice_credit_note_not_sent", {"number", "message"}},
      {"settings.einvoice_refused_final", {"count", "number", "reason"}},
      {"pos.einvoice_not_sent", {"number", "message"}},
      {"sales.einvoice_waiting", {"count", "reason"}},
      {"sales.einvoice_left_in_environment", {"environment", "count"}},
      {"pos.hold_saved", {"number"}},
      {"pos.discard_message", {"count"}},
      {"pos.paid_short_message", {"paid", "total", "due"}},
      {"pos.save_still_unconfirmed", {"reason"}},
      {"kept_save.unconfirmed_text", {"document"}},
      {"journal.saved", {"number"}},
      {"customer.saved_code", {"code"}},
      {"kept_save.leave_question", {"document"}},
      {"kept_save.stands_title", {"number"}},
      {"kept_save.settled_stored", {"document", "number"}},
      {"kept_save.settled_none", {"document"}},
      {"refusal.kept_saves_link", {"file"}},
      {"refusal.kept_saves_full", {"file"}},
      {"refusal.kept_saves_denied", {"file"}},
      {"refusal.kept_saves_disk", {"file"}},
      {"refusal.kept_saves_unreadable", {"file"}},
      {"refusal.kept_saves_moved", {"file", "moved"}},
      {"refusal.kept_saves_set_aside", {"moved"}},
      {"sales.confirm_delete_msg", {"invoice_no"}},
      {"inventory.adjustment_saved", {"number"}},
      {"inventory.card_code", {"value"}},
      {"inventory.card_item", {"value"}},
      {"inventory.card_warehouse", {"value"}},
      {"inventory.card_unit", {"value"}},
      {"inventory.card_quantity", {"value"}},
      {"inventory.card_sale_price", {"value"}},
      {"inventory.card_cost", {"value"}},
      {"settings.lan_mode", {"mode"}},
      {"health.foreign_key_errors", {"count"}},
      {"health.indexes", {"count"}},
      {"health.integrity", {"result"}},
      {"health.missing_tables", {"tables"}},
      {"health.quick", {"result"}},
      {"health.size", {"size"}},
      {"health.state", {"state"}},
      {"health.tables", {"count"}},
      {"network.found_device", {"name", "address", "version"}},
      {"network.linked_to", {"name"}},
      {"network.pairing_code_prompt", {"fingerprint"}},
      {"network.pairing_fingerprint", {"fingerprint"}},
      {"network.pairing_valid", {"minutes", "seconds"}},
      {"network.tray_status", {"count"}},
      {"network.service_running", {"count"}},
      {"network.service_start_failed", {"reason"}},
      {"network.service_state_unread", {"reason"}},
      {"refusal.seller_address_incomplete", {"problem"}},
      {"settings.branch_role_secondary", {"main"}},
      {"settings.zatca_note", {"host"}},
      {"settings.zatca_otp_prompt", {"environment"}},
      {"settings.zatca_status_connected", {"environment", "expiry"}},
      {"settings.zatca_status_not_connected", {"reason"}},
      {"updates.available", {"version"}},
      {"updates.check_failed_details", {"reason"}},
      {"updates.details", {"version", "size", "mandatory", "notes"}},
      {"updates.up_to_date", {"version"}},
      {"return.original_invoice", {"number"}},
      {"refusal.zatca_self_test_folder", {"folder"}},
      {"refusal.zatca_self_test_write", {"path", "error"}},
      {"refusal.zatca_self_test_field", {"field"}},
      {"inventory.transfer_saved", {"number"}},
      {"expense.saved", {"number"}},
      {"expense.paid", {"number"}},
      {"payment.saved", {"number"}},
      {"receipt.saved", {"number"}},
      {"report.load_error_message", {"error"}},
      {"report.period_between", {"start", "end"}},
      {"category.exists_message", {"name"}},
      {"unit.delete_confirm", {"name"}},
      {"product.invalid_number", {"field"}},
      {"backup.folder", {"path"}},
      {"backup.created_message", {"path"}},
      {"backup.restored_message", {"safety_backup"}},
      {"cashier.open_status", {"number", "amount"}},
      {"cashier.closed_as_stored", {"number", "counted", "expected", "difference"}},
      {"price_inquiry.item_code", {"code"}},
      {"journal.total", {"debit", "credit"}},
      {"return.sales_saved", {"number"}},
      {"return.save_still_unconfirmed", {"reason"}},
      {"return.valuation_text", {"tax", "total", "refund_way", "refund", "credit"}},
      {"return.purchase_saved", {"number"}},
      {"purchase.saved", {"number"}},
      {"status.warehouse", {"name"}},
      {"pos.stock_alert_msg_1", {"product", "warehouse", "available"}},
      {"pos.stock_alert_msg_2", {"product", "warehouse", "available"}},
      {"pos.quantity_made_one", {"product", "typed"}},
      {"pos.repeat_scan_dropped", {"product"}},
      {"pos.code_not_found", {"code"}},
      {"pos.item_blocked", {"product"}},
      {"pos.item_out_of_stock", {"product", "warehouse", "available"}},
      {"price_inquiry.items_count_format", {"count"}},
      {"price_inquiry.product_code_format", {"code", "barcode"}},
      {"loyalty.preview_format", {"amount", "earn", "point_value", "delay", "expiry"}},
      {"inventory.selected_count_format", {"count"}},
      {"inventory.items_count_format", {"count"}},
      {"inventory.exported_success", {"file_path"}},
      {"purchase.confirm_cancel_invoice", {"invoice_no"}},
      {"purchase.invoice_saved", {"invoice_no"}},
      {"user.banned_until_format", {"date"}},
      {"user.ban_status_format", {"status"}},
      {"user.edit_user_format", {"username"}},
      {"user.confirm_delete_format", {"username"}},
      {"user.confirm_temp_ban_format", {"username", "date"}},
      {"user.confirm_perm_ban_format", {"username"}},
      {"users.confirm_delete_msg", {"username"}},
      {"users.branch_warehouse_format", {"warehouse_name"}},
      {"users.ban_temp_status_format", {"until"}},
      {"users.confirm_permanent_ban_msg", {"username"}},
      {"users.banned_until", {"date"}},
      {"users.confirm_ban_msg", {"username", "date"}},
      {"users.confirm_ban_permanent_msg", {"username"}},
      {"loyalty.total_points_format", {"points"}},
      {"product.negative_number", {"field"}},
      {"price_inquiry.vat_excluded", {"rate"}},
      {"price_inquiry.vat_included_price", {"amount"}},
      {"purchase_invoices.confirm_delete_msg", {"invoice_no"}},
      {"purchase_invoices.saved_msg", {"invoice_no"}},
      {"purchase_invoices.overpaid_msg", {"paid", "total", "excess"}},
      {"loyalty.example_format", {"invoice", "currency", "points", "value"}},
      {"loyalty.example_min_format", {"minimum", "currency"}},
      {"loyalty.example_delay_format", {"days"}},
      {"loyalty.example_expiry_format", {"days"}},
      {"loyalty.adjust_title", {"name"}},
      {"loyalty.adjust_current", {"points"}},
      {"loyalty.transactions_for", {"name"}},
      {"users.grant_not_held", {"codes"}},
      {"barcode.unsupported_char", {"barcode", "char"}},
      {"barcode.bad_queue_cell", {"row", "column", "min", "max"}},
      // filled from the stored Arabic text they match
      {"refusal.no_right", {"rights"}},
      {"refusal.account_banned_until", {"until"}},
      {"refusal.discount_over_total", {"discount", "total"}},
      {"refusal.stock_short", {"product", "available"}},
      {"refusal.stock_short_in_warehouse", {"product", "warehouse", "available"}},
      {"refusal.transfer_short", {"product", "available"}},
      {"refusal.count_product_twice", {"product"}},
      {"refusal.transfer_product_twice", {"product"}},
      {"refusal.send_short", {"product", "available"}},
      {"refusal.balance_below_zero", {"product", "warehouse", "current", "after"}},
      {"refusal.logs_archived", {"count"}},
      {"refusal.backup_try_again", {"why"}},
      {"refusal.network_unpair_confirm", {"device"}},
      {"refusal.branch_registered_main", {"code"}},
      {"refusal.branch_registered_sub", {"code"}},
      {"refusal.branch_registered_main_conflict", {"code"}},
      {"refusal.branch_registered_sub_conflict", {"code"}},
      {"refusal.branch_registered_sub_sync", {"code"}},
      {"refusal.cloud_sync_done_with_warnings", {"sent", "received", "left", "warnings"}},
      {"refusal.zatca_onboarded", {"message", "request", "expiry"}},
      {"refusal.zatca_onboarded_with_warning", {"warning"}},
      {"refusal.zatca_check_passed", {"passed", "total", "documents", "path"}},
      {"refusal.zatca_check_failed", {"passed", "total", "documents", "path"}},
      {"refusal.einvoicing_activate_confirm", {"authority", "heading"}},
      {"refusal.warehouse_delete_confirm", {"warehouse"}},
      {"refusal.warehouse_delete_balances_confirm", {"count", "quantity", "value"}},
      {"refusal.file_saved", {"path"}},
      {"refusal.cloud_sync_done", {"sent", "received", "left"}},
      {"refusal.cloud_restore_done", {"count", "backup"}},
      {"refusal.audit_auto_archived", {"count"}},
      {"refusal.request_too_long", {"seconds"}},
      {"refusal.main_device_other_version", {"version", "own"}},
      {"refusal.device_other_version", {"version", "own"}},
      {"refusal.document_changed_since_saved", {"number"}},
      {"refusal.shift_closed_with_other_count", {"number", "amount"}},
      {"refusal.transfer_cancel_status", {"status"}},
      {"refusal.transfer_current_status", {"status"}},
      {"refusal.transfer_items_missing", {"items"}},
      {"refusal.held_too_long", {"seconds"}},
      {"refusal.main_device_unreachable", {"host"}},
      {"refusal.main_device_not_answering", {"host"}},
      {"refusal.main_device_link_lost", {"reason"}},
      {"refusal.main_device_hello_failed", {"reason"}},
      {"refusal.main_device_secure_failed", {"reason"}},
      {"refusal.update_failed_retry", {"reason"}},
      {"refusal.main_device_older", {"version"}},
      {"refusal.main_device_newer", {"version"}},
      {"refusal.update_http_error", {"status", "details"}},
      {"refusal.update_unreachable", {"details"}},
      {"refusal.zatca_unreachable", {"reason"}},
      {"refusal.zatca_compliance_failed", {"document", "status", "reason"}},
      {"refusal.zatca_key_unreadable", {"reason"}},
      {"refusal.zatca_certificate_unreadable", {"reason"}},
      {"refusal.zatca_csr_failed", {"reason"}},
      {"refusal.server_field_missing", {"field"}},
      {"refusal.zatca_vat_folder_name", {"value"}},
      {"refusal.zatca_environment_folder_name", {"value"}},
      {"refusal.zatca_invalid_xml", {"reason"}},
      {"refusal.sequence_number_unavailable", {"sequence"}},
      {"refusal.pairing_failed", {"reason"}},
      {"refusal.unknown_command", {"command"}},
      {"refusal.unknown_operation", {"operation"}},
      {"refusal.update_not_a_package", {"file"}},
      {"refusal.update_install_failed", {"details"}},
      {"refusal.branch_in_use", {"uses"}},
      {"refusal.branch_use_line", {"use", "count"}},
      {"refusal.record_in_use", {"use", "count"}},
      {"backup_note.restored", {"path"}},
      {"refusal.purchase_line_quantity", {"product"}},
      {"refusal.purchase_line_cost", {"product"}},
      {"refusal.purchase_return_over", {"product", "quantity", "available"}},
      {"refusal.bad_field_value", {"field", "value"}},
      {"refusal.item_not_found_id", {"id"}},
      {"refusal.bad_setting_value", {"setting", "value"}},
      {"refusal.bad_opening_balance", {"value"}},
      {"refusal.amount_invalid", {"value"}},
      {"refusal.file_save_failed", {"path", "reason"}},
      {"refusal.restore_foreign_objects", {"objects"}},
      {"refusal.restore_no_space", {"megabytes"}},
      {"refusal.restore_newer_version", {"version", "supported"}},
      {"refusal.server_error_status", {"status"}},
      {"refusal.deletions_cursor_invalid", {"cursor"}},
      {"refusal.bad_id_value", {"value"}},
      {"refusal.bad_amount_value", {"value"}},
      {"refusal.catalog_locked", {"branch"}},
      {"refusal.expense_bad_amount", {"value"}},
      {"refusal.expense_bad_tax", {"value"}},
      {"refusal.journal_bad_date", {"date"}},
      {"refusal.payment_bad_amount", {"value"}},
      {"refusal.opening_stock_negative", {"value"}},
      {"refusal.field_not_number", {"field", "value"}},
      {"refusal.field_negative", {"field", "value"}},
      {"refusal.warehouse_not_found_id", {"id"}},
      {"refusal.unit_price_not_number", {"value"}},
      {"refusal.unit_price_negative", {"value"}},
      {"refusal.purchase_return_not_on_invoice", {"product"}},
      {"refusal.receipt_bad_amount", {"value"}},
      {"refusal.bad_warehouse_value", {"value"}},
      {"refusal.customer_not_found_id", {"id"}},
      {"refusal.bad_customer_value", {"value"}},
      {"refusal.sale_line_field_missing", {"field"}},
      {"refusal.return_over_available", {"quantity", "product", "available"}},
      {"refusal.refund_over_return", {"refund", "total"}},
      {"refusal.cloud_push_unreachable", {"reason"}},
      {"refusal.cloud_push_failed", {"reason"}},
      {"refusal.cloud_pull_unreachable", {"reason"}},
      {"refusal.cloud_summary_failed", {"reason"}},
      {"refusal.cloud_table_pull_failed", {"table", "reason"}},
      {"refusal.cloud_pull_local_db", {"reason"}},
      {"refusal.lan_service_start_failed", {"reason"}},
      {"refusal.audit_chain_broken", {"entry"}},
      {"refusal.cloud_sync_failed", {"reason"}},
      {"refusal.cloud_sync_unexpected", {"reason"}},
      {"refusal.cloud_restore_unexpected", {"reason"}},
      {"refusal.preview_folder_unsafe", {"path"}},
      {"refusal.preview_folder_failed", {"path"}},
      {"refusal.preview_file_unsafe", {"path"}},
      {"refusal.field_missing", {"field"}},
      {"refusal.export_error", {"reason"}},
      {"refusal.lan_service_unreachable", {"reason"}},
      {"refusal.document_number_invalid", {"value"}},
      {"refusal.printer_missing", {"printer"}},
      {"refusal.einvoice_tax_number_enter", {"problem"}},
      {"refusal.zatca_self_test_passed", {"passed", "total", "documents", "report"}},
      {"refusal.zatca_self_test_failed", {"passed", "total", "documents", "report"}},
      {"refusal.zatca_self_test_error", {"reason"}},
      {"refusal.login_other_warehouse", {"warehouse"}},
      {"refusal.count_line_not_number", {"line", "product"}},
      {"refusal.file_open_read_failed", {"path", "reason"}},
      {"refusal.file_read_failed", {"path", "reason"}},
      {"refusal.file_open_write_failed", {"path", "reason"}},
      {"refusal.file_write_failed", {"path", "reason"}},
      {"refusal.backup_open_failed", {"file"}},
      {"library_error.main_device_secure_failed", {"detail"}},
      {"library_error.main_device_hello_failed", {"detail"}},
      {"library_error.main_device_link_lost", {"detail"}},
      {"library_error.pairing_failed", {"detail"}},
      {"library_error.cloud_unreachable", {"detail"}},
      {"library_error.cloud_pull_unreachable", {"detail"}},
      {"library_error.cloud_pull_local_database", {"detail"}},
      {"library_error.tax_authority_unreachable", {"detail"}},
      {"library_error.file_not_written", {"path", "detail"}},
      {"failure.file_not_written", {"path"}},
      {"dashboard.sync_failed", {"reason"}},
      {"dashboard.sync_unexpected", {"reason"}},
      {"dashboard.restore_unexpected", {"reason"}},
      {"points_note.redeemed", {"number"}},
      {"points_note.earned", {"number"}},
      {"points_note.return", {"number"}},
      {"points_note.cancelled", {"number"}},
      {"einvoice_reason.credit_note_waits", {"number"}},
      {"einvoice_reason.not_answered", {"status"}},
      {"einvoice_reason.not_answered_because", {"status", "answer"}},
      {"einvoice_reason.local_check", {"findings"}},
      {"einvoice_reason.seller_address", {"problem"}},
      {"einvoice_reason.resent", {"number", "status"}},
      {"einvoice_reason.still_pending", {"number", "why"}},
      {"einvoice_reason.still_not_sent", {"number", "reason"}},
      {"pos.customer_points_line", {"name", "phone", "points", "value", "currency"}},
      {"journal_note.receipt", {"number"}},
      {"journal_note.payment", {"number"}},
      {"journal_note.expense", {"number"}},
      {"journal_note.expense_payment", {"number"}},
      {"journal_note.sale", {"number"}},
      {"journal_note.sale_cancel_cost", {"number"}},
      {"journal_note.sales_return", {"number"}},
      {"journal_note.stock_count", {"number"}},
      {"journal_note.deleted_warehouse_stock", {"name"}},
      {"journal_note.warehouse_copy_opening", {"warehouse", "source_warehouse"}},
      {"journal_note.purchase", {"number"}},
      {"journal_note.purchase_cancel_cost", {"number"}},
      {"journal_note.purchase_return", {"number"}},
      {"journal_note.branch_transfer_out", {"number"}},
      {"journal_note.branch_transfer_in", {"number"}},
      {"journal_note.branch_transfer_return", {"number"}},
      {"transfers.tab_incoming_count", {"count"}},
      {"transfers.confirm_send", {"count", "branch"}},
      {"transfers.sent", {"reference"}},
      {"transfers.saved_offline", {"reference"}},
      {"transfers.new_incoming", {"count"}},
      {"transfers.details_title", {"reference"}},
      {"transfers.details_notes", {"notes"}},
      {"journal_note.opening_stock", {"name"}},
      {"journal_note.revaluation", {"code", "old_cost", "new_cost"}},
      {"journal_note.opening_supplier", {"code"}},
      {"journal_note.opening_customer", {"code"}},
      {"activity_note.sale_created", {"number", "amount"}},
      {"setup.country_choice", {"country", "currency", "rate"}},
      {"refusal.einvoice_tax_number_missing", {"authority"}},
      {"refusal.einvoice_tax_number_invalid", {"authority", "rule"}},
      {"refusal.einvoice_provider_unknown", {"provider"}},
      {"refusal.zatca_environment_unknown", {"environment"}},
      {"refusal.device_language_folder", {"folder"}},
      {"refusal.einvoice_activate_question", {"authority", "title"}},
      {"refusal.zatca_qr_field_too_long", {"tag"}},
      {"kept_save.settled_stored_named", {"document", "name"}},
      {"kept_change.delete", {"document"}},
      {"kept_change.cancel", {"document"}},
      {"kept_change.settled_deleted", {"document"}},
      {"kept_change.settled_cancelled", {"document"}},
      {"kept_change.settled_not_deleted", {"document"}},
      {"kept_change.settled_not_cancelled", {"document"}},
      {"kept_change.customers", {"number"}},
      {"kept_change.suppliers", {"number"}},
      {"kept_change.products", {"number"}},
      {"kept_change.held_sales_invoices", {"number"}},
      {"kept_change.users", {"number"}},
      {"kept_change.warehouses", {"number"}},
      {"kept_change.sales_invoices", {"number"}},
      {"kept_change.purchase_invoices", {"number"}},
      {"kept_change.stock_transfers", {"number"}},
      {"kept_change.branch_transfers", {"number"}},
      {"kept_change.cashier_sessions", {"number"}},
      {"kept_change.receipt_vouchers", {"number"}},
      {"kept_change.payment_vouchers", {"number"}},
      {"kept_change.expenses", {"number"}},
      {"kept_change.journal_entries", {"number"}},
      {"kept_change.categories", {"number"}},
      {"kept_change.units", {"number"}},
      {"supplier.saved_code", {"code"}},
      {"product.saved_code", {"code"}},
      {"product.saved_material_code", {"code"}},
  };
  // A hash keeps one value per key, so a key written twice in the list above would silently lose
  // its first set of names. The size then comes out one lower than the number of lines, and this
  // check stops the test before wrong names are used.
  ASSERT_EQ(expected.size(), 383);
  // Turns a list of names into one comparable string that ignores order and repeats. For
  // "status.user" the list warehouse, name, role becomes "name, role, warehouse", so the two
  // languages may place the names differently, and a name used twice in a text counts once. The
  // list is taken by value because sorting changes it. An empty list gives an empty string, and
  // the std::string result lets a failed check print the names in readable form.
  auto as_set = [](QStringList names) {
    names.sort();
    names.removeDuplicates();
    return names.join(", ").toStdString();
  };
  const TranslationTable& table = TRANSLATIONS();
  for (const QString& key : table.keys()) {
    const TranslationEntry* entry = table.find(key);
    for (const QString& language : {QStringLiteral("ar"), QStringLiteral("en")}) {
      // std::get_if returns null both when the value is a list and when the pointer passed to it
      // is null, so neither case is an error at this point. The first test is the one that reports
      // a missing language.
      const QString* text = std::get_if<QString>(entry->value(language));
      if (!text) continue;
      // For an unlisted key, expected.value(key) is an empty list, so a placeholder in such a text
      // fails here just as a misspelt or missing name does in a listed one. Each language is
      // compared with the list and not with the other language, which shows which of the two is
      // wrong.
      EXPECT_EQ(as_set(placeholder_names(*text)), as_set(expected.value(key)))
          << str(key) << " (" << str(language) << ")";
      // no stray brace outside a placeholder
      QString rest = *text;
      // Removes the well-formed placeholders so that any brace still left is a stray one.
      // "{number" and "{user name}" stay as they are, and "{{number}}" shrinks to "{}", so all
      // three fail the next check. The removal changes the string in place, which is why it is
      // done on a copy of the table's text.
      rest.remove(QRegularExpression("\\{[A-Za-z0-9_]+\\}"));
      EXPECT_FALSE(rest.contains('{') || rest.contains('}')) << str(key) << " (" << str(language) << ")";
    }
    // The checks above read the raw table; this part sends the listed keys through Translator, so
    // the filling of the placeholders is tested as well.
    if (expected.contains(key)) {
      // every named value the caller supplies fills the text completely
      QVariantMap values;
      // The filler has no brace in it, so an opening brace in the result can only come from a
      // placeholder that was not replaced. One and the same value will do for all names, because
      // the test asks whether they were filled and not where each value went.
      for (const QString& name : expected.value(key)) values.insert(name, "v");
      for (const char* language : {"ar", "en"}) {
        // Looking for the opening brace is enough here, as a lone closing brace has already been
        // reported by the check on the raw text. A listed key also has to give a result in both
        // languages, with no placeholder left in either.
        EXPECT_FALSE(Translator(language).text(key, values).contains('{')) << str(key);
      }
    }
  }
}

// Compares whole texts in both languages, which the structural tests above cannot do: swapped
// languages or a changed wording would pass them. Rewording one of these entries in the table
// means rewording it here too.
TEST(TranslationData, TellingEntriesAreExact) {
  // The key is a plain C string so that it can be written straight into a failure message, while
  // the two texts are QString to match what they are compared with.
  struct Case { const char* key; QString ar; QString en; };
  // Several cases depend on characters that are easily lost. The text of
  // "pos.cashier_not_recorded" begins with a newline, "lock.message" has one in the middle, and
  // the three loyalty units begin with a space. Trimming or tidying these strings, here or in the
  // table, breaks the comparison.
  const QList<Case> cases = {
      {"app.name", "النظام المحاسبي ونقاط البيع", "Accounting and POS System"},
      {"common.ok", "موافق", "OK"},
      {"action.clear", "تفريغ", "Clear"},
      {"message.edit_failed", "تعذر التعديل", "Edit Failed"},
      {"status.user", "المستودع: {warehouse} | الموظف: {name} | الصلاحيات: {role}",
       "Warehouse: {warehouse} | User: {name} | Role: {role}"},
      {"lock.message", "تم قفل النظام تلقائياً بسبب الخمول.\nأدخل كلمة مرور {name} للمتابعة.",
       "The system was locked automatically due to inactivity.\nEnter {name}'s password to continue."},
      {"pos.cashier_not_recorded", "\nتنبيه: لم تسجل حركة صندوق لعدم وجود وردية مفتوحة.",
       "\nWarning: cash movement was not recorded because no cashier session is open."},
      {"loyalty.days", " أيام", " Days"},
      {"loyalty.unit_points", " نقطة", " pts"},
      {"loyalty.unit_days", " يوم", " days"},
  };
  for (const Case& c : cases) {
    // No values are passed, so the placeholders are expected to come back unfilled: "status.user"
    // must still contain {warehouse}, {name} and {role}. As both checks are EXPECTs, a wrong
    // Arabic text does not hide a wrong English one, and the remaining cases still run.
    EXPECT_EQ(Translator("ar").text(c.key), c.ar) << c.key;
    EXPECT_EQ(Translator("en").text(c.key), c.en) << c.key;
  }
}

}  // namespace
}  // namespace tarnu
