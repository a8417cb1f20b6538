/*
 * Holds the table of rules for the stored settings and the conversions that apply it in both
 * directions. Loading goes from a settings map through present_value, which fills in the default
 * and the blank replacement, to number_of or setting_text, and load_editor puts the result into
 * the widget. Saving goes back through editor_value, where texts and choices pass saved_text. The
 * table is built once on first use and looked up by key, so a setting needs its rule here before a
 * widget can load or save it.
 */
#include "accounting_pos/ui/settings/settings_catalogue.h"
#include "accounting_pos/ui/widgets/typed_figure.h"
#include "accounting_pos/ui/widgets/figure_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLineEdit>
#include <cmath>
#include <stdexcept>

#include "accounting_pos/core/number_settings.h"
#include "accounting_pos/core/numbers.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/sales_service.h"

namespace tarnu {
namespace {

// Leaves `blank` unset: setting_flag does not consult it, so a stored empty value is judged by
// is_truthy and does not fall back to `missing`.
SettingRule flag(const char* key, bool missing) {
  SettingRule rule;
  rule.key = QString::fromLatin1(key);
  rule.kind = SettingKind::Flag;
  rule.missing = missing;
  return rule;
}

// A number setting's range is the one the settings service holds it to.
SettingRule number(const char* key, SettingKind kind, QVariant missing, QVariant blank, bool zero_is_blank = true) {
  // The lookup result is dereferenced at once, so a key passed here must have an entry among the
  // number settings. A new number rule needs its bounds there first.
  const NumberSetting& bounds = *number_setting(QString::fromLatin1(key));
  SettingRule rule;
  rule.key = bounds.key;
  rule.kind = kind;
  rule.missing = std::move(missing);
  rule.blank = std::move(blank);
  rule.zero_is_blank = zero_is_blank;
  rule.minimum = bounds.lowest;
  rule.maximum = bounds.highest;
  return rule;
}

SettingRule whole(const char* key, int missing, QVariant blank, bool zero_is_blank = true) {
  return number(key, SettingKind::Whole, missing, std::move(blank), zero_is_blank);
}

SettingRule text(const char* key, const QString& missing = QString(), const QString& blank = QString(),
                 const QString& empty_saved = QString()) {
  SettingRule rule;
  rule.key = QString::fromLatin1(key);
  rule.kind = SettingKind::Text;
  rule.missing = missing;
  if (!blank.isEmpty()) rule.blank = blank;
  rule.empty_saved = empty_saved;
  return rule;
}

// The default doubles as `empty_saved`, so an emptied invoice_print_size is saved as "80mm".
// `blank` stays unset, which leaves a stored empty text to load_editor's search of the list.
SettingRule choice(const char* key, const QString& missing) {
  SettingRule rule = text(key, missing, QString(), missing);
  rule.kind = SettingKind::Choice;
  return rule;
}

QList<SettingRule> build_rules() {
  const QString drawer_command = QStringLiteral("27,112,0,25,250");
  const QString scale_prefix = QStringLiteral("21");
  const SettingRule tax_rate = number("default_tax_rate", SettingKind::Decimal, 0.0, 0.0);
  SettingRule branch_name = text("branch_name");
  // With a text key, an emptied box is saved as the translation itself. From then on the stored
  // wording stays the same when the interface language changes.
  branch_name.text_key = QStringLiteral("settings.main_branch");

  return {
      tax_rate,
      // Only a missing or empty value means "not set"; a stored 0 reads as the
      // program reads it (three places), past the box's 1 to 6.
      whole("currency_decimals", 2, 2, /*zero_is_blank=*/false),
      // The sale window knows the Arabic words only, whatever the interface language.
      choice("pos_default_payment_method", PAYMENT_CASH),
      flag("pos_auto_fill_paid", true),
      flag("pos_focus_barcode_after_sale", true),
      flag("pos_add_item_sound_enabled", true),
      flag("require_cashier_session", false),
      whole("pos_touch_buttons_count", 12, 12),
      flag("pos_show_barcode_column", true),
      flag("pos_show_price_column", true),
      flag("pos_show_discount_column", true),
      flag("pos_show_total_column", true),
      choice("invoice_print_size", QStringLiteral("80mm")),
      text("pos_default_printer"),
      flag("pos_auto_print_invoice", false),
      flag("pos_preview_before_print", true),
      flag("pos_cash_drawer_enabled", false),
      flag("pos_open_drawer_after_cash_sale", false),
      // An empty command would leave the drawer shut.
      text("pos_cash_drawer_command", drawer_command, QString(), drawer_command),
      flag("allow_negative_stock", false),
      flag("pos_barcode_scale_enabled", false),
      // An empty prefix would read every unknown 13-digit code as a scale label.
      text("pos_barcode_scale_prefix", scale_prefix, scale_prefix, scale_prefix),
      whole("pos_barcode_scale_weight_digits", 5, 5),
      whole("pos_barcode_scale_price_digits", 5, 5),
      flag("backup_enabled", true),
      flag("audit_logs_enabled", true),
      whole("data_retention_days", 0, 0),
      // A stored 0 switches the lock off; only a missing key means 30.
      whole("idle_lock_minutes", 30, 0),
      flag("cloud_sync_enabled", false),
      branch_name,
      text("api_base_url"),
      text("store_logo_base64"),
      flag("show_logo_in_print", true),
      // Keys of the POS settings dialog alone.
      flag("pos_price_inquiry_enabled", true),
      flag("pos_customer_display_enabled", false),
      text("pos_customer_display_port"),
      text("pos_customer_display_message"),
      flag("pos_price_inquiry_show_stock", false),
      flag("pos_linked_scale_enabled", false),
      text("pos_linked_scale_port"),
      whole("pos_linked_scale_baudrate", 9600, QVariant()),
  };
}

// The type decides before the value: a text is blank just when it is empty, so a stored "0" passes
// as a real entry, while the number 0 and a false flag are blank if zero_is_blank is set.
bool is_blank(const QVariant& value, bool zero_is_blank) {
  if (!value.isValid() || value.isNull()) return true;
  if (value.typeId() == QMetaType::QString) return value.toString().isEmpty();
  if (!zero_is_blank) return false;
  if (value.typeId() == QMetaType::Bool) return !value.toBool();
  if (is_numeric_variant(value)) return stored_number(value) == 0.0;
  return false;
}

// The stored value after the default and the blank rule.
QVariant present_value(const QVariantMap& settings, const SettingRule& rule) {
  // For idle_lock_minutes a missing key gives 30, which is not blank and stays, while an empty
  // text is replaced by 0. A rule without `blank`, such as pos_linked_scale_baudrate, hands the
  // blank value on to the caller.
  QVariant value = settings.contains(rule.key) ? settings.value(rule.key) : rule.missing;
  if (is_blank(value, rule.zero_is_blank) && rule.blank.isValid()) value = rule.blank;
  return value;
}

double number_of(const QVariantMap& settings, const SettingRule& rule) {
  const QVariant value = present_value(settings, rule);
  double number = 0.0;
  bool readable = true;
  if (value.typeId() == QMetaType::Bool) {
    number = value.toBool() ? 1.0 : 0.0;
  } else if (is_numeric_variant(value)) {
    number = stored_number(value);
    // A NaN would pass through std::clamp unchanged and reach the cast to int in setting_whole,
    // where the result is undefined.
    readable = std::isfinite(number);
  } else {
    const auto written = written_number(value.toString());
    readable = written.has_value();
    number = written.value_or(0.0);
  }
  if (!readable) {
    // Junk in the database must not keep the dialog from opening.
    const QVariant fallback = rule.blank.isValid() ? rule.blank : rule.missing;
    // `blank` goes before `missing`: an unreadable "abc" under idle_lock_minutes gives 0, not 30.
    number = stored_number(fallback);
  }
  // Past its bounds a stored value reads as the setting's default, as
  // everywhere the program reads it.
  if (const NumberSetting* bounds = number_setting(rule.key))
    number = stored_setting_or_default(*bounds, number);
  // Rules not made by number() have both bounds at 0, so asking for a text or flag key as a number
  // gives 0.
  return std::clamp(number, rule.minimum, rule.maximum);
}

}  // namespace

const QList<SettingRule>& SETTING_RULES() {
  static const QList<SettingRule> rules = build_rules();
  return rules;
}

const SettingRule& setting_rule(const QString& key) {
  // insert() replaces an earlier entry, so a key listed twice would resolve to its later rule. The
  // positions stay valid because the table is not changed once built.
  static const QHash<QString, qsizetype> index = [] {
    QHash<QString, qsizetype> map;
    for (qsizetype i = 0; i < SETTING_RULES().size(); ++i) map.insert(SETTING_RULES().at(i).key, i);
    return map;
  }();
  const auto it = index.constFind(key);
  if (it == index.constEnd()) throw std::out_of_range("no setting rule for " + key.toStdString());
  return SETTING_RULES().at(*it);
}

bool setting_flag(const QVariantMap& settings, const QString& key) {
  const SettingRule& rule = setting_rule(key);
  return is_truthy(settings.contains(key) ? settings.value(key) : rule.missing);
}

int setting_whole(const QVariantMap& settings, const QString& key) {
  // Cuts toward zero after the range check, so 2.9 becomes 2 and not 3.
  return static_cast<int>(std::trunc(number_of(settings, setting_rule(key))));
}

double setting_decimal(const QVariantMap& settings, const QString& key) {
  return number_of(settings, setting_rule(key));
}

QString setting_text(const QVariantMap& settings, const QString& key, const Translator& translator) {
  const SettingRule& rule = setting_rule(key);
  // Tested first because the rule's own `missing` is empty for such a key. A stored empty text
  // does not come this way and shows as an empty box.
  if (!settings.contains(key) && !rule.text_key.isEmpty()) return translator.text(rule.text_key);
  const QVariant value = present_value(settings, rule);
  if (is_blank(value, true)) return QString();
  if (value.typeId() == QMetaType::Double) return format_g(stored_number(value), 15);
  return value.toString();
}

QString saved_text(const QString& key, const QString& entry, const Translator& translator) {
  const SettingRule& rule = setting_rule(key);
  const QString trimmed = entry.trimmed();
  // Spaces alone count as empty: "  " as the drawer command is saved as 27,112,0,25,250, while
  // under api_base_url, which has no fallback, it is saved as an empty text.
  if (!trimmed.isEmpty()) return trimmed;
  return rule.text_key.isEmpty() ? rule.empty_saved : translator.text(rule.text_key);
}

namespace {
// Judges the whole list by its first entry, so a list must give data to all its entries or to
// none.
bool carries_data(const QComboBox* combo) { return combo->count() > 0 && combo->itemData(0).isValid(); }
}  // namespace

void load_editor(QWidget* editor, const QString& key, const QVariantMap& settings, const Translator& translator) {
  if (auto* box = qobject_cast<QCheckBox*>(editor)) {
    box->setChecked(setting_flag(settings, key));
  } else if (auto* figure = qobject_cast<FigureSpinBox*>(editor)) {
    // The box's decimals, not the rule's kind, choose between whole and decimal, and editor_value
    // decides the same way. A box for a whole setting has to be set to 0 decimals before it is
    // loaded.
    if (figure->decimals() == 0)
      figure->setValue(setting_whole(settings, key));
    else
      figure->setValue(setting_decimal(settings, key));
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(setting_text(settings, key, translator));
  } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
    if (combo->count() == 0) return;
    const QString value = setting_text(settings, key, translator);
    // Exact and case-sensitive: "a4" is not "A4".
    const int index = carries_data(combo) ? combo->findData(value)
                                          : combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Saving afterwards writes this first entry over the stored value that was not found.
    combo->setCurrentIndex(index >= 0 ? index : 0);
  }
}

