#include <gtest/gtest.h>

#include <QRegularExpression>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/qr_generator.h"
#include "accounting_pos/einvoicing_zatca/validator.h"
#include "accounting_pos/einvoicing_zatca/xml_signer.h"
#include "einvoicing_zatca/zatca_test_support.h"

namespace tarnu {
namespace {

using namespace zatca_test;

QList<bool> verdicts(const QList<SelfTestCheck>& checks) {
  QList<bool> out;
  for (const SelfTestCheck& check : checks) out.append(check.value("passed").toBool());
  return out;
}

TEST(SelfTest, ThreeDocumentsChainedWithThirteenPassedChecksEach) {
  for (const QString& store : {QString(), QStringLiteral("Ali & Sons <Co>")}) {
    SCOPED_TRACE(store.toStdString());
    QVariantMap given;
    if (!store.isEmpty()) given["name"] = store;
    const QVariantMap before = given;
    SelfTestArtifacts artifacts;
    const SelfTestReport report = run_developer_mode(given, &artifacts);
    EXPECT_EQ(given, before);
    EXPECT_TRUE(report.value("overall").toBool());
    EXPECT_EQ(report.value("total_checks").toInt(), 39);
    EXPECT_EQ(report.value("passed_checks").toInt(), 39);
    const QVariantList documents = report.value("documents").toList();
    ASSERT_EQ(documents.size(), 3);
    const char* numbers[] = {"DEV-SIM-001", "DEV-STD-001", "DEV-CR-001"};
    const char* routes[] = {"reporting", "clearance", "reporting"};
    QString previous = INITIAL_PIH;
    for (int i = 0; i < 3; ++i) {
      const QVariantMap doc = documents[i].toMap();
      EXPECT_EQ(doc.value("number").toString(), numbers[i]);
      EXPECT_EQ(doc.value("icv").toInt(), i + 1);
      EXPECT_EQ(doc.value("submission_type").toString(), routes[i]);
      EXPECT_EQ(doc.value("checks").toList().size(), 13);
      EXPECT_TRUE(doc.value("passed").toBool());
      const QString xml = artifacts.documents[i].value("final_xml").toString();
      EXPECT_TRUE(xml.contains("<cbc:EmbeddedDocumentBinaryObject mimeCode=\"text/plain\">" + previous + "<"));
      previous = doc.value("invoice_hash").toString();
    }
    const QVariantMap seller_shown = report.value("seller").toMap();
    EXPECT_EQ(seller_shown.value("name").toString(), store.isEmpty() ? QStringLiteral("منشأة تجريبية للفحص") : store);
    EXPECT_EQ(seller_shown.value("vat_number").toString(), "310122393500003");
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")
                    .match(report.value("generated_at").toString()).hasMatch());
  }
}

TEST(SelfTest, SellerProfileIsCompletedByItsRules) {
  const std::pair<QVariant, QString> vats[] = {
      {QStringLiteral("300000000000003"), "300000000000003"},
      {QStringLiteral(" 300000000000003 "), " 300000000000003 "},
      {QStringLiteral("30000000000003"), "310122393500003"},
      {QStringLiteral("3000000000000003"), "310122393500003"},
      {QStringLiteral("200000000000003"), "310122393500003"},
      {QStringLiteral("30000000000000A"), "310122393500003"},
      {QVariant(), "310122393500003"},
  };
  for (const auto& [vat, shown] : vats) {
    const SelfTestReport report = run_developer_mode({{"vat_number", vat}});
    EXPECT_EQ(report.value("seller").toMap().value("vat_number").toString(), shown);
    EXPECT_TRUE(report.value("overall").toBool());
  }
  // An empty street stays empty, and the builder refuses it rather than fill it in.
  try {
    run_developer_mode({{"street", ""}, {"crn", "1010"}});
    ADD_FAILURE() << "built without a street";
  } catch (const ZatcaConfigError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("العنوان الوطني للمنشأة غير مكتمل: اسم الشارع مطلوب"));
  }
  SelfTestArtifacts artifacts;
  run_developer_mode({{"crn", "1010"}}, &artifacts);
  const QString xml = artifacts.documents[0].value("final_xml").toString();
  EXPECT_TRUE(xml.contains("<cbc:StreetName>شارع تجريبي</cbc:StreetName>"));
  EXPECT_TRUE(xml.contains("<cbc:ID schemeID=\"CRN\">1010</cbc:ID>"));
  EXPECT_TRUE(xml.contains("<cbc:CitySubdivisionName>حي الاختبار</cbc:CitySubdivisionName>"));
  // A present empty name is kept, and the builder refuses it.
  EXPECT_THROW(run_developer_mode({{"name", ""}}), ZatcaConfigError);
  EXPECT_EQ(run_developer_mode(QVariantMap()).value("seller"), run_developer_mode().value("seller"));
}

