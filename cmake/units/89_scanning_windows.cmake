# Codes scanned back to back into the back office's scanning windows (count,
# warehouse and branch transfers, purchase), on a main device and on a till
# through a delaying link.
tarnu_test(tarnu_scanning_windows_tests
  SOURCES ui/scans_into_documents_test.cpp
  LIBS tarnu_stock_window tarnu_transfers_screen tarnu_purchase_screens tarnu_test_db
  SHARDS 3)
# Ten scans into a count and a purchase, and the purchase editor's opening,
# over a link that delays every packet.
tarnu_bench(tarnu_document_scan_link_bench SOURCES document_scan_link_bench.cpp
  LIBS tarnu_stock_window tarnu_purchase_screens tarnu_lan_client tarnu_lan_server tarnu_test_db)
