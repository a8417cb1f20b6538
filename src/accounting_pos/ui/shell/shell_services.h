/*
 * Turns the presence of a service's header at compile time into either a new shared instance or a
 * null pointer, behind the single call build_service<T>(). Each optional service has two blocks
 * tied by a macro: the first includes the header and defines the macro, the second supplies a
 * null-returning specialisation when the macro is missing. Services included unconditionally use
 * the general template. Adding an optional service takes both blocks, and callers must test its
 * pointer before use.
 */
#pragma once

// How the shell builds the services it hands to the main window: each once,
// with no arguments (a service then builds its own data access). Services of
// modules that are not part of this build yet come out null; the window
// keeps the null pointer, and no screen that would need one is registered.

#include <memory>

#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/audit_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/services/product_service.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/activity_service.h"

#if __has_include("accounting_pos/services/backup_service.h")
#include "accounting_pos/services/backup_service.h"
// Defined in the same branch as the include, so it is set exactly when the class is available. If
// its name differed from the one tested further down, the null specialisation would be compiled in
// although the service exists.
#define TARNU_SHELL_HAS_BACKUP_SERVICE 1
#endif
#if __has_include("accounting_pos/services/cashier_service.h")
#include "accounting_pos/services/cashier_service.h"
// __has_include follows the include paths, so the source files that use this header need the same
// paths; otherwise one call could have two different definitions within the program.
#define TARNU_SHELL_HAS_CASHIER_SERVICE 1
#endif
#if __has_include("accounting_pos/services/sales_service.h")
#include "accounting_pos/services/sales_service.h"
#define TARNU_SHELL_HAS_SALES_SERVICE 1
#endif
#if __has_include("accounting_pos/services/customer_service.h")
#include "accounting_pos/services/customer_service.h"
#define TARNU_SHELL_HAS_CUSTOMER_SERVICE 1
#endif
#if __has_include("accounting_pos/services/supplier_service.h")
#include "accounting_pos/services/supplier_service.h"
#define TARNU_SHELL_HAS_SUPPLIER_SERVICE 1
#endif
#if __has_include("accounting_pos/services/purchase_service.h")
#include "accounting_pos/services/purchase_service.h"
#define TARNU_SHELL_HAS_PURCHASE_SERVICE 1
#endif
#if __has_include("accounting_pos/services/expense_service.h")
#include "accounting_pos/services/expense_service.h"
#define TARNU_SHELL_HAS_EXPENSE_SERVICE 1
#endif
#if __has_include("accounting_pos/services/receipt_service.h")
#include "accounting_pos/services/receipt_service.h"
#define TARNU_SHELL_HAS_RECEIPT_SERVICE 1
#endif
#if __has_include("accounting_pos/services/payment_service.h")
#include "accounting_pos/services/payment_service.h"
#define TARNU_SHELL_HAS_PAYMENT_SERVICE 1
#endif
#if __has_include("accounting_pos/services/report_service.h")
#include "accounting_pos/services/report_service.h"
#define TARNU_SHELL_HAS_REPORT_SERVICE 1
#endif
#if __has_include("accounting_pos/services/journal_service.h")
#include "accounting_pos/services/journal_service.h"
#define TARNU_SHELL_HAS_JOURNAL_SERVICE 1
#endif

namespace tarnu {

// A new instance built with no arguments, or null when this build lacks it.
template <class Service>
std::shared_ptr<Service> build_service() {
  // Needs the complete class with a default constructor. Each call makes a separate object, so
  // code that wants to share one has to pass the pointer on.
  return std::make_shared<Service>();
}

#ifndef TARNU_SHELL_HAS_BACKUP_SERVICE
// A forward declaration is enough, because a shared_ptr may name an incomplete type as long as it
// never has to create the object.
class BackupService;
// A full specialisation is an ordinary function, so without inline two source files including this
// header would clash at link time. It must also be declared before the first call for its type,
// which is why it sits beside the template.
template <>
inline std::shared_ptr<BackupService> build_service<BackupService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_CASHIER_SERVICE
class CashierService;
template <>
inline std::shared_ptr<CashierService> build_service<CashierService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_SALES_SERVICE
// Each service is decided on its own: without the sales header but with the customer one,
// SalesService comes out null while CustomerService is really built.
class SalesService;
template <>
inline std::shared_ptr<SalesService> build_service<SalesService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_CUSTOMER_SERVICE
class CustomerService;
template <>
inline std::shared_ptr<CustomerService> build_service<CustomerService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_SUPPLIER_SERVICE
class SupplierService;
template <>
inline std::shared_ptr<SupplierService> build_service<SupplierService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_PURCHASE_SERVICE
class PurchaseService;
template <>
inline std::shared_ptr<PurchaseService> build_service<PurchaseService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_EXPENSE_SERVICE
class ExpenseService;
template <>
inline std::shared_ptr<ExpenseService> build_service<ExpenseService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_RECEIPT_SERVICE
class ReceiptService;
template <>
inline std::shared_ptr<ReceiptService> build_service<ReceiptService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_PAYMENT_SERVICE
class PaymentService;
template <>
inline std::shared_ptr<PaymentService> build_service<PaymentService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_REPORT_SERVICE
class ReportService;
template <>
inline std::shared_ptr<ReportService> build_service<ReportService>() {
  return nullptr;
}
#endif
#ifndef TARNU_SHELL_HAS_JOURNAL_SERVICE
class JournalService;
template <>
inline std::shared_ptr<JournalService> build_service<JournalService>() {
  // The return type is the same in either case, so code that merely stores the pointer compiles
  // unchanged; calling a method on it also needs the service's header.
  return nullptr;
}
#endif

}  // namespace tarnu
