#include "accounting_pos/core/number_settings.h"

#include <QHash>
#include <cmath>

#include "accounting_pos/core/numbers.h"

namespace tarnu {

namespace {

NumberSetting whole(const char* key, double lowest, double highest, double fallback) {
  return NumberSetting{QString::fromLatin1(key), lowest, highest, 0, false, false, fallback};
}

NumberSetting money(const char* key, int places, double lowest, double highest, double fallback,
                    bool above_zero = false) {
  return NumberSetting{QString::fromLatin1(key), lowest, highest, places, true, above_zero, fallback};
}

}  // namespace

double NumberSetting::lowest_at(int currency_places) const {
  return above_zero ? std::pow(10.0, -places_at(currency_places)) : lowest;
}

const QList<NumberSetting>& NUMBER_SETTINGS() {
  static const QList<NumberSetting> settings = {
      NumberSetting{QStringLiteral("default_tax_rate"), 0, 100, 2, false, false, 0},
      // 0 was once offered and reads as the program's three places.
      whole("currency_decimals", 1, 6, 3),
      whole("pos_touch_buttons_count", 3, 60, 12),
      whole("pos_barcode_scale_weight_digits", 1, 8, 5),
      whole("pos_barcode_scale_price_digits", 1, 8, 5),
      whole("pos_linked_scale_baudrate", 1200, 115200, 9600),
      whole("data_retention_days", 0, 3650, 0),
      // 0 switches the lock off.
      whole("idle_lock_minutes", 0, 120, 30),
      // An earn amount of 0 would earn without limit.
      money("loyalty_earn_amount", 0, 0, 999999, 1, /*above_zero=*/true),
      NumberSetting{QStringLiteral("loyalty_points_per_amount"), 0, 999999, 2, false, false, 1},
      money("loyalty_min_invoice_total", 0, 0, 999999999, 0),
      whole("loyalty_earn_delay_days", 0, 3650, 0),
      money("loyalty_point_value", 3, 0, 999999, 0.01),
      whole("loyalty_min_redeem_points", 0, 100000000, 100),
      whole("loyalty_max_redeem_percent", 0, 100, 50),
      whole("loyalty_points_expiry_days", 0, 36500, 0),
  };
  return settings;
}

const NumberSetting* number_setting(const QString& key) {
  static const QHash<QString, qsizetype> index = [] {
    QHash<QString, qsizetype> map;
    for (qsizetype i = 0; i < NUMBER_SETTINGS().size(); ++i) map.insert(NUMBER_SETTINGS().at(i).key, i);
    return map;
  }();
  const auto it = index.constFind(key);
  return it == index.constEnd() ? nullptr : &NUMBER_SETTINGS().at(*it);
}

std::optional<double> stored_setting_value(const NumberSetting& setting, const QVariant& stored) {
  if (!stored.isValid() || stored.isNull() || stored.typeId() == QMetaType::Bool) return std::nullopt;
  std::optional<double> number;
  if (is_numeric_variant(stored)) number = to_double(stored);
  else number = written_number(stored.toString());
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // A fraction of a whole setting is read as its readers read it (cut);
  // what lies past the bounds is no setting the program would make.
  if (*number < setting.lowest || *number > setting.highest) return std::nullopt;
  if (setting.above_zero && *number <= 0) return std::nullopt;
  return *number == 0.0 ? 0.0 : *number;
}

double stored_setting_or_default(const NumberSetting& setting, const QVariant& stored) {
  return stored_setting_value(setting, stored).value_or(setting.fallback);
}

}  // namespace tarnu
