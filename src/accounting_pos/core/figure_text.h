#pragma once

// The exact rules by which a figure written as text is read, wherever it
// comes from: a screen's field (ui/widgets/typed_figure.h words the refusal
// for the screen) or a caller handing a service a figure as text. Digits
// (Arabic-Indic digits read as ASCII), thousands commas only where they group
// by three, one decimal point, no more places than the field holds and, where
// the field allows it, a sign. Letters, exponents ("1e5"), inner blanks, a
// second point or a stray comma ("12,5") are refused; nothing is rounded, cut
// or read as 0.

#include <QString>
#include <QVariantMap>
#include <optional>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

// Places a figure given to a service may hold besides money (which holds the
// store's currency decimals): quantities three, prices, costs and rates the
// six of the finest figure the books keep.
inline constexpr int kQuantityPlaces = 3;
inline constexpr int kFinestPlaces = 6;

struct FigureRule {
  int decimals = 2;             // places the field holds; 0 takes whole numbers only
  bool may_be_negative = false;  // a minus sign is taken
  bool required = false;        // an empty field is refused rather than 0
  double highest = kLargestFigure;  // the one the services hold too
  // The least taken, where it is not 0 (or -highest with a sign): a
  // setting's own range.
  std::optional<double> lowest = std::nullopt;

  double least() const { return lowest ? *lowest : may_be_negative ? -highest : 0.0; }
};

// The number, or the "refusal." key of the text that refuses it with the
// values it names besides the field: `value` (the text trimmed) and, as the
// key needs them, `lowest`, `highest` or `decimals`.
struct FigureTextReading {
  std::optional<double> value;
  QString refusal_key;
  QVariantMap values;
};

FigureTextReading read_figure_text(const QString& text, const FigureRule& rule);

// A figure a caller handed over as text, signed, of at most `places`
// decimals and within what a double holds; none for anything the rules
// refuse, an empty text included. The caller holds its own bounds.
std::optional<double> figure_of_text(const QString& text, int places = kFinestPlaces);

// A figure a caller handed over as a number, when it holds no more than
// `places` decimals: 10.005 at two places is none (refused, never rounded to
// fit). What binary arithmetic leaves past the places (0.1 + 0.2) is no
// decimal of the figure's and goes; non-finite numbers are none.
std::optional<double> held_in_places(double number, int places);

}  // namespace tarnu