TEST(SelfTest, SampleDocumentsAreIndependentAndValid) {
  QVariantList first = _sample_documents();
  const QVariantList second = _sample_documents();
  ASSERT_EQ(first.size(), 3);
  QVariantMap one = first[0].toMap();
  one.remove("_label");
  QVariantList lines = one["items"].toList();
  lines[0] = QVariantMap{{"line_total", 1.0}};
  EXPECT_TRUE(second[0].toMap().contains("_label"));
  EXPECT_EQ(second[0].toMap().value("items").toList()[0].toMap().value("line_total").toDouble(), 115.0);
  EXPECT_EQ(second[2].toMap().value("original_invoice_no"), second[0].toMap().value("invoice_no"));
  for (const QVariant& entry : second) {
    QVariantMap record = entry.toMap();
    record.remove("_label");
    EXPECT_TRUE(validate_invoice_xml(build_invoice_xml(record, seller(), chain()).value("xml").toString()).isEmpty());
  }
}

class VerifyDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    built = build_invoice_xml(invoice({item(115, 2), item(86)}, 30.15), seller(), chain());
    signed_invoice = sign_invoice(built.value("xml").toString(), identity().certificate_b64, identity().key);
    certificate = load_certificate_from_b64(identity().certificate_b64);
    qr = payload(signed_invoice.value("certificate_signature").toByteArray());
    final_xml = inject_qr(signed_invoice.value("signed_xml").toString(), qr);
  }

  QString payload(const QByteArray& certificate_signature, const QByteArray& key = QByteArray()) const {
    return generate_phase2_qr(built.value("seller_name").toString(), built.value("seller_vat").toString(),
                              built.value("issue_timestamp").toString(), built.value("total_with_vat").toString(),
                              built.value("vat_total").toString(), signed_invoice.value("invoice_hash").toString(),
                              signed_invoice.value("signature").toString(),
                              key.isNull() ? signed_invoice.value("public_key_der").toByteArray() : key,
                              certificate_signature);
  }

  QList<SelfTestCheck> verify(const QString& text, const QString& code, const QString& pih = QStringLiteral("cGlo")) {
    return _verify_document(text, signed_invoice, built, code, pih, certificate.get());
  }

  BuiltInvoice built;
  SignedInvoice signed_invoice;
  Certificate certificate;
  QString qr;
  QString final_xml;
};

TEST_F(VerifyDocument, SoundDocumentPassesAllWithDetailOnlyOnChecks2And7) {
  const QList<SelfTestCheck> checks = verify(final_xml, qr);
  ASSERT_EQ(checks.size(), 13);
  for (int i = 0; i < 13; ++i) {
    EXPECT_TRUE(checks[i].value("passed").toBool()) << i + 1;
    EXPECT_EQ(checks[i].value("detail").toString().isEmpty(), i != 1 && i != 6) << i + 1;
  }
  EXPECT_EQ(checks[6].value("detail").toString(), "[1, 2, 3, 4, 5, 6, 7, 8, 9]");
  const QString hash = signed_invoice.value("invoice_hash").toString();
  EXPECT_EQ(checks[1].value("detail").toString(),
            QStringLiteral("معاد=") + hash.left(16) + QStringLiteral("… محفوظ=") + hash.left(16) + QStringLiteral("…"));
  EXPECT_EQ(checks[0].value("name").toString(), QStringLiteral("الفحص البنيوي (الحقول الإلزامية والمجاميع)"));
  EXPECT_EQ(checks[12].value("name").toString(), QStringLiteral("صيغة UUID سليمة"));
}

