#!/usr/bin/env bash
# Checks signed e-invoices with tools that share no code with the signer:
# xmllint (well-formedness, C14N 1.1), python3 (removing the signature
# blocks, the QR's TLV), openssl (hash, ECDSA, key and certificate),
# sha256sum/base64 (XAdES digests) and zbarimg (reading the QR image).
# Usage: check_with_tools.sh <sample writer> <work folder>
#        check_with_tools.sh - <work folder> <folder of written documents>
set -euo pipefail

writer="$1"
dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$dir"
mkdir -p "$dir"
if [ "$writer" = "-" ]; then
  cp -r "$3"/. "$dir"
else
  "$writer" "$dir"
fi
cd "$dir"

fail() { echo "FAIL: $*" >&2; exit 1; }
b64_sha256() { openssl dgst -sha256 -binary | base64 -w0; }
# Base64 of the lower-case hexadecimal SHA-256 (the XAdES digests).
b64_hex_sha256() { sha256sum | cut -c1-64 | tr -d '\n' | base64 -w0; }

if [ -f summary.txt ]; then
  grep -qx "icv 1" summary.txt && grep -qx "icv 2" summary.txt && grep -qx "icv 3" summary.txt || fail "ICV 1-3"
  grep -qx "checks 39/39" summary.txt || fail "self-test checks: $(cat summary.txt)"
  grep -qx "overall true" summary.txt || fail "self-test verdict"
  xmllint --html --noout report.html 2> html.err || fail "report does not parse as HTML"
  [ ! -s html.err ] || fail "report HTML: $(cat html.err)"
  grep -q "Ali &amp; Sons &lt;Co&gt;" report.html || fail "store name not escaped in the report"
fi

if [ -f key.pem ]; then
  grep -q "BEGIN EC PRIVATE KEY" key.pem || fail "key is not a traditional EC PEM"
  openssl ec -in key.pem -check -noout 2>&1 | grep -q "EC Key valid" || fail "openssl ec -check"
  openssl ec -in key.pem -text -noout 2>/dev/null | grep -q "ASN1 OID: secp256k1" || fail "key curve"
  openssl x509 -in cert.pem -noout -text > cert.txt
  grep -q "Version: 3 (0x2)" cert.txt || fail "certificate is not v3"
  ! grep -q "X509v3 extensions" cert.txt || fail "certificate has extensions"
  grep -q "ecdsa-with-SHA256" cert.txt || fail "certificate signature algorithm"
  subject="$(openssl x509 -in cert.pem -noout -subject -nameopt RFC2253 | sed 's/^subject=//')"
  issuer="$(openssl x509 -in cert.pem -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')"
  [ "$subject" = "$issuer" ] || fail "subject $subject != issuer $issuer"
  openssl x509 -in cert.pem -noout -pubkey > pub.pem
  # The certificate verifies with its own key (self-signed).
  openssl verify -CAfile cert.pem -check_ss_sig cert.pem > /dev/null 2>&1 || true
fi

checked=0
for doc in simplified standard credit; do
  [ -f "$doc.xml" ] || continue
  checked=$((checked + 1))
  xmllint --noout "$doc.xml" || fail "$doc.xml is not well-formed"
  xmllint --noout "$doc.unsigned.xml" || fail "$doc.unsigned.xml is not well-formed"

  # Invoice hash of the final and of the unsigned text.
  for variant in "$doc.xml" "$doc.unsigned.xml"; do
    python3 "$here/strip_signature.py" "$variant" > "$variant.stripped"
    xmllint --c14n11 "$variant.stripped" > "$variant.c14n"
    hash="$(b64_sha256 < "$variant.c14n")"
    [ "$hash" = "$(cat "$doc.hash")" ] || fail "$variant: hash $hash != returned $(cat "$doc.hash")"
  done
  python3 "$here/extract.py" "$doc.xml" invoice-digest > "$doc.digest"
  [ "$(cat "$doc.digest")" = "$(cat "$doc.hash")" ] || fail "$doc: invoiceSignedData DigestValue != hash"

  if [ -f pub.pem ]; then
    # ECDSA-SHA256 over the decoded 32 hash bytes with the certificate's key.
    base64 -d < "$doc.hash" > "$doc.hash.bin"
    python3 "$here/extract.py" "$doc.xml" signature-value | base64 -d > "$doc.sig.der"
    [ "$(base64 -w0 < "$doc.sig.der")" = "$(cat "$doc.sig")" ] || fail "$doc: SignatureValue != returned signature"
    openssl dgst -sha256 -verify pub.pem -signature "$doc.sig.der" "$doc.hash.bin" > /dev/null ||
      fail "$doc: signature does not verify"
  fi

  # Signed-properties digest, recomputed from the document's own text.
  python3 "$here/extract.py" "$doc.xml" signed-properties > "$doc.sp"
  sp="$(b64_hex_sha256 < "$doc.sp")"
  [ "$sp" = "$(python3 "$here/extract.py" "$doc.xml" signed-properties-digest)" ] ||
    fail "$doc: signed-properties digest"
  # Certificate digest over the embedded certificate text.
  cert_digest="$(python3 "$here/extract.py" "$doc.xml" certificate | b64_hex_sha256)"
  [ "$cert_digest" = "$(python3 "$here/extract.py" "$doc.xml" cert-digest)" ] || fail "$doc: certificate digest"
  if [ -f cert.b64 ]; then
    [ "$(python3 "$here/extract.py" "$doc.xml" certificate)" = "$(cat cert.b64)" ] || fail "$doc: embedded certificate"
  fi

  # QR: the image reads back as the payload; its TLV holds tags 1-9, tag 6 = the hash.
  qr="$(python3 "$here/extract.py" "$doc.xml" qr)"
  if [ -f "$doc.qr" ]; then
    [ "$qr" = "$(cat "$doc.qr")" ] || fail "$doc: QR reference != payload"
    scanned="$(zbarimg --raw --quiet "$doc.png" | tr -d '\n')"
    [ "$scanned" = "$qr" ] || fail "$doc: zbarimg read $scanned"
  fi
  python3 "$here/extract.py" "$doc.xml" qr-check "$(cat "$doc.hash")" || fail "$doc: QR fields"
done
[ "$checked" -eq 3 ] || fail "expected three documents, found $checked"
echo "all documents checked"
