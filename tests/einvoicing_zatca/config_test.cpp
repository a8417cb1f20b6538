/*
 * Pins the fixed data and the exception family that the e-invoicing code relies on, without any
 * network traffic. Environment names go through a lookup that returns one entry of a three-row
 * table or throws std::invalid_argument. The constants are compared with literal values, except
 * the first previous hash, which is recomputed from its definition. The exception tests check what
 * an API error carries and which catch clause receives each error type.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <stdexcept>

#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/exceptions.h"

namespace tarnu {
namespace {

// The name is normalised before the lookup, so "  simulation \t" and "SIMULATION" reach the same
// entry, whose own key is lower case. The base address is checked only by its scheme and its
// ending, which leaves the host free.
TEST(ZatcaEnvironments, LookupTrimsAndLowerCasesTheName) {
  struct Case {
    QString name;
    QString key;
    QString label;
    QString path_end;
    QString certificate_template;
  };
  const Case cases[] = {
      {QStringLiteral("SIMULATION"), "simulation", "محاكاة (Simulation)", "/e-invoicing/simulation", "PREZATCA-Code-Signing"},
      {QStringLiteral("  simulation \t"), "simulation", "محاكاة (Simulation)", "/e-invoicing/simulation", "PREZATCA-Code-Signing"},
      {QStringLiteral("sandbox"), "sandbox", "تجريبية (Sandbox)", "/e-invoicing/developer-portal", "TSTZATCA-Code-Signing"},
      {QStringLiteral("Production"), "production", "إنتاج (Production)", "/e-invoicing/core", "ZATCA-Code-Signing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const ZatcaEnvironment& entry = environment_config(c.name);
    EXPECT_EQ(entry.key, c.key);
    EXPECT_EQ(entry.label, c.label);
    EXPECT_TRUE(entry.base_url.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(entry.base_url.endsWith(c.path_end));
    EXPECT_EQ(entry.certificate_template, c.certificate_template);
  }
}

TEST(ZatcaEnvironments, TableOrderAndEveryEntryNeedsAnOtp) {
  // Has to be an ASSERT: it ends the test on a wrong size, before the indexes below could read
  // past the table.
  ASSERT_EQ(ENVIRONMENTS.size(), 3);
  EXPECT_EQ(ENVIRONMENTS[0].key, "sandbox");
  EXPECT_EQ(ENVIRONMENTS[1].key, "simulation");
  EXPECT_EQ(ENVIRONMENTS[2].key, "production");
  for (const ZatcaEnvironment& entry : ENVIRONMENTS) {
    EXPECT_TRUE(entry.requires_otp);
    // The request paths begin with a slash, as in "/invoices/reporting/single", so a trailing one
    // here would double it when the two are joined.
    EXPECT_FALSE(entry.base_url.endsWith('/'));
  }
}

// Blanks are ignored for matching but kept in the message, so " staging " is quoted with them.
// "simulations" shows that the whole name must match and not just its beginning.
TEST(ZatcaEnvironments, UnknownNameIsRefusedWithTheNameAsGiven) {
  const QString cases[] = {QString(), QStringLiteral(" staging "), QStringLiteral("simulations")};
  for (const QString& name : cases) {
    try {
      environment_config(name);
      // Unlike FAIL(), this does not leave the test, so the remaining names are still tried.
      ADD_FAILURE() << "accepted " << name.toStdString();
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("بيئة ZATCA غير معروفة: ") + name);
    }
  }
}

// The codes are text because numbers would lose the leading zero of values such as "0100000".
TEST(ZatcaConstants, CodesAreTextAndTheFirstPreviousHashIsTheDigestOfZero) {
  EXPECT_EQ(INVOICE_TYPE_INVOICE, QStringLiteral("388"));
  EXPECT_EQ(INVOICE_TYPE_CREDIT_NOTE, QStringLiteral("381"));
  EXPECT_EQ(INVOICE_TYPE_DEBIT_NOTE, QStringLiteral("383"));
  EXPECT_EQ(SUBTYPE_STANDARD, QStringLiteral("0100000"));
  EXPECT_EQ(SUBTYPE_SIMPLIFIED, QStringLiteral("0200000"));
  EXPECT_EQ(CSR_INVOICE_TYPE_BOTH, QStringLiteral("1100"));
  EXPECT_EQ(CSR_INVOICE_TYPE_SIMPLIFIED_ONLY, QStringLiteral("0100"));
  EXPECT_EQ(PATH_REPORTING_SINGLE, QStringLiteral("/invoices/reporting/single"));
  EXPECT_EQ(PATH_CLEARANCE_SINGLE, QStringLiteral("/invoices/clearance/single"));
  EXPECT_EQ(REQUEST_TIMEOUT_SECONDS, 30);
  // The constant is the base64 of the hex text of the digest, not of its raw bytes. SHA-256 gives
  // 32 bytes, which makes 64 hex characters, and base64 turns those into 22 groups of 4, hence the
  // 88 characters checked below.
  const QByteArray decoded = QByteArray::fromBase64(INITIAL_PIH.toLatin1());
  EXPECT_EQ(decoded, QCryptographicHash::hash("0", QCryptographicHash::Sha256).toHex());
  EXPECT_EQ(INITIAL_PIH.size(), 88);
}

// An error built from a message alone has no status, which is how a failed connection differs from
// a refusal. A status may also come with an empty response, as the last check shows.
TEST(ZatcaErrors, ApiErrorKeepsOnlyItsMessageAsText) {
  const ZatcaApiError bare(QStringLiteral("تعذر"));
  EXPECT_FALSE(bare.status_code().has_value());
  EXPECT_TRUE(bare.response().isEmpty());
  EXPECT_EQ(bare.message(), QStringLiteral("تعذر"));

  const QVariantMap body{{QStringLiteral("errors"), QStringLiteral("x")}};
  const ZatcaApiError full(QStringLiteral("رفض"), 400, body);
  EXPECT_EQ(full.status_code(), 400);
  EXPECT_EQ(full.response(), body);
  EXPECT_EQ(full.message(), QStringLiteral("رفض"));
  EXPECT_TRUE(ZatcaApiError(QStringLiteral("m"), 500, {}).response().isEmpty());
}

TEST(ZatcaErrors, FamilyCatchesByBranch) {
  // The API clause must stand before the base one, which would otherwise catch API errors as well.
  // An exception outside the family would escape both clauses and fail the test, so a false result
  // for a thrower also proves that its type belongs to the family.
  auto caught_as_api = [](auto thrower) {
    try {
      thrower();
    } catch (const ZatcaApiError&) {
      return true;
    } catch (const ZatcaError&) {
      return false;
    }
    return false;
  };
  // A compliance error can be handled as an API error; the crypto, onboarding and configuration
  // errors below cannot, and need their own clause or the base one.
  EXPECT_TRUE(caught_as_api([] { throw ZatcaComplianceError(QStringLiteral("c")); }));
  EXPECT_FALSE(caught_as_api([] { throw ZatcaCryptoError(QStringLiteral("c")); }));
  EXPECT_FALSE(caught_as_api([] { throw ZatcaNotOnboardedError(QStringLiteral("c")); }));
  EXPECT_FALSE(caught_as_api([] { throw ZatcaConfigError(QStringLiteral("c")); }));
  auto caught_as_family = [](auto thrower) {
    try {
      thrower();
    } catch (const ZatcaError&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(caught_as_family([] { throw ZatcaError(QStringLiteral("e")); }));
  EXPECT_TRUE(caught_as_family([] { throw ZatcaApiError(QStringLiteral("e")); }));
  EXPECT_TRUE(caught_as_family([] { throw ZatcaComplianceError(QStringLiteral("e")); }));
  EXPECT_TRUE(caught_as_family([] { throw ZatcaNotOnboardedError(QStringLiteral("e")); }));
}

}  // namespace
}  // namespace tarnu
