#pragma once

// Keyed signatures of sales invoices: HMAC-SHA256 over id|total|status|date
// under a random secret of each database, stored encrypted in local_secrets
// and cached per process. A change of those values outside the program
// shows up as a signature that no longer matches.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "accounting_pos/database/connection.h"

namespace tarnu {

inline const QString SECRET_TABLE = QStringLiteral("local_secrets");
inline const QString SECRET_KEY_NAME = QStringLiteral("invoice_signing_secret");
inline constexpr int SECRET_LEN = 32;

// Reads the stored secret on the caller's connection; when it is missing or
// cannot be decrypted, makes a new one, re-signs every invoice and writes a
// "rotate_signing_key" audit row, all in the caller's unit of work (never
// commits). Fills the cache and returns the secret.
QByteArray ensure_invoice_signing_secret(Connection& connection);

// Forgets the cached secret (after a restore) and closes the idle pooled
// connections, which may belong to the replaced contents.
void reset_secret_cache();

// The signature of the map's id, total, status and invoice_date as 64
// lower-case hex characters, or empty text on any failure (logged). On the
// first use in a process it may open a unit of work of its own.
QString generate_invoice_signature(const QVariantMap& invoice_data);

// True when the stored signature matches, and also when there is nothing to
// check (null or empty stored signature) or the expected one cannot be made.
bool verify_invoice_signature(const QVariantMap& invoice_data, const QVariant& stored_signature);

// Registers the field-encryption key and then the signing secret as steps
// of the database preparation, so both are made inside its final
// transaction. Called once at start-up before the preparation runs.
void install_protection_preparation_steps();

namespace detail {
// "id|total|status|invoice_date" in UTF-8; the total in its shortest
// round-trip form ("115.0", "1e+16"). Throws when total is not a number.
QByteArray signature_payload(const QVariantMap& invoice_data);
// HMAC-SHA256 of the payload under the raw secret bytes, lower-case hex.
QString sign_invoice(const QByteArray& secret, const QVariantMap& invoice_data);
}  // namespace detail

}  // namespace tarnu
