/*
 * Builds the starting rows of a database and computes the password hashes. Hashing and checking
 * share one path: the salt's hex text is decoded to bytes, PBKDF2 runs over them and the password,
 * and the result is handled as hex text. Problems with the salt, the random source or the
 * derivation surface as TarnuException, which the password check turns into a plain mismatch.
 * Seeding walks the constant lists below and inserts with fixed ids or keys, so running it again
 * adds only what is absent.
 */
#include "accounting_pos/database/seed.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>

#include "accounting_pos/core/errors.h"

namespace tarnu {

namespace {

DefaultSetting setting(const char* key, const char* value, const char* type, const char* description) {
  return {QString::fromUtf8(key), QString::fromUtf8(value), QString::fromUtf8(type), QString::fromUtf8(description)};
}

// Compares UTF-16 code units with the ASCII ranges, so digits of other scripts, such as
// Arabic-Indic ones, are refused.
bool is_hex_digit(QChar ch) {
  const char16_t c = ch.unicode();
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// QByteArray::fromHex skips characters that are not hex instead of failing, so a damaged salt
// would quietly become different bytes. Both checks therefore come first: "abc" fails on its odd
// length, "0g" fails at position 1 (counted from 0), and "0aff" gives the two bytes 10 and 255.
QByteArray decode_hex(const QString& text) {
  if (text.size() % 2 != 0) throw TarnuException(QStringLiteral("Invalid salt: odd number of hexadecimal digits"));
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!is_hex_digit(text[i])) {
      throw TarnuException(QStringLiteral("Invalid salt: non-hexadecimal digit at position %1").arg(i));
    }
  }
  return QByteArray::fromHex(text.toLatin1());
}

// The lengths are passed explicitly, so a zero byte in the password or salt does not cut it short.
// The output size, the digest and the iteration count all shape the result: changing one makes
// every hash stored earlier stop matching.
QByteArray derive(const QString& password, const QByteArray& salt) {
  const QByteArray secret = password.toUtf8();
  QByteArray out(32, '\0');
  const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()),
                                   static_cast<int>(salt.size()), PASSWORD_HASH_ITERATIONS, EVP_sha256(),
                                   static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
  if (ok != 1) throw TarnuException(QStringLiteral("PBKDF2 failed"));
  return out;
}

}  // namespace

// Values are kept as text whatever their type; value_type says how to read them. A changed default
// here reaches only databases that lack the key, since seeding leaves existing rows alone.
const QList<DefaultSetting> DEFAULT_SETTINGS = {
    setting("allow_negative_stock", "0", "bool", "السماح بالبيع عند عدم توفر مخزون"),
    setting("require_cashier_session", "1", "bool", "اشتراط وردية مفتوحة قبل البيع"),
    setting("default_tax_rate", "15", "number", "نسبة الضريبة الافتراضية"),
    setting("currency_decimals", "2", "number", "عدد الخانات العشرية للعملة"),
    setting("invoice_print_size", "80mm", "text", "مقاس طباعة فاتورة البيع"),
    setting("backup_enabled", "1", "bool", "تفعيل النسخ الاحتياطي المحلي"),
    setting("app_language", "ar", "text", "لغة واجهة النظام"),
    setting("pos_default_payment_method", "نقد", "text", "طريقة الدفع الافتراضية في شاشة البيع"),
    setting("pos_auto_fill_paid", "1", "bool", "تعبئة المدفوع تلقائياً بقيمة الفاتورة"),
    setting("pos_focus_barcode_after_sale", "1", "bool", "إرجاع التركيز للباركود بعد كل عملية"),
    setting("pos_show_barcode_column", "1", "bool", "إظهار عمود الباركود في فاتورة البيع"),
    setting("pos_show_price_column", "1", "bool", "إظهار عمود السعر في فاتورة البيع"),
    setting("pos_show_discount_column", "1", "bool", "إظهار عمود الخصم في فاتورة البيع"),
    setting("pos_show_total_column", "1", "bool", "إظهار عمود الإجمالي في فاتورة البيع"),
    setting("pos_touch_buttons_count", "12", "number", "عدد أزرار اللمس المعروضة في شاشة البيع"),
    setting("pos_customer_display_enabled", "0", "bool", "تفعيل شاشة العميل"),
    setting("pos_customer_display_port", "", "text", "منفذ شاشة العميل"),
    setting("pos_customer_display_message", "شكراً لزيارتكم", "text", "رسالة شاشة العميل"),
    setting("pos_price_inquiry_enabled", "1", "bool", "تفعيل استعلام السعر من شاشة البيع"),
    setting("pos_barcode_scale_enabled", "0", "bool", "تفعيل قراءة باركود الميزان"),
    setting("pos_barcode_scale_prefix", "21", "text", "بادئة باركود الميزان"),
    setting("pos_barcode_scale_weight_digits", "5", "number", "عدد خانات الوزن في باركود الميزان"),
    setting("pos_barcode_scale_price_digits", "5", "number", "عدد خانات السعر في باركود الميزان"),
    setting("pos_linked_scale_enabled", "0", "bool", "تفعيل الميزان المتصل"),
    setting("pos_linked_scale_port", "", "text", "منفذ الميزان المتصل"),
    setting("pos_linked_scale_baudrate", "9600", "number", "سرعة منفذ الميزان المتصل"),
    setting("pos_cash_drawer_enabled", "0", "bool", "تفعيل درج الكاشير"),
    setting("pos_open_drawer_after_cash_sale", "0", "bool", "فتح درج الكاشير بعد البيع النقدي"),
    setting("pos_cash_drawer_command", "27,112,0,25,250", "text", "أمر فتح درج الكاشير"),
    setting("pos_auto_print_invoice", "0", "bool", "طباعة فاتورة البيع تلقائياً"),
    setting("pos_preview_before_print", "1", "bool", "عرض معاينة قبل الطباعة"),
    setting("pos_default_printer", "", "text", "الطابعة الافتراضية لفاتورة البيع"),
    setting("idle_lock_minutes", "30", "number", "قفل الشاشة تلقائياً بعد دقائق من الخمول (0 = تعطيل)"),
};

