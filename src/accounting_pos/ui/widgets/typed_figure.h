#pragma once

// The one way a screen reads a figure the user typed, in a line edit, a
// table cell, a spin box's text or a prompt: digits (Arabic-Indic digits
// read as ASCII), thousands commas only where they group by three, one
// decimal point and, where the field allows it, a sign. Letters, exponents
// ("1e5"), inner blanks ("1 500"), a second point or more decimals than the
// field holds are refused in words naming the field, echoing what was typed;
// a figure is never read as 0, rounded or cut to fit. The rules themselves
// (core/figure_text.h) are the ones the services read a figure given as text by.
//
// Values the program itself wrote or stored (a record from the database, a
// setting, a hidden id cell) are no typed figures: stored_number and
// stored_whole read those, and nothing in a screen reads a text any other way.

#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "accounting_pos/core/figure_text.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/i18n.h"

class QTableWidgetItem;

namespace tarnu {

// What a typed figure reads as: the number, or the refusal in words.
struct TypedFigure {
  std::optional<double> value;
  QString refusal;
  explicit operator bool() const { return value.has_value(); }
  double operator*() const { return *value; }
};

// `caption` is the field's name in the interface language.
TypedFigure read_figure(const QString& typed, const QString& caption, const FigureRule& rule,
                        const Translator& translator);

// The figure, or throws a UserError carrying the refusal (for save flows
// that show a refusal through their own catch).
double require_figure(const QString& typed, const QString& caption, const FigureRule& rule,
                      const Translator& translator);

// A quantity cell given a product's code or barcode (a scan into the wrong
// cell): the refusal naming the product, whatever the code's length. `name_of_code`
// answers with the product's name in the interface language when `typed` is one's code.
std::optional<QString> product_code_refusal(const QString& typed, const QString& caption,
                                            const std::function<std::optional<QString>(const QString&)>& name_of_code,
                                            const Translator& translator);

// A scanner's code typed into a figure field: the refusal `named` (one of
// the "refusal.product_code_as_…" texts) naming its product, or, when it
// names no product, the refusal of a code where a figure goes.
QString scanned_code_refusal(const QString& code, const QString& caption, const QString& named,
                             const std::function<std::optional<QString>(const QString&)>& name_of_code,
                             const Translator& translator);

// A value the program stored or received (a database record's field, a
// setting): numbers as they are, numeric text read leniently; never for text a
// user typed.
double stored_number(const QVariant& value, double fallback = 0.0);
qint64 stored_whole(const QVariant& value, qint64 fallback = 0);
// The id the program wrote into a (hidden) cell; 0 without one.
qint64 cell_id(const QTableWidgetItem* item);
// written_number and written_whole (core/numbers.h) read back a figure the
// program itself wrote as text.

}  // namespace tarnu
