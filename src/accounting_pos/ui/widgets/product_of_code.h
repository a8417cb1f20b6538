#pragma once

// The product a code or barcode names exactly, blocked and out of stock
// included: a scan names its product, and another whose code merely contains
// it is never taken.

#include <QString>

#include <optional>

#include "accounting_pos/services/product_service.h"
#include "accounting_pos/ui/widgets/typed_figure.h"

namespace tarnu {

inline std::optional<Record> product_of_code(ProductService& products, const QString& code) {
  if (code.isEmpty()) return std::nullopt;
  for (const Record& product : products.search_every_product(code)) {
    if (product.value(QStringLiteral("code")).toString().trimmed() == code ||
        product.value(QStringLiteral("barcode")).toString().trimmed() == code)
      return product;
  }
  for (const Record& barcode : products.list_barcodes(code)) {
    if (barcode.value(QStringLiteral("barcode")).toString().trimmed() != code) continue;
    const Record product = products.load_product(stored_whole(barcode.value(QStringLiteral("product_id"))));
    if (!product.isEmpty()) return product;
  }
  return std::nullopt;
}

// The product `code` names among `offered` (what a list read for the code
// holds), whether by its code, its barcode or an extra barcode.
inline std::optional<Record> offered_product_of_code(ProductService& products, const QString& code,
                                                     const Records& offered) {
  const std::optional<Record> named = product_of_code(products, code);
  if (!named) return std::nullopt;
  const qint64 id = stored_whole(named->value(QStringLiteral("id")));
  for (const Record& row : offered)
    if (stored_whole(row.value(QStringLiteral("id"))) == id) return row;
  return std::nullopt;
}

}  // namespace tarnu
