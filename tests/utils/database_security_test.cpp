/*
 * Checks how invoices are signed with HMAC-SHA256 and what happens to the signing secret when it
 * is present, missing, unreadable or cached. Plain tests pass hand-made maps to the payload and
 * signing functions, while the fixture tests change database rows through SQL. There the secret is
 * stored encrypted in local_secrets and signing uses a cached copy, so an edit of the stored value
 * reaches signing after reset_secret_cache() or a successful ensure_invoice_signing_secret(). A
 * new secret re-signs the stored invoices and adds a rotate_signing_key audit row, which is why
 * many tests count those rows.
 */
#include "accounting_pos/utils/database_security.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

#include "accounting_pos/utils/audit_logger.h"
#include "accounting_pos/utils/security.h"
#include "utils/protected_db.h"

namespace tarnu {
namespace {

const QString kRotationPrefix = QStringLiteral("تم توليد مفتاح توقيع فواتير جديد لهذا الجهاز وإعادة توقيع ");

// Gives the 32 bytes 0 to 31, so the digests written out in SignInvoice can be reproduced.
QByteArray fixed_secret() {
  QByteArray secret;
  for (char i = 0; i < 32; ++i) secret.append(i);
  return secret;
}

// Computes the expected signature with Qt alone, so the check does not take its answer from the
// code under test.
QString hmac_hex(const QByteArray& secret, const QString& payload) {
  return QString::fromLatin1(
      QMessageAuthenticationCode::hash(payload.toUtf8(), secret, QCryptographicHash::Sha256).toHex());
}

// Id and total are QVariant because the tests pass integers, doubles, text and null through the
// same map.
QVariantMap invoice(const QVariant& id, const QVariant& total, const QString& status = "completed",
                    const QString& date = "2024-05-01 10:15:00") {
  return {{"id", id}, {"total", total}, {"status", status}, {"invoice_date", date}};
}

// A total is written as the shortest decimal that reads back as the same double, and whole numbers
// keep ".0". The integer 115, the double 115.0 and the text " 115 " therefore all give "115.0", so
// the signature does not depend on the type that was delivered. Exponent form appears at 9.9e-05
// and 1e16 but not yet at 0.0001 and 1e15.
TEST(SignaturePayload, TotalsInShortestRoundTripForm) {
  struct Case {
    QVariant total;
    const char* text;
  };
  const Case cases[] = {
      {115.5, "115.5"},
      {115, "115.0"},
      {qlonglong(115), "115.0"},
      {115.0, "115.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "1e-05"},
      {9.9e-05, "9.9e-05"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {2.5e20, "2.5e+20"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {QStringLiteral("57.5"), "57.5"},
      {QStringLiteral(" 115 "), "115.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::signature_payload(invoice(42, c.total)),
              QByteArray("42|") + c.text + "|completed|2024-05-01 10:15:00")
        << c.text;
  }
}

TEST(SignaturePayload, OtherFieldsAsTextAndAbsentOnesEmpty) {
  // A missing total counts as 0.0, while a missing id, status or date leaves its place between the
  // bars empty.
  EXPECT_EQ(detail::signature_payload({}), QByteArray("|0.0||"));
  EXPECT_EQ(detail::signature_payload(invoice("42", 1, QStringLiteral("cancelled"), "2024-01-02")),
            QByteArray("42|1.0|cancelled|2024-01-02"));
  QVariantMap whole = invoice(qlonglong(7), 10.25, "returned");
  // These two fields are outside the payload, so adding them must leave the text unchanged.
  whole["paid"] = 3;
  whole["invoice_no"] = "INV-000007";
  EXPECT_EQ(detail::signature_payload(whole), QByteArray("7|10.25|returned|2024-05-01 10:15:00"));
  EXPECT_THROW(detail::signature_payload(invoice(1, QStringLiteral("abc"))), TarnuException);
  // A total that is present but null throws, unlike one whose key is absent.
  EXPECT_THROW(detail::signature_payload(invoice(1, QVariant())), TarnuException);
}

// The first two digests are fixed, so a change of field order, separator or number format shows up
// here; such a change would also invalidate signatures already stored. The integer 115 is signed
// as "42|115.0|completed|2024-05-01 10:15:00".
TEST(SignInvoice, HmacSha256OfThePayloadUnderTheRawSecret) {
  EXPECT_EQ(detail::sign_invoice(fixed_secret(), invoice(42, 115.5)),
            "ef67da76eecdd9b7010f0a3f516c85fedc19195b3fa150ece47917d95f1fda90");
  EXPECT_EQ(detail::sign_invoice(fixed_secret(), invoice(42, 115)),
            "6a174ed8c5c3dcf9345db46645f6e7ddfcf9b2b8fd6b94dbaf46684f5e9fbeba");
  EXPECT_EQ(detail::sign_invoice(QByteArray(), invoice(1, 1)), hmac_hex(QByteArray(), "1|1.0|completed|2024-05-01 10:15:00"));
}

class InvoiceSignatures : public testing::ProtectedDbTest {
 protected:
  // Leaves security_signature unset; a test that needs a signed row passes the returned id to
  // sign_stored().
  static qint64 add_invoice(const QString& number, double total, const QString& status = "completed") {
    return local_session([&](Connection& c) {
      return c
          .execute("INSERT INTO sales_invoices (invoice_no, invoice_date, total, status) VALUES (?, ?, ?, ?)",
                   {number, "2024-05-01 10:15:00", total, status})
          .lastrowid();
    });
  }

  static Record stored_invoice(qint64 id) {
    return local_session([&](Connection& c) {
      return c.execute("SELECT * FROM sales_invoices WHERE id = ?", {id}).fetchone_map().value_or(Record());
    });
  }

  // Signs the row as read back from the table, so the payload is built from the same stored values
  // that verifies() reads later.
  static void sign_stored(qint64 id) {
    const QString signature = generate_invoice_signature(stored_invoice(id));
    local_session([&](Connection& c) {
      c.execute("UPDATE sales_invoices SET security_signature = ? WHERE id = ?", {signature, id});
    });
  }

  static bool verifies(qint64 id) {
    const Record row = stored_invoice(id);
    return verify_invoice_signature(row, row["security_signature"]);
  }

  static void sql(const QString& statement, const QVariantList& params = {}) {
    local_session([&](Connection& c) { c.execute(statement, params); });
  }

  // Reads the stored row and not the signing cache, so tests can compare the two. The token
  // decrypts to hex text, which is turned back into the raw key bytes.
  static QByteArray stored_secret() {
    return QByteArray::fromHex(decrypt_value(stored_secret_value(SECRET_KEY_NAME)).toLatin1());
  }

  // Ordered by id, so index 0 is the row written when the database was set up and later ones come
  // from the test itself.
  static QList<Record> rotation_rows() {
    return local_session([](Connection& c) {
      return c.execute("SELECT * FROM audit_logs WHERE action = 'rotate_signing_key' ORDER BY id").fetchall_maps();
    });
  }

  static QByteArray ensure_now() {
    return local_session([](Connection& c) { return ensure_invoice_signing_secret(c); });
  }
};

TEST_F(InvoiceSignatures, FreshDatabaseHasSecretAndOneRotationRow) {
  const QString stored = stored_secret_value(SECRET_KEY_NAME);
  // A Fernet token starts with the byte 0x80 and a 64-bit time in seconds. The four high bytes of
  // the time are zero, and the "B" holds for times from 0x40000000 to 0x7fffffff, that is from
  // 2004 to 2038.
  EXPECT_TRUE(stored.startsWith("gAAAAAB"));
  const QString hex = decrypt_value(stored);
  EXPECT_EQ(hex.size(), 64);
  EXPECT_EQ(hex, hex.toLower());

  const QList<Record> rows = rotation_rows();
  // Creating the first secret counts as a rotation too, with 0 invoices re-signed.
  ASSERT_EQ(rows.size(), 1);
  const Record& row = rows[0];
  const QString description = kRotationPrefix + QStringLiteral("0 فاتورة");
  EXPECT_EQ(row["description"].toString(), description);
  EXPECT_EQ(row["entity_type"].toString(), "system");
  EXPECT_EQ(row["entity_id"].toLongLong(), 0);
  EXPECT_TRUE(row["user_id"].isNull());
  EXPECT_EQ(row["entity_no"].toString(), "");
  EXPECT_EQ(row["old_value"].toString(), "");
  EXPECT_EQ(row["new_value"].toString(), "");
  EXPECT_EQ(row["sync_status"].toString(), "pending");
  EXPECT_EQ(row["previous_hash"].toString(), AUDIT_CHAIN_START);
  // The hash covers the previous hash, action, entity type and description joined by bars, with an
  // empty last part after the final bar.
  EXPECT_EQ(row["current_hash"].toString(),
            QString::fromLatin1(QCryptographicHash::hash(
                                    (AUDIT_CHAIN_START + "|rotate_signing_key|system|" + description + "|").toUtf8(),
                                    QCryptographicHash::Sha256)
                                    .toHex()));
}

// Only id, total, status and date are signed, so edits of paid or customer_id stay valid. A null
// or empty signature counts as unsigned and passes, while any other text is compared and must
// match.
TEST_F(InvoiceSignatures, EditsOfSignedValuesAreDetected) {
  struct Case {
    const char* name;
    const char* statement;
    bool still_valid;
  };
  const Case cases[] = {
      {"total", "UPDATE sales_invoices SET total = 116 WHERE id = ?", false},
      {"status", "UPDATE sales_invoices SET status = 'cancelled' WHERE id = ?", false},
      {"date", "UPDATE sales_invoices SET invoice_date = '2024-05-02 10:15:00' WHERE id = ?", false},
      {"paid", "UPDATE sales_invoices SET paid = 50 WHERE id = ?", true},
      {"customer", "UPDATE sales_invoices SET customer_id = 1 WHERE id = ?", true},
      {"signature null", "UPDATE sales_invoices SET security_signature = NULL WHERE id = ?", true},
      {"signature empty", "UPDATE sales_invoices SET security_signature = '' WHERE id = ?", true},
      {"signature junk", "UPDATE sales_invoices SET security_signature = 'تلاعب' WHERE id = ?", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own invoice, so an earlier edit cannot affect a later result.
    const qint64 id = add_invoice(QStringLiteral("INV-%1").arg(++n), 115.0);
    sign_stored(id);
    ASSERT_TRUE(verifies(id)) << c.name;
    EXPECT_EQ(stored_invoice(id)["security_signature"].toString(),
              detail::sign_invoice(stored_secret(), stored_invoice(id)));
    sql(QString::fromUtf8(c.statement), {id});
    EXPECT_EQ(verifies(id), c.still_valid) << c.name;
  }
  // Changing the id moves the signature onto a different payload.
  const qint64 id = add_invoice("INV-ID", 10.0);
  sign_stored(id);
  sql("UPDATE sales_invoices SET id = 9999 WHERE id = ?", {id});
  EXPECT_FALSE(verifies(9999));
}

// The total "abc" cannot be turned into a number, so no signature can be computed. The error is
// logged instead of thrown, the signature comes back empty, and verification then returns true
// whatever signature it is given.
TEST_F(InvoiceSignatures, SigningFailureGivesEmptySignatureThatVerifies) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const QVariantMap bad = invoice(1, QStringLiteral("abc"));
  EXPECT_EQ(generate_invoice_signature(bad), QString());
  EXPECT_TRUE(verify_invoice_signature(bad, QStringLiteral("0123")));
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("فشل توليد توقيع الفاتورة"), std::string::npos) << output;
  EXPECT_TRUE(verify_invoice_signature(invoice(1, 2.0), QVariant()));
}

// Rotation covers every status and also replaces a signature that is already there, as invoice a
// shows.
TEST_F(InvoiceSignatures, MissingSecretRotatesAndResignsEveryInvoice) {
  const qint64 a = add_invoice("INV-A", 10.0, "completed");
  const qint64 b = add_invoice("INV-B", 20.0, "cancelled");
  const qint64 c = add_invoice("INV-C", 30.0, "returned");
  sql("UPDATE sales_invoices SET security_signature = 'lost-key-signature' WHERE id = ?", {a});
  const QByteArray old_secret = stored_secret();
  sql("DELETE FROM local_secrets WHERE key = ?", {SECRET_KEY_NAME});
  // Taken before the rotation and without a filter on the action, because the new audit row must
  // link to the newest row of any kind.
  const QString newest_before = local_session([](Connection& cn) {
    return cn.execute("SELECT current_hash FROM audit_logs ORDER BY id DESC LIMIT 1").scalar().toString();
  });

  const QByteArray secret = ensure_now();
  EXPECT_EQ(secret.size(), 32);
  EXPECT_NE(secret, old_secret);
  EXPECT_EQ(stored_secret(), secret);
  for (qint64 id : {a, b, c}) {
    EXPECT_EQ(stored_invoice(id)["security_signature"].toString(), detail::sign_invoice(secret, stored_invoice(id)));
    // verifies() signs again with the secret in use, so this would fail if an older one had stayed
    // in the cache.
    EXPECT_TRUE(verifies(id));
  }
  const QList<Record> rows = rotation_rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1]["description"].toString(), kRotationPrefix + QStringLiteral("3 فاتورة"));
  EXPECT_EQ(rows[1]["previous_hash"].toString(), newest_before);

  // A second ensure reads the secret and changes nothing.
  EXPECT_EQ(ensure_now(), secret);
  EXPECT_EQ(rotation_rows().size(), 2);
}

TEST_F(InvoiceSignatures, UnreadableSecretIsReplaced) {
  const qint64 id = add_invoice("INV-1", 5.0);
  // The three values fail at different stages: not a token at all, a good token around text that
  // is not hex, and a token made with another key. QByteArray::fromHex skips invalid characters
  // and would make a one-byte key from "zz-not-hex", so the hex text has to be checked before it
  // is decoded.
  for (const QString& junk : {QStringLiteral("not a token"),
                              encrypt_value(QStringLiteral("zz-not-hex")),
                              QString::fromLatin1(Fernet(Fernet::generate_key()).encrypt("00ff"))}) {
    sql("UPDATE local_secrets SET value = ? WHERE key = ?", {junk, SECRET_KEY_NAME});
    reset_secret_cache();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const QByteArray secret = ensure_now();
    const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("تعذر فك مفتاح توقيع الفواتير على هذا الجهاز؛ سيُولَّد مفتاح جديد."), std::string::npos);
    EXPECT_EQ(secret.size(), 32);
    EXPECT_EQ(stored_secret(), secret);
    EXPECT_TRUE(verifies(id));
  }
  // One row from the database setup plus one for each of the three replacements.
  EXPECT_EQ(rotation_rows().size(), 4);
}

TEST_F(InvoiceSignatures, SecretOfAnyLengthIsUsedWithoutRotation) {
  // Three bytes in upper-case hex are accepted: neither the usual length of 32 nor lower case is
  // required of a stored secret.
  sql("UPDATE local_secrets SET value = ? WHERE key = ?", {encrypt_value("ABCDEF"), SECRET_KEY_NAME});
  EXPECT_EQ(ensure_now(), QByteArray::fromHex("abcdef"));
  // An empty stored value decrypts to the empty text: a key of length 0.
  sql("UPDATE local_secrets SET value = '' WHERE key = ?", {SECRET_KEY_NAME});
  reset_secret_cache();
  EXPECT_EQ(ensure_now(), QByteArray());
  EXPECT_EQ(generate_invoice_signature(invoice(1, 1.0)), detail::sign_invoice(QByteArray(), invoice(1, 1.0)));
  EXPECT_EQ(rotation_rows().size(), 1);
}

TEST_F(InvoiceSignatures, CacheIsUsedUntilReset) {
  const QVariantMap data = invoice(3, 7.5);
  const QString first = generate_invoice_signature(data);
  EXPECT_EQ(first, detail::sign_invoice(stored_secret(), data));
  const QByteArray replacement = QByteArray(32, '\x07');
  sql("UPDATE local_secrets SET value = ? WHERE key = ?",
      {encrypt_value(QString::fromLatin1(replacement.toHex())), SECRET_KEY_NAME});
  // The table already holds the replacement, but signing still uses the cached secret until the
  // reset below.
  EXPECT_EQ(generate_invoice_signature(data), first);
  reset_secret_cache();
  EXPECT_EQ(generate_invoice_signature(data), detail::sign_invoice(replacement, data));
  // Replacing the stored value by hand re-signs nothing, so a signature made under the earlier
  // secret no longer matches.
  EXPECT_FALSE(verify_invoice_signature(data, first));
}

TEST_F(InvoiceSignatures, FailedEnsureKeepsCacheAndRollsBack) {
  const QByteArray secret = ensure_now();
  sql("DELETE FROM local_secrets WHERE key = ?", {SECRET_KEY_NAME});
  // With the invoice table gone, re-signing fails after the new secret has been inserted, which is
  // the point where a half-finished rotation could be left behind.
  sql("ALTER TABLE sales_invoices RENAME TO sales_invoices_gone");
  EXPECT_THROW(ensure_now(), DatabaseError);
  EXPECT_EQ(stored_secret_value(SECRET_KEY_NAME), QString());  // the new row was rolled back
  // The cache may take a new secret only once the whole rotation has succeeded; otherwise signing
  // would go on with a key that was rolled back.
  EXPECT_EQ(generate_invoice_signature(invoice(1, 1.0)), detail::sign_invoice(secret, invoice(1, 1.0)));
}

// A failed audit entry is only logged and the new secret is kept, whereas a failure while
// re-signing undoes the rotation.
TEST_F(InvoiceSignatures, RotationStandsWhenTheAuditRowCannotBeWritten) {
  sql("DELETE FROM local_secrets WHERE key = ?", {SECRET_KEY_NAME});
  sql("ALTER TABLE audit_logs RENAME TO audit_logs_gone");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  const QByteArray secret = ensure_now();
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("تعذر تسجيل تدوير مفتاح التوقيع في سجل التدقيق"), std::string::npos) << output;
  EXPECT_EQ(stored_secret(), secret);
}

// Six threads sign 50 invoices each while another keeps emptying the caches, so loads of the
// secret overlap with resets. Mismatches go into an atomic counter that is checked once after the
// joins.
TEST_F(InvoiceSignatures, SafeUnderConcurrentSigningAndResets) {
  const QByteArray secret = stored_secret();
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const QVariantMap data = invoice(t * 1000 + i, 1.5 * i);
        const QString signature = generate_invoice_signature(data);
        if (signature != detail::sign_invoice(secret, data) || !verify_invoice_signature(data, signature)) ++failures;
      }
    });
  }
  std::thread resetter([&] {
    while (!stop) {
      reset_secret_cache();
      reset_cache();
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  // Set only after the signing threads have ended, so resets go on during all of their work;
  // without it resetter.join() would never return.
  stop = true;
  resetter.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rotation_rows().size(), 1);  // concurrent loads never rotated
}

}  // namespace
}  // namespace tarnu