QVariant editor_value(const QWidget* editor, const QString& key, const Translator& translator) {
  if (auto* box = qobject_cast<const QCheckBox*>(editor)) return box->isChecked();
  if (auto* figure = qobject_cast<const FigureSpinBox*>(editor))
    return figure->decimals() == 0 ? QVariant(figure->whole()) : QVariant(figure->value());
  if (auto* line = qobject_cast<const QLineEdit*>(editor)) return saved_text(key, line->text(), translator);
  if (auto* combo = qobject_cast<const QComboBox*>(editor)) {
    // Uses the same test as load_editor, so that a saved entry is found again at the next load. An
    // empty list yields an empty text, for which saved_text supplies the rule's fallback.
    const QString entry = carries_data(combo) ? combo->currentData().toString() : combo->currentText();
    return saved_text(key, entry, translator);
  }
  return QVariant();
}

const QList<QPair<QString, QString>>& PAYMENT_METHOD_CHOICES() {
  static const QList<QPair<QString, QString>> choices = {
      {QStringLiteral("payment.cash"), PAYMENT_CASH},
      {QStringLiteral("payment.card"), PAYMENT_CARD},
      {QStringLiteral("payment.credit"), PAYMENT_CREDIT},
      {QStringLiteral("payment.mixed"), PAYMENT_MIXED},
  };
  return choices;
}

}  // namespace tarnu