TEST_F(VerifyDocument, QrPayloadFaults) {
  const QByteArray raw = QByteArray::fromBase64(qr.toLatin1());
  struct Case {
    const char* what;
    QString code;
    int count;
    QList<int> failed;  // 1-based positions of failed records (a failed QR block records check 11 early)
  };
  QByteArray repeated = raw;
  repeated += QByteArray("\x02\x03" "999", 5);
  QByteArray bad_utf8;
  bad_utf8 += QByteArray("\x06\x02\xff\xfe", 4);
  const Case cases[] = {
      {"last byte a tag without length", b64encode(raw + QByteArray("\x0a", 1)), 9, {7}},
      {"no tag 9", payload(QByteArray()), 13, {7}},
      {"no tag 8", QString(), 13, {7, 11}},
      {"repeated tag keeps its last value", b64encode(repeated), 13, {9}},
      {"tag 6 not UTF-8", b64encode(bad_utf8), 10, {7, 8}},
      {"length past the end takes what is left", b64encode(raw + QByteArray("\x0b\x09" "ab", 4)), 13, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString code = c.code;
    if (QString(c.what) == "no tag 8") {
      // Drop field 8 from a full payload.
      QByteArray without;
      for (qsizetype at = 0; at < raw.size();) {
        const int length = static_cast<unsigned char>(raw[at + 1]);
        if (raw[at] != 8) without += raw.mid(at, 2 + length);
        at += 2 + length;
      }
      code = b64encode(without);
    }
    const QList<SelfTestCheck> checks = verify(final_xml, code);
    ASSERT_EQ(checks.size(), c.count);
    for (int i = 0; i < checks.size(); ++i)
      EXPECT_EQ(checks[i].value("passed").toBool(), !c.failed.contains(i + 1)) << "position " << i + 1;
  }
}

TEST_F(VerifyDocument, WrongTotalFailsCheck10AndWrongChainCheck12) {
  QVariantMap changed = built;
  changed["total_with_vat"] = "1.00";
  QList<SelfTestCheck> checks = _verify_document(final_xml, signed_invoice, changed, qr, "cGlo", certificate.get());
  EXPECT_EQ(verdicts(checks), (QList<bool>{true, true, true, true, true, true, true, true, true, false, true, true, true}));
  checks = verify(final_xml, qr, INITIAL_PIH);
  EXPECT_FALSE(checks[11].value("passed").toBool());
  changed = built;
  changed["uuid"] = "{" + built.value("uuid").toString() + "}";
  checks = _verify_document(final_xml, signed_invoice, changed, qr, "cGlo", certificate.get());
  EXPECT_FALSE(checks[12].value("passed").toBool());
  changed["uuid"] = built.value("uuid").toString().toUpper();
  checks = _verify_document(final_xml, signed_invoice, changed, qr, "cGlo", certificate.get());
  EXPECT_TRUE(checks[12].value("passed").toBool());
}

TEST_F(VerifyDocument, ChangedTextFailsTheHashButKeepsTheStoredDigest) {
  QString changed = final_xml;
  changed.replace("<cbc:Name>صنف</cbc:Name>", "<cbc:Name>صنف آخر</cbc:Name>");
  QList<SelfTestCheck> checks = verify(changed, qr);
  EXPECT_FALSE(checks[1].value("passed").toBool());
  EXPECT_TRUE(checks[2].value("passed").toBool());

  QString no_reference = final_xml;
  no_reference.replace("invoiceSignedData", "somethingElse");
  no_reference.replace("URI=\"#xadesSignedProperties\"", "URI=\"#other\"");
  checks = verify(no_reference, qr);
  EXPECT_FALSE(checks[2].value("passed").toBool());
  EXPECT_FALSE(checks[4].value("passed").toBool());

  QVariantMap bad_signature = signed_invoice;
  bad_signature["signature"] = b64encode(QByteArray(70, 'x'));
  checks = _verify_document(final_xml, bad_signature, built, qr, "cGlo", certificate.get());
  EXPECT_FALSE(checks[3].value("passed").toBool());
  EXPECT_TRUE(checks[10].value("passed").toBool());

  QVariantMap two_findings = built;
  two_findings["xml"] = QStringLiteral("<Invoice/>");
  checks = _verify_document(final_xml, signed_invoice, two_findings, qr, "cGlo", certificate.get());
  EXPECT_TRUE(checks[0].value("detail").toString().startsWith(QStringLiteral("ProfileID مفقود؛ رقم الفاتورة مفقود؛ ")));
}

TEST(SelfTestReport, PageLayoutAndEscaping) {
  const SelfTestCheck good{{"name", "فحص <1>"}, {"passed", true}, {"detail", "a & b"}};
  const SelfTestCheck bad{{"name", "فحص 2"}, {"passed", false}, {"detail", ""}};
  const SelfTestReport report{
      {"overall", false},
      {"generated_at", "2024-05-01 10:20:30"},
      {"seller", QVariantMap{{"name", "Ali & Sons <Co>"}, {"vat_number", "310122393500003"}}},
      {"total_checks", 2},
      {"passed_checks", 1},
      {"documents", QVariantList{QVariantMap{{"label", "L"}, {"number", "N'1"}, {"uuid", "U"}, {"icv", 1},
                                             {"invoice_hash", "H"}, {"submission_type", "reporting"},
                                             {"passed", false}, {"checks", QVariantList{good, bad}}}}},
      {"note", "n"}};
  const QString html = render_report_html(report);
  EXPECT_TRUE(html.startsWith("<!DOCTYPE html>\n<html dir=\"rtl\" lang=\"ar\"><head><meta charset=\"utf-8\">\n"));
  EXPECT_TRUE(html.contains("<span style=\"color:#8a1f1f\">غير مطابقة — راجع البنود الفاشلة ✗</span></p>\n"));
  EXPECT_TRUE(html.contains("<p><b>المنشأة:</b> Ali &amp; Sons &lt;Co&gt; — الرقم الضريبي: 310122393500003<br>\n"
                            "<b>التاريخ:</b> 2024-05-01 10:20:30 | <b>الفحوصات:</b> 1/2 ناجح</p>\n\n<h3>L — N&#x27;1 (فاشلة)</h3>\n"));
  EXPECT_TRUE(html.contains("UUID: U | ICV: 1 | المسار: reporting<br>\nHash: <code style=\"font-size:10px\">H</code></p>"));
  EXPECT_TRUE(html.contains("<tr><td style='text-align:right;padding:6px;border:1px solid #ccc'>فحص &lt;1&gt;</td>"
                            "<td style='padding:6px;border:1px solid #ccc;color:#1a7a3c'>ناجح ✓</td>"
                            "<td style='padding:6px;border:1px solid #ccc;font-size:11px'>a &amp; b</td></tr>"));
  EXPECT_TRUE(html.contains("color:#8a1f1f'>فاشل ✗</td>"));
  EXPECT_TRUE(html.endsWith("</table>\n<hr><p style=\"font-size:11px;color:#777\">n</p>\n</body></html>"));

  SelfTestReport empty = report;
  empty["documents"] = QVariantList();
  empty["overall"] = true;
  const QString bare = render_report_html(empty);
  EXPECT_TRUE(bare.contains("مطابقة لمتطلبات ZATCA (فحص محلي شامل) ✓"));
  EXPECT_TRUE(bare.contains(" ناجح</p>\n\n<hr><p"));
}

}  // namespace
}  // namespace tarnu
