#pragma once

// The system settings kept as numbers, each with the figures it may hold:
// the settings service refuses anything else before it writes, the screens
// that edit them take their ranges from here, and every reader of a stored
// value takes one out of its bounds (a restored backup, an import, an older
// program) as the setting's default rather than use it.

#include <QList>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <optional>

namespace tarnu {

struct NumberSetting {
  QString key;
  double lowest = 0;
  double highest = 0;
  // Decimals held; a money setting holds at least the currency's.
  int places = 0;
  bool money = false;
  // Its lowest is one unit of its last place (a figure above zero).
  bool above_zero = false;
  // What a missing or unusable stored value reads as.
  double fallback = 0;

  int places_at(int currency_places) const { return money ? std::max(places, currency_places) : places; }
  double lowest_at(int currency_places) const;
};

const QList<NumberSetting>& NUMBER_SETTINGS();
// The entry of `key`, or null for a setting that is no number.
const NumberSetting* number_setting(const QString& key);

// A stored value of the setting as the program uses it: a finite number
// (or a number's text) within its bounds; anything else, none.
std::optional<double> stored_setting_value(const NumberSetting& setting, const QVariant& stored);
// The same with the setting's fallback for none.
double stored_setting_or_default(const NumberSetting& setting, const QVariant& stored);

}  // namespace tarnu
