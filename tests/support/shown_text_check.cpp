#include "support/shown_text_check.h"

#include <sqlite3.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTreeView>
#include <algorithm>

#include "accounting_pos/config.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/permissions.h"
#include "support/test_support.h"

namespace tarnu {
// The field encryption of the data layer, where the test program has it: a
// customer's name is stored as a token and read back as the shop typed it.
[[gnu::weak]] QString decrypt_value(const QString& token);
}  // namespace tarnu

namespace tarnu::testing {
namespace {

// A stored value as the program reads it: an encrypted field's plain text.
QString readable(const QString& value) {
  if (!decrypt_value || !value.startsWith(QLatin1String("gAAAAA"))) return value;
  try {
    return decrypt_value(value);
  } catch (...) {
    return value;
  }
}

bool has_arabic_letter(const QString& text) {
  for (const QChar c : text)
    if (c.script() == QChar::Script_Arabic && c.isLetter()) return true;
  return false;
}

// Texts fixed in Arabic in both languages, each with why.
struct Fixed {
  QString name;  // the text; for screens and papers, the class or the paper's name
  const char* reason;
};
const QList<Fixed>& fixed_arabic_texts() {
  static const QList<Fixed> texts = {
      {QStringLiteral("العربية"), "the language choice names Arabic in Arabic"},
      {QStringLiteral("اللغة / Language:"), "the sign-in's language caption reads in both languages at once"},
      {QStringLiteral("Language / اللغة:"), "the sign-in's language caption reads in both languages at once"},
      {QStringLiteral("التحويلات"), "the main menu's transfers entry is one Arabic text in both languages"},
      {QStringLiteral("سجل حركات النظام"), "the main menu's activity-log entry is one Arabic text in both languages"},
      {QStringLiteral("طباعة آخر فاتورة (Ctrl+P)"), "the sale window's last shortcut is one text in both languages"},
      {QStringLiteral("تعديل البيانات"), "the party pages' edit button is fixed Arabic"},
      {QStringLiteral("تحديث الجدول"), "the party pages' refresh button is fixed Arabic"},
      {QStringLiteral("كشف الحساب"), "the suppliers page's statement button is fixed Arabic"},
      {QStringLiteral("قائمة الموردين بالشركة"), "the suppliers page's title is fixed Arabic"},
      {QStringLiteral("جرد وإدارة المستودع"), "the stock window's title is fixed Arabic"},
      {QStringLiteral("استرجاع كامل الفاتورة"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("طباعة مرتجع الشراء"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("فاتورة الشراء:"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("بحث سريع:"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("ابحث برقم الفاتورة أو المورد..."), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("إجمالي المرتجع:"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("إرجاع كامل"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("إضافة مصروف"), "the expenses page's add button is fixed Arabic"},
      {QStringLiteral("معاينة/طباعة المحدد"), "the expenses page's print buttons are fixed Arabic"},
      {QStringLiteral("طباعة الكل"), "the expenses page's print buttons are fixed Arabic"},
      {QStringLiteral("إضافة سند قبض"), "the voucher pages' add buttons are fixed Arabic"},
      {QStringLiteral("إضافة سند صرف"), "the voucher pages' add buttons are fixed Arabic"},
      {QStringLiteral("تعديل القيد"), "the journals page's buttons are fixed Arabic"},
      {QStringLiteral("عرض التفاصيل"), "the journals page's buttons are fixed Arabic"},
      {QStringLiteral("حذف القيد"), "the journals page's buttons are fixed Arabic"},
      {QStringLiteral("البنود"), "the journals page's items column is fixed Arabic"},
      {QStringLiteral("إغلاق"), "the journal entry's close button in view mode is fixed Arabic"},
      {QStringLiteral("تعديل القيد اليومي"), "the journal entry's edit title is fixed Arabic"},
      {QStringLiteral("تفاصيل القيد اليومي"), "the journal entry's view title is fixed Arabic"},
      {QStringLiteral("إضافة مورد جديد"), "the supplier form's new-supplier heading is fixed Arabic"},
      {QStringLiteral("حفظ البيانات"), "the supplier form's save button is fixed Arabic"},
      {QStringLiteral("فحص سلامة البيانات"), "the backup page's integrity button is fixed Arabic"},
      {QStringLiteral("🔓 تشفير النسخ: معطّل"), "the backup page's encryption state is fixed Arabic"},
      {QStringLiteral("🔒 تشفير النسخ: مفعّل"), "the backup page's encryption state is fixed Arabic"},
      {QStringLiteral("تصدير (HTML)"), "the audit page's buttons are fixed Arabic"},
      {QStringLiteral("التحقق من السلامة"), "the audit page's buttons are fixed Arabic"},
      {QStringLiteral("أرشفة (أقدم من سنة)"), "the audit page's buttons are fixed Arabic"},
      {QStringLiteral("الفوترة الإلكترونية"), "the settings' e-invoicing tab is fixed Arabic"},
      {QStringLiteral("الفوترة الإلكترونية…"), "the settings' e-invoicing tab is fixed Arabic"},
      {QStringLiteral("الجهة الضريبية: لا يوجد (فواتير عادية)"), "the settings' e-invoicing tab is fixed Arabic"},
      {QStringLiteral("الجهة الضريبية: السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)"),
       "the settings' e-invoicing tab is fixed Arabic"},
      {QStringLiteral("تسجيل هذا الفرع في السحابة"), "the settings' branch captions are fixed Arabic"},
      {QStringLiteral("منتج تجميعي"), "the item card's flags are fixed Arabic"},
      {QStringLiteral("يتم تجميعه عند البيع"), "the item card's flags are fixed Arabic"},
      {QStringLiteral("إيقاف التعامل لهذا المنتج"), "the item card's flags are fixed Arabic"},
      {QStringLiteral("المنتج له تاريخ صلاحية"), "the item card's flags are fixed Arabic"},
      {QStringLiteral("بدون"), "the item card's empty category choice is fixed Arabic"},
      {QStringLiteral("جاري المزامنة..."), "the dashboard's busy buttons are fixed Arabic"},
      {QStringLiteral("جاري الاستعادة..."), "the dashboard's busy buttons are fixed Arabic"},
      {QStringLiteral("تصنيف جديد..."), "the expense form's new-category field is fixed Arabic"},
      {QStringLiteral("مرتجع كامل"), "the purchase returns page's captions are fixed Arabic"},
      {QStringLiteral("جميع المستخدمين"), "the log pages' user filter is fixed Arabic"},
      // The activity log page's title and its table's headers.
      {QStringLiteral("سجل الحركات (النشاطات اليومية)"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("المعرف"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("التاريخ"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("المستخدم"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("الإجراء"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("النوع"), "the activity log page's captions are fixed Arabic"},
      {QStringLiteral("الوصف"), "the activity log page's captions are fixed Arabic"},
      // The local-network service's tray: its menu entries and its balloon's title.
      {QStringLiteral("إضافة جهاز جديد…"), "the local-network service's tray menu is fixed Arabic"},
      {QStringLiteral("الأجهزة المقترنة…"), "the local-network service's tray menu is fixed Arabic"},
      {QStringLiteral("التشغيل تلقائياً مع ويندوز"), "the local-network service's tray menu is fixed Arabic"},
      {QStringLiteral("السماح عبر جدار الحماية…"), "the local-network service's tray menu is fixed Arabic"},
      {QStringLiteral("إيقاف الخدمة"), "the local-network service's tray menu is fixed Arabic"},
      {QStringLiteral("Tarnu — الجهاز الرئيسي"), "the local-network service's tray menu is fixed Arabic"},
      // The first-run wizard's title, heading, captions and button.
      {QStringLiteral("الإعداد الأولي للنظام"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("أهلاً بك في نظام Tarnu"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("اسم المتجر / المنشأة:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("الدولة:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("الرقم الضريبي:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("اسم مدير النظام:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("اسم المستخدم:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("كلمة المرور:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("تأكيد كلمة المرور:"), "the first-run wizard's captions are fixed Arabic"},
      {QStringLiteral("حفظ والبدء"), "the first-run wizard's button is fixed Arabic"},
      {QStringLiteral("الكميات"), "the item card's tabs are fixed Arabic"},
      {QStringLiteral("أسعار الوحدات"), "the item card's tabs are fixed Arabic"},
      {QStringLiteral("الباركودات"), "the item card's tabs are fixed Arabic"},
      {QStringLiteral("صورة الصنف"), "the item card's tabs are fixed Arabic"},
      {QStringLiteral("الأصناف البديلة"), "the item card's tabs are fixed Arabic"},
      // The item card's sale group, its stock table's headers and its list button.
      {QStringLiteral("سعر البيع العام :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("سعر بيع رقم 2 :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("سعر بيع رقم 3 :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("أقل سعر بيع :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("تاريخ الانتهاء :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("حد إعادة الطلب :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("مجموع الكمية في المستودعات :"), "the item card's sale group is fixed Arabic"},
      {QStringLiteral("المستودع"), "the item card's stock headers are fixed Arabic"},
      {QStringLiteral("الرصيد الافتتاحي"), "the item card's stock headers are fixed Arabic"},
      {QStringLiteral("الرصيد الحالي"), "the item card's stock headers are fixed Arabic"},
      {QStringLiteral("عرض المواد"), "the item card's list button is fixed Arabic"},
      {QStringLiteral("كشف الحساب للمورد: "), "the supplier statement's heading is fixed Arabic"},
      {QStringLiteral("تصدير الى ملف"), "the stock window's export caption is fixed Arabic"},
      // Followed by a number or a name.
      {QStringLiteral("الجهة الضريبية: "), "the settings' e-invoicing state is fixed Arabic"},
      {QStringLiteral("كشف حساب المورد \u2014 "), "the supplier statement's title is fixed Arabic"},
      // The e-invoicing tab's and its authority panel's captions, buttons and choices.
      {QStringLiteral("الجهة الضريبية"), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("تفعيل"), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("إلغاء التفعيل"), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)"), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("عُمان — جهاز الضرائب — فوترة (Fawtara) — قريباً"), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("مفعّلة: السعودية — هيئة الزكاة والضريبة والجمارك (ZATCA)"),
       "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("مفعّلة: "), "the e-invoicing tab's captions are fixed Arabic"},
      {QStringLiteral("الربط المباشر مع منصة فاتورة — ZATCA (المرحلة الثانية)"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("تفعيل الربط المباشر (إرسال الفواتير للهيئة تلقائياً)"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("بيئة التشغيل"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("الرقم الضريبي (من إعدادات المتجر)"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("اسم المنشأة (من إعدادات المتجر)"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("اسم الفرع / الوحدة"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("السجل التجاري CRN"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("النشاط التجاري"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("أنواع الفواتير المدعومة"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("العنوان الوطني"), "the authority panel's captions are fixed Arabic"},
      {QStringLiteral("تجريبية (Sandbox)"), "the authority panel's environments are fixed Arabic"},
      {QStringLiteral("محاكاة (Simulation)"), "the authority panel's environments are fixed Arabic"},
      {QStringLiteral("إنتاج (Production)"), "the authority panel's environments are fixed Arabic"},
      {QStringLiteral("مبسطة فقط (نقاط بيع B2C) — ربط أسرع"), "the authority panel's invoice kinds are fixed Arabic"},
      {QStringLiteral("مبسطة + قياسية (B2C + B2B)"), "the authority panel's invoice kinds are fixed Arabic"},
      {QStringLiteral("بدء الربط"), "the authority panel's buttons are fixed Arabic"},
      {QStringLiteral("جارٍ الربط..."), "the authority panel's buttons are fixed Arabic"},
      {QStringLiteral("اختبار الاتصال"), "the authority panel's buttons are fixed Arabic"},
      {QStringLiteral("إعادة إرسال المعلقة"), "the authority panel's buttons are fixed Arabic"},
      {QStringLiteral("وضع المطور — فحص ذاتي شامل"), "the authority panel's buttons are fixed Arabic"},
      {QStringLiteral("جارٍ الفحص..."), "the authority panel's buttons are fixed Arabic"},
      // The updates page's title, version caption and buttons.
      {QStringLiteral("تحديثات النظام"), "the updates page's captions are fixed Arabic"},
      {QStringLiteral("النسخة الحالية: "), "the updates page's captions are fixed Arabic"},
      {QStringLiteral("فحص التحديثات"), "the updates page's buttons are fixed Arabic"},
      {QStringLiteral("تنزيل وتثبيت"), "the updates page's buttons are fixed Arabic"},
      // The warehouses dialog's title, captions, copy choices and buttons.
      {QStringLiteral("إدارة المستودعات"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("بيانات المستودع"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("اسم المستودع:"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("خيارات إنشاء مستودع جديد (نسخ البيانات)"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("مستودع جديد فارغ"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("نسخ المنتجات بأرصدة صفرية"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("نسخ المنتجات مع الأرصدة الحالية"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("نسخ المنتجات المتوفرة فقط بأرصدة صفرية"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("نسخ المنتجات المتوفرة فقط مع الأرصدة الحالية"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("طريقة النسخ:"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("المستودع المصدر:"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("تصنيف محدد:"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("إنشاء مستودع جديد"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("اسم المستودع"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("إلغاء التحديد"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("حذف المستودع المحدد"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("إغلاق النافذة"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("بدون مصدر"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("كل التصنيفات"), "the warehouses dialog's captions are fixed Arabic"},
      {QStringLiteral("تحديث اسم المستودع"), "the warehouses dialog's captions are fixed Arabic"},
      // The forced password change's title, captions and buttons.
      {QStringLiteral("تغيير كلمة المرور"), "the forced password change's captions are fixed Arabic"},
      {QStringLiteral("كلمة المرور الجديدة"), "the forced password change's captions are fixed Arabic"},
      {QStringLiteral("تأكيد كلمة المرور"), "the forced password change's captions are fixed Arabic"},
      // The local-network dialogs' titles, headings, buttons and the paired devices' table.
      {QStringLiteral("الشبكة المحلية — تشغيل أكثر من جهاز"), "the local-network dialogs' captions are fixed Arabic"},
      {QStringLiteral("هذا الجهاز هو مكان حفظ البيانات"), "the local-network dialogs' captions are fixed Arabic"},
      {QStringLiteral("هذا الجهاز يعمل على بيانات جهاز آخر"), "the local-network dialogs' captions are fixed Arabic"},
      {QStringLiteral("جعل هذا الجهاز رئيسياً"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("ربط بجهاز رئيسي"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("إضافة جهاز جديد"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("الأجهزة المقترنة"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("السماح عبر جدار الحماية (مرة واحدة)"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("إيقاف وضع الجهاز الرئيسي"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("بحث عن الجهاز الرئيسي"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("جارٍ البحث…"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("ربط بالجهاز المحدد"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("إلغاء الربط والعودة لجهاز مستقل"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("رجوع"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("رمز جديد"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("إلغاء الربط"), "the local-network dialogs' buttons are fixed Arabic"},
      {QStringLiteral("الجهاز"), "the paired devices' table is fixed Arabic"},
      {QStringLiteral("الحالة"), "the paired devices' table is fixed Arabic"},
      {QStringLiteral("آخر اتصال"), "the paired devices' table is fixed Arabic"},
      {QStringLiteral("متصل الآن"), "the paired devices' table is fixed Arabic"},
      {QStringLiteral("غير متصل"), "the paired devices' table is fixed Arabic"},
  };
  return texts;
}
// Papers that do not follow the interface language.
const QList<Fixed>& fixed_arabic_papers() {
  static const QList<Fixed> papers = {
      {QStringLiteral("sales invoice"), "the roll receipt has fixed Arabic labels, the page Arabic and English together"},
  };
  return papers;
}

// The permission catalogue's group names and labels are fixed Arabic in both languages.
bool is_permission_label(const QString& text) {
  for (const PermissionGroup& group : PERMISSION_GROUPS) {
    if (group.label == text) return true;
    for (const PermissionEntry& entry : group.entries)
      if (entry.label == text) return true;
  }
  return false;
}

bool is_fixed_text(const QString& text) {
  if (is_permission_label(text)) return true;
  static const QRegularExpression filled_in(QStringLiteral("^[^\\p{Arabic}]+$"));
  for (const Fixed& fixed : fixed_arabic_texts()) {
    // Only labels stay Arabic in English: a sentence on the list is still a fault.
    if (reads_as_sentence(fixed.name)) continue;
    if (fixed.name == text) return true;
    // A caption that ends in a blank stands before a value (a count, a name) of no Arabic letter.
    if (fixed.name.endsWith(u' ') && text.startsWith(fixed.name) &&
        filled_in.match(text.mid(fixed.name.size())).hasMatch())
      return true;
  }
  return false;
}

}  // namespace

bool reads_as_sentence(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.contains(u'\n')) return true;
  qsizetype words = 0;
  for (const QString& word : trimmed.split(u' ', Qt::SkipEmptyParts))
    if (std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); })) ++words;
  // A full stop, a question or an exclamation ends a sentence; an ellipsis a hint.
  static const QRegularExpression ended(QStringLiteral("(?<!\\.)[.?!\u061F]$|[.?!\u061F] \\S"));
  if (ended.match(trimmed).hasMatch()) return true;
  // A clause after a comma, a prompt ending in a colon, or simply many words.
  if (words > 5 && (trimmed.contains(u'\u060C') || trimmed.contains(u'\u061B') || trimmed.contains(u';'))) return true;
  if (words > 4 && trimmed.endsWith(u':')) return true;
  return words > 9;
}

QStringList fixed_texts_read_as_sentences() {
  QStringList sentences;
  for (const Fixed& fixed : fixed_arabic_texts())
    if (reads_as_sentence(fixed.name)) sentences << fixed.name;
  return sentences;
}

bool is_fixed_arabic_text(const QString& text) { return is_fixed_text(text); }

namespace {

// A part laid out right to left: an Arabic window, or a page that keeps
// Arabic whatever the language. No screen is fixed Arabic whole.
bool in_fixed_screen(const QWidget* widget) { return widget->layoutDirection() == Qt::RightToLeft; }

// An Arabic text the program itself writes (and stores): the Arabic text of
// a key, whole or as one of its patterns with the values filled in. Such a
// stored text has a lookup that reads it in English; it is not the shop's.
bool is_program_text(const QString& value) {
  static QMutex mutex;
  static QHash<QString, bool> known;
  const QMutexLocker locker(&mutex);
  if (const auto it = known.constFind(value); it != known.constEnd()) return *it;
  static const QStringList areas = [] {
    QSet<QString> found;
    for (const QString& key : TRANSLATIONS().keys()) found.insert(key.left(key.indexOf(u'.') + 1));
    return QStringList(found.begin(), found.end());
  }();
  bool program = false;
  for (const QString& area : areas) {
    if (!TRANSLATIONS().key_for_arabic(area, value).isEmpty()) {
      program = true;
      break;
    }
  }
  if (!program) {
    for (const TranslationTable::ArabicPattern& pattern : TRANSLATIONS().arabic_patterns()) {
      if (pattern.literal_length < 4 || !pattern.pattern.match(value).hasMatch()) continue;
      // A pattern whose literal words are all Latin says nothing of an Arabic name.
      const TranslationEntry* entry = TRANSLATIONS().find(pattern.key);
      const TranslationValue* arabic = entry ? entry->value(QStringLiteral("ar")) : nullptr;
      const QString* source = arabic ? std::get_if<QString>(arabic) : nullptr;
      static const QRegularExpression placeholder(QStringLiteral("\\{[a-z_0-9]+\\}"));
      if (!source || !has_arabic_letter(QString(*source).remove(placeholder))) continue;
      program = true;
      break;
    }
  }
  known.insert(value, program);
  return program;
}

// The shop's own Arabic texts in the test's database: every stored text
// with an Arabic letter that is not one the program wrote, longest first.
QStringList read_stored_texts() {
  const QString path = DB_PATH();
  if (path.isEmpty() || !QFile::exists(path)) return {};
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {};
  }
  sqlite3_busy_timeout(db, 2000);
  QStringList tables;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &statement, nullptr) ==
      SQLITE_OK)
    while (sqlite3_step(statement) == SQLITE_ROW)
      tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  QSet<QString> texts;
  for (const QString& table : tables) {
    const QByteArray sql = "SELECT * FROM \"" + QString(table).replace(u'"', QStringLiteral("\"\"")).toUtf8() +
                           "\" LIMIT 20000";
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      continue;
    }
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW)
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(statement, c) != SQLITE_TEXT) continue;
        const QString value = readable(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                                         sqlite3_column_bytes(statement, c)))
                                  .trimmed();
        if (!value.isEmpty() && value.size() < 2000 && has_arabic_letter(value)) texts.insert(value);
      }
    sqlite3_finalize(statement);
  }
  // A product's Arabic name is not what an English screen lists it by when
  // the shop stored an English name beside it.
  QSet<QString> named_in_english;
  statement = nullptr;
  if (tables.contains(QStringLiteral("products")) &&
      sqlite3_prepare_v2(db, "SELECT name_ar FROM products WHERE TRIM(COALESCE(name_en, '')) <> ''", -1, &statement,
                         nullptr) == SQLITE_OK)
    while (sqlite3_step(statement) == SQLITE_ROW)
      if (const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
        named_in_english.insert(QString::fromUtf8(name).trimmed());
  sqlite3_finalize(statement);
  sqlite3_close(db);
  QStringList shop;
  for (const QString& text : texts)
    if (!is_program_text(text) && !named_in_english.contains(text)) shop << text;
  std::sort(shop.begin(), shop.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
  return shop;
}

// What the running test has reported and read so far.
struct TestState {
  quint64 english_before = 0;  // English translators made before it began
  QSet<QString> reported;
  QStringList stored;
  bool stored_read = false;
  QList<QPointer<QWidget>> pending;  // windows to read once the event that changes them is done
  bool sweeping = false;
};
QMutex& state_mutex() {
  static QMutex mutex;
  return mutex;
}
TestState& state() {
  static TestState s;
  return s;
}

// `text` with every stored shop text taken out.
QString without_stored(QString text, const QStringList& stored) {
  for (const QString& value : stored) {
    if (!has_arabic_letter(text)) break;
    if (value.size() <= text.size() && text.contains(value)) text.remove(value);
  }
  return text;
}

QString describe(const QWidget& widget) {
  QString name = QString::fromLatin1(widget.metaObject()->className());
  if (!widget.objectName().isEmpty()) name += u'#' + widget.objectName();
  return name;
}

QString where_in(QWidget& root, const QWidget& widget) {
  QString where = describe(root);
  if (!root.windowTitle().isEmpty()) where += QStringLiteral(" \"") + root.windowTitle() + u'"';
  if (&widget != &root) where += QStringLiteral(" > ") + describe(widget);
  return where;
}

void add_lines(QList<ShownText>& found, const QString& where, const QString& text, const QWidget* widget = nullptr) {
  if (text.isEmpty()) return;
  const QString plain = Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
  for (const QString& line : plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) found.append({where, trimmed, widget});
  }
}

constexpr int kRowsRead = 200;

// Columns of an editor that lists the stored records it edits by their
// stored Arabic name (the English name has a column of its own).
bool edits_stored_name(const QString& header) {
  static const QStringList keys = {QStringLiteral("unit.name"), QStringLiteral("unit.symbol")};
  static const QSet<QString> headers = [] {
    const Translator english(QStringLiteral("en"));
    QSet<QString> texts;
    for (const QString& key : keys) texts.insert(english.text(key));
    return texts;
  }();
  return headers.contains(header);
}

void add_view(QList<ShownText>& found, const QString& where, QAbstractItemView& view) {
  QAbstractItemModel* model = view.model();
  if (!model) return;
  auto* table = qobject_cast<QTableView*>(&view);
  auto* tree = qobject_cast<QTreeView*>(&view);
  auto* list = qobject_cast<QListView*>(&view);
  const QHeaderView* header = table ? table->horizontalHeader() : tree ? tree->header() : nullptr;
  const QModelIndex root = view.rootIndex();
  const int columns = list ? 1 : model->columnCount(root);
  for (int column = 0; column < columns; ++column) {
    if ((table && table->isColumnHidden(column)) || (tree && tree->isColumnHidden(column)))
      continue;
    const QString heading = model->headerData(column, Qt::Horizontal).toString();
    if (header && !header->isHidden()) add_lines(found, where + QStringLiteral(" header %1").arg(column), heading, &view);
    if (edits_stored_name(heading)) continue;
    const int rows = std::min(model->rowCount(root), kRowsRead);
    for (int row = 0; row < rows; ++row) {
      if ((table && table->isRowHidden(row)) || (list && list->isRowHidden(row))) continue;
      const QModelIndex index = model->index(row, list ? list->modelColumn() : column, root);
      add_lines(found, where + QStringLiteral(" cell (%1,%2)").arg(row).arg(column), index.data().toString(),
                &view);
    }
  }
}

bool check_applies(const QWidget* window) {
  if (!test_shows_english()) return false;
  return window == nullptr || window->layoutDirection() != Qt::RightToLeft;
}

void report(const QString& where, const QString& text) {
  const QString fault = arabic_fault(text);
  if (fault.isEmpty()) return;
  {
    const QMutexLocker locker(&state_mutex());
    if (state().reported.contains(where + u'\x1f' + text)) return;
    state().reported.insert(where + u'\x1f' + text);
  }
  ADD_FAILURE() << "An English screen shows Arabic: " << where.toStdString() << ": \"" << text.toStdString()
                << "\" (" << fault.toStdString() << ")";
}

void sweep_pending() {
  QList<QPointer<QWidget>> pending;
  {
    const QMutexLocker locker(&state_mutex());
    pending.swap(state().pending);
  }
  for (const QPointer<QWidget>& window : pending)
    if (window) check_window(*window);
}

QEvent::Type sweep_event() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Reads windows as the user meets them (see the header).
class WindowWatcher : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (!test_shows_english()) return false;
    // What the last click or key did is done once the next one comes, or
    // the event queue has been worked through; not at events sent meanwhile.
    const QEvent::Type type = event->type();
    if (!state().pending.isEmpty() && !state().sweeping &&
        (type == sweep_event() || type == QEvent::MouseButtonPress || type == QEvent::KeyPress ||
         type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close))
      sweep_pending();
    if (!object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    switch (type) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Close:
        if (widget->isWindow()) check_window(*widget);
        break;
      case QEvent::MouseButtonRelease:
        defer(widget->window());
        break;
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->text().isEmpty() || !key->text().at(0).isPrint()) defer(widget->window());
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  static void defer(QWidget* window) {
    if (!window) return;
    {
      const QMutexLocker locker(&state_mutex());
      if (state().pending.contains(window)) return;
      state().pending.append(window);
    }
    // Read once the click or key has done its work: at the next event, at
    // the latest this one.
    QCoreApplication::postEvent(window, new QEvent(sweep_event()), Qt::LowEventPriority);
  }
};

void install_watcher() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  static QPointer<QApplication> watched;
  if (!app || watched == app) return;
  watched = app;
  app->installEventFilter(new WindowWatcher);
}

// A box all of whose words are Arabic is an Arabic box of a test of both
// languages; an English box shows what it lets through in Arabic.
bool arabic_box(const QStringList& texts) {
  bool any = false;
  for (const QString& text : texts) {
    if (text.trimmed().isEmpty()) continue;
    if (!has_arabic_letter(text)) return false;
    any = true;
  }
  return any;
}

void check_box(QWidget* parent, const QString& kind, const QString& title, const QString& text) {
  if (kind == QLatin1String("url") || arabic_box({title, text})) return;
  if (!check_applies(parent ? parent->window() : nullptr)) return;
  // A fixed Arabic screen's box is its own, unless its title reads in
  // English: then its sentence is an English one too.
  const bool fixed_screen = parent && in_fixed_screen(parent);
  if (fixed_screen && (title.trimmed().isEmpty() || has_arabic_letter(title))) return;
  const QString where = QStringLiteral("%1 box \"%2\"").arg(kind, title);
  QList<ShownText> found;
  add_lines(found, where + QStringLiteral(" title"), title);
  add_lines(found, where, text);
  for (const ShownText& shown : found) report(shown.where, shown.text);
  if (fixed_screen) return;
  // What the screen showed when it asked.
  sweep_pending();
  if (parent) check_window(*parent->window());
}

void check_paper(const QString& paper, const QString& html) {
  if (!test_shows_english()) return;
  // An Arabic paper of a test of both languages.
  // Laid out right to left at its root (the page, the body or its first block).
  static const QRegularExpression arabic_paper(
      QStringLiteral("dir=\"rtl\"|lang=\"ar\"|direction:\\s*rtl"), QRegularExpression::CaseInsensitiveOption);
  if (arabic_paper.match(html.left(6000)).hasMatch()) return;
  for (const Fixed& fixed : fixed_arabic_papers())
    if (paper.startsWith(fixed.name)) return;
  for (const ShownText& shown : texts_of_paper(paper, html)) report(shown.where, shown.text);
}

}  // namespace

bool test_shows_english() {
  return english_translators_made() > state().english_before;
}

QList<ShownText> texts_shown_by(QWidget& root) {
  QList<ShownText> found;
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  if (qobject_cast<QMessageBox*>(&root) || qobject_cast<QInputDialog*>(&root)) {
    QStringList words{root.windowTitle()};
    for (const QLabel* label : root.findChildren<QLabel*>()) words << label->text();
    if (arabic_box(words)) return found;
  }
  for (QWidget* w : widgets) {
    if (w != &root && !w->isVisibleTo(&root)) continue;
    if (in_fixed_screen(w)) continue;
    // A box's standard buttons are named in the process's interface
    // language, which the per-device language work sets; not read here.
    if (qobject_cast<QAbstractButton*>(w) && qobject_cast<QDialogButtonBox*>(w->parentWidget())) continue;
    const QString where = where_in(root, *w);
    if (w->isWindow()) add_lines(found, where + QStringLiteral(" title"), w->windowTitle(), w);
    if (auto* label = qobject_cast<QLabel*>(w)) add_lines(found, where, label->text(), w);
    add_lines(found, where + QStringLiteral(" tooltip"), w->toolTip(), w);
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add_lines(found, where, button->text(), w);
    if (auto* box = qobject_cast<QGroupBox*>(w)) add_lines(found, where + QStringLiteral(" title"), box->title(), w);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      add_lines(found, where + QStringLiteral(" placeholder"), edit->placeholderText(), w);
      // What an open field holds is the record it edits; a read-only one shows.
      if (edit->isReadOnly() && !qobject_cast<QComboBox*>(w->parentWidget())) add_lines(found, where, edit->text(), w);
    }
    if (auto* combo = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < std::min(combo->count(), kRowsRead); ++i)
        add_lines(found, where + QStringLiteral(" item %1").arg(i), combo->itemText(i), w);
    if (auto* tabs = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < tabs->count(); ++i) add_lines(found, where + QStringLiteral(" tab %1").arg(i), tabs->tabText(i), w);
    // A header is read with its view; a drop-down's list with the drop-down.
    if (auto* view = qobject_cast<QAbstractItemView*>(w); view && !qobject_cast<QHeaderView*>(w)) {
      bool in_combo = false;
      for (QWidget* up = w->parentWidget(); up && !in_combo; up = up->parentWidget())
        in_combo = qobject_cast<QComboBox*>(up) != nullptr || up->inherits("QComboBoxPrivateContainer");
      if (!in_combo) add_view(found, where, *view);
    }
    // As with a field, what an open text box holds is what the user types; a read-only one shows.
    if (auto* text = qobject_cast<QTextEdit*>(w); text && text->isReadOnly())
      add_lines(found, where, text->toPlainText(), w);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w); plain && plain->isReadOnly())
      add_lines(found, where, plain->toPlainText(), w);
    if (auto* status = qobject_cast<QStatusBar*>(w)) add_lines(found, where, status->currentMessage(), w);
  }
  return found;
}

QList<ShownText> texts_of_paper(const QString& paper, const QString& html) {
  // Read as text without a document: papers are composed on worker threads too.
  static const QRegularExpression hidden(QStringLiteral("<(style|script|head)[^>]*>.*?</\\1>"),
                                         QRegularExpression::DotMatchesEverythingOption |
                                             QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression breaks(QStringLiteral("<(br|/div|/td|/th|/tr|/p|/h[1-6]|/li)[^>]*>"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
  QString text = html;
  text.remove(hidden);
  text.replace(breaks, QStringLiteral("\n"));
  text.remove(tags);
  text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
  for (QRegularExpressionMatch m = numeric.match(text); m.hasMatch(); m = numeric.match(text, m.capturedStart())) {
    bool ok = false;
    const uint code = m.captured(2).toUInt(&ok, m.captured(1).isEmpty() ? 10 : 16);
    text.replace(m.capturedStart(), m.capturedLength(), ok ? QString(QChar(char16_t(code))) : QString());
  }
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  QList<ShownText> found;
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    if (const QString trimmed = line.trimmed(); !trimmed.isEmpty()) found.append({QStringLiteral("paper ") + paper, trimmed});
  return found;
}

// `text` without what it quotes of the user's own input ("12ب3"), when its
// words around the quotes are Latin: a sentence of English about a value.
QString without_quoted_input(const QString& text) {
  static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\"|«[^»]*»"));
  QString rest = text;
  rest.remove(quoted);
  return rest.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))) ? rest : text;
}

QString arabic_fault(const QString& text) {
  if (!has_arabic_letter(text) || is_fixed_text(text) || !has_arabic_letter(without_quoted_input(text)))
    return {};
  QStringList stored;
  bool fresh = false;
  {
    const QMutexLocker locker(&state_mutex());
    if (!state().stored_read) {
      state().stored = read_stored_texts();
      state().stored_read = true;
      fresh = true;
    }
    stored = state().stored;
  }
  QString rest = without_stored(text, stored);
  if (!has_arabic_letter(rest) || is_fixed_text(rest)) return {};
  if (!fresh) {
    // The test may have stored it since the database was last read.
    stored = read_stored_texts();
    {
      const QMutexLocker locker(&state_mutex());
      state().stored = stored;
    }
    rest = without_stored(text, stored);
    if (!has_arabic_letter(rest) || is_fixed_text(rest)) return {};
  }
  return rest == text ? QStringLiteral("no English text and not the shop's data")
                      : QStringLiteral("beyond the shop's data: \"") + rest.trimmed() + u'"';
}

void check_window(QWidget& root) {
  if (!check_applies(root.window() == &root ? &root : root.window())) return;
  {
    const QMutexLocker locker(&state_mutex());
    if (state().sweeping) return;
    state().sweeping = true;
  }
  const QList<ShownText> found = texts_shown_by(root);
  {
    const QMutexLocker locker(&state_mutex());
    state().sweeping = false;
  }
  for (const ShownText& shown : found) report(shown.where, shown.text);
}

void check_text(const QString& where, const QString& text) {
  if (!test_shows_english()) return;
  report(where, text);
}

void ShownTextCheck::OnTestStart(const ::testing::TestInfo&) {
  {
    const QMutexLocker locker(&state_mutex());
    state() = TestState();
    state().english_before = english_translators_made();
  }
  install_watcher();
}

void ShownTextCheck::OnTestEnd(const ::testing::TestInfo&) {
  if (test_shows_english()) {
    sweep_pending();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
      for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) check_window(*window);
  }
  const QMutexLocker locker(&state_mutex());
  state() = TestState();
  state().english_before = ~quint64(0) >> 1;
}

namespace {
[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ShownTextCheck);
  set_gui_app_observer(&install_watcher);
  set_box_observer(&check_box);
  set_shown_document_observer(&check_paper);
  return true;
}();
}  // namespace

}  // namespace tarnu::testing
