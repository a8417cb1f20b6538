#pragma once

// Why a sale or return is kept unsent, as the sentence stored with it and
// shown to the cashier: what happened and what to do, the Arabic text of an
// "einvoice_reason." key (the screens show it in their language). The
// failure's own text (file paths, system and library messages) belongs in
// the log, never here.

#include <QString>
#include <exception>

namespace tarnu {

// The sentences, each the Arabic text of its "einvoice_reason." key.
inline const QString NOT_ONBOARDED_REASON = QStringLiteral(
    "لم يتم الربط مع الهيئة لهذه البيئة بعد — نفّذ "
    "(بدء الربط) من إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعده تلقائياً");
inline const QString LINK_NOT_CONNECTED_REASON = QStringLiteral(
    "الربط مع الهيئة لهذه البيئة غير مكتمل — أعد (بدء الربط) "
    "برمز OTP جديد من إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعده تلقائياً");
inline const QString CREDENTIALS_UNREADABLE_REASON = QStringLiteral(
    "تعذرت قراءة مفتاح التوقيع أو شهادة الربط مع الهيئة — جدّد "
    "الشهادة بتنفيذ (بدء الربط) من إعدادات الفوترة الإلكترونية، وسيُرسل المستند بعده تلقائياً");
// The shop's VAT number is empty: nothing can be signed under it.
inline const QString VAT_NUMBER_NOT_SET_REASON = QStringLiteral(
    "الرقم الضريبي غير مضبوط في إعدادات المتجر — أدخله في إعدادات المتجر، "
    "وسيُرسل المستند بعده تلقائياً");
// The authority's servers gave no answer at all (no network, DNS, TLS).
inline const QString AUTHORITY_UNREACHABLE_REASON = QStringLiteral(
    "تعذر الاتصال بخوادم الهيئة — حُفظ المستند وسيُرسل تلقائياً "
    "حين تجيب؛ تأكد من الاتصال بالإنترنت");
// The books hold the document as cancelled: it is never signed or sent.
inline const QString DOCUMENT_CANCELLED_REASON =
    QStringLiteral("المستند ملغى في الدفاتر فلا يُرسل إلى الهيئة");
// Stored with the document in its own transaction: made and sent right
// after, or by the resend when that could not happen.
inline const QString NOT_SENT_YET_REASON = QStringLiteral(
    "حُفظ المستند ولم يُرسل إلى الهيئة بعد — سيُرسل تلقائياً");
inline const QString MAIN_DEVICE_UNREACHABLE_REASON = QStringLiteral(
    "تعذر الوصول إلى الجهاز الرئيسي — حُفظ المستند "
    "وسيُرسل تلقائياً حين يجيب؛ تأكد أنه يعمل ومتصل بالشبكة");
inline const QString MAIN_DEVICE_FAILED_REASON = QStringLiteral(
    "لم يتمكن الجهاز الرئيسي من تجهيز المستند للهيئة — حُفظ "
    "وسيُرسل تلقائياً؛ إن تكرر ذلك فراجع سجل البرنامج على الجهاز الرئيسي");
// A credit note whose sale the authority refused: final, it waits for nothing.
inline const QString CREDIT_NOTE_SALE_REFUSED = QStringLiteral(
    "لم يُرسل إشعار الدائن لأن الهيئة رفضت الفاتورة الأصلية، والرفض نهائي — سبب الرفض مبيّن على الفاتورة في سجل "
    "فواتير المبيعات");
inline const QString UNEXPECTED_KEEP_REASON = QStringLiteral(
    "تعذر تجهيز المستند للهيئة بسبب خطأ في البرنامج — "
    "حُفظ وستُعاد محاولة إرساله تلقائياً؛ التفاصيل في سجل البرنامج");

// The sentence for a failure that stopped a document before it was signed
// or sent: the link not made or not complete, the key or certificate
// unreadable, the shop's address incomplete, the main device unreachable or
// failing; a finished message of the program's own as it stands; anything
// else a program error. Log the failure itself beside it.
QString kept_reason(const std::exception_ptr& failure);

// A reason as stored or received (from the main device, or written by an
// earlier version of the program) as the sentence of today: the raw forms
// of the causes above become their sentence; any other text is returned
// unchanged. Applied to its own result it changes nothing.
QString kept_reason(const QString& stored);

}  // namespace tarnu