// Position decides the id: index 2 is seeded as id 3. Add new units at the end, because inserting
// or reordering would give later units ids that existing databases already use for others.
const QStringList DEFAULT_UNITS = {
    QStringLiteral("حبة"), QStringLiteral("كرتون"), QStringLiteral("علبة"), QStringLiteral("كجم"),
    QStringLiteral("جرام"), QStringLiteral("متر"), QStringLiteral("لتر"), QStringLiteral("طقم"),
    QStringLiteral("درزن"), QStringLiteral("كيس")};

PasswordHash hash_password(const QString& password, const QString& salt) {
  QString salt_text = salt;
  if (salt_text.isEmpty()) {
    QByteArray random(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(random.size())) != 1) {
      throw TarnuException(QStringLiteral("The random source failed"));
    }
    // The fresh salt goes through hex text and back like a stored one, so the hash covers the 16
    // decoded bytes, not the 32 characters.
    salt_text = QString::fromLatin1(random.toHex());
  }
  const QByteArray derived = derive(password, decode_hex(salt_text));
  return {QString::fromLatin1(derived.toHex()), salt_text};
}

bool verify_password(const QString& password, const QString& password_hash, const QString& salt) {
  QByteArray computed;
  try {
    computed = derive(password, decode_hex(salt)).toHex();
  } catch (const TarnuException&) {
    // Also reached when the derivation itself fails, so callers see false rather than an
    // exception.
    return false;
  }
  const QByteArray stored = password_hash.toLatin1();
  // CRYPTO_memcmp reads the same number of bytes from both sides, so a stored hash of any length
  // but 64 must be turned away first. The comparison is of lower-case hex text.
  if (stored.size() != computed.size()) return false;
  return CRYPTO_memcmp(stored.constData(), computed.constData(), static_cast<size_t>(computed.size())) == 0;
}

// On a local connection outside a transaction, the first INSERT opens one, which stays open until
// the caller commits or rolls back.
void seed_default_data(Connection& connection) {
  // OR IGNORE skips the row when id 1 is taken, so a role edited later keeps its name and
  // permissions.
  connection.execute(QStringLiteral("INSERT OR IGNORE INTO roles (id, name, permissions) VALUES (1, 'مدير النظام', ?)"),
                     {permissions_to_json(DEFAULT_PERMISSIONS)});
  connection.execute(QStringLiteral("INSERT OR IGNORE INTO roles (id, name, permissions) VALUES (2, 'موظف فرع', ?)"),
                     {BRANCH_EMPLOYEE_PERMISSIONS});
  connection.execute(QStringLiteral("INSERT OR IGNORE INTO warehouses (id, name) VALUES (?, ?)"),
                     {1, QStringLiteral("المستودع الرئيسي")});
  for (const DefaultSetting& row : DEFAULT_SETTINGS) {
    // Empty values are stored as empty text, never as null.
    const QString value = row.value.isNull() ? QStringLiteral("") : row.value;
    connection.execute(
        QStringLiteral("INSERT OR IGNORE INTO system_settings (key, value, value_type, description) VALUES (?, ?, ?, ?)"),
        {row.key, value, row.value_type, row.description});
  }
  // The loop index starts at 0 and ids at 1, hence i + 1; the same text serves as name and symbol.
  for (int i = 0; i < DEFAULT_UNITS.size(); ++i) {
    connection.execute(QStringLiteral("INSERT OR IGNORE INTO units (id, name, symbol) VALUES (?, ?, ?)"),
                       {i + 1, DEFAULT_UNITS[i], DEFAULT_UNITS[i]});
  }
  connection.execute(QStringLiteral(
      "INSERT OR IGNORE INTO customers (id, code, name, phone, address, opening_balance, credit_limit, notes) "
      "VALUES (1, 'CASH', 'عميل نقدي', '', '', 0, 0, 'عميل افتراضي للمبيعات النقدية')"));
}

}  // namespace tarnu
