#include "accounting_pos/einvoicing/kept_reason.h"

#include <QStringList>

#include "accounting_pos/database/connection.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"

namespace tarnu {

namespace {

// The shop's address as the document builder words what is missing.
const QString SELLER_ADDRESS_PREFIX = QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: ");
const QString SELLER_ADDRESS_ACTION =
    QStringLiteral(" — أكمله في إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعدها تلقائياً");

// Texts an earlier version stored as they came.
const QString OLD_NOT_ONBOARDED = QStringLiteral("لم يتم الربط مع الهيئة — نفّذ (بدء الربط) من الإعدادات أولاً");
const QString OLD_CREDIT_NOTE_SALE_REFUSED = QStringLiteral("لم يُرسل إشعار الدائن لأن الهيئة رفضت الفاتورة الأصلية");
const QString OLD_VAT_NOT_SET = QStringLiteral("الرقم الضريبي غير مضبوط في إعدادات المتجر");
// The connection's own failure followed this prefix.
const QString OLD_AUTHORITY_UNREACHABLE = QStringLiteral("تعذر الاتصال بخوادم الهيئة:");

bool about_credentials(const QString& text) {
  if (text.startsWith(QStringLiteral("تعذر قراءة المفتاح الخاص")) || text.startsWith(QStringLiteral("تعذر قراءة الشهادة")))
    return true;
  // The certificate folder's own file errors name the file read.
  return (text.contains(QLatin1String("cannot read ")) && text.contains(QLatin1String(".pem"))) ||
         text.contains(QLatin1String("certificate file is not ASCII"));
}

// What the local-network client says when the main device cannot be reached.
bool about_reaching_main_device(const QString& text) {
  static const QStringList starts{QStringLiteral("فشل الاتصال الآمن بالجهاز الرئيسي"),
                                  QStringLiteral("تعذر الاتصال بالجهاز الرئيسي"),
                                  QStringLiteral("انقطع الاتصال بالجهاز الرئيسي")};
  for (const QString& start : starts)
    if (text.startsWith(start)) return true;
  return text.startsWith(QStringLiteral("الجهاز الرئيسي (")) && text.contains(QStringLiteral("غير متاح"));
}

QString seller_address(const QString& problem) { return SELLER_ADDRESS_PREFIX + problem + SELLER_ADDRESS_ACTION; }

}  // namespace

QString kept_reason(const QString& stored) {
  const QString text = stored.trimmed();
  if (text == OLD_NOT_ONBOARDED) return NOT_ONBOARDED_REASON;
  if (text == OLD_CREDIT_NOTE_SALE_REFUSED) return CREDIT_NOTE_SALE_REFUSED;
  if (text == OLD_VAT_NOT_SET) return VAT_NUMBER_NOT_SET_REASON;
  if (text.startsWith(OLD_AUTHORITY_UNREACHABLE)) return AUTHORITY_UNREACHABLE_REASON;
  if (text.startsWith(SELLER_ADDRESS_PREFIX) && !text.endsWith(SELLER_ADDRESS_ACTION))
    return seller_address(text.mid(SELLER_ADDRESS_PREFIX.size()).trimmed());
  if (about_credentials(text)) return CREDENTIALS_UNREADABLE_REASON;
  if (about_reaching_main_device(text)) return MAIN_DEVICE_UNREACHABLE_REASON;
  return stored;
}

QString kept_reason(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ZatcaNotOnboardedError& e) {
    return kept_reason(e.message());
  } catch (const ZatcaCryptoError& e) {
    return about_credentials(e.message()) ? CREDENTIALS_UNREADABLE_REASON : UNEXPECTED_KEEP_REASON;
  } catch (const ServerUnavailableError&) {
    return MAIN_DEVICE_UNREACHABLE_REASON;
  } catch (const ZatcaApiError& e) {
    // No status: the request never reached the authority.
    return e.status_code() ? kept_reason(e.message()) : AUTHORITY_UNREACHABLE_REASON;
  } catch (const UserError& e) {
    // A finished message of the program's own (a setting to put right).
    return kept_reason(e.message());
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    if (about_credentials(text)) return CREDENTIALS_UNREADABLE_REASON;
    // On a client device the rest is the main device's answer.
    if (is_network_client()) return MAIN_DEVICE_FAILED_REASON;
    return UNEXPECTED_KEEP_REASON;
  } catch (...) {
    return UNEXPECTED_KEEP_REASON;
  }
}

}  // namespace tarnu
