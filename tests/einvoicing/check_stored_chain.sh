#!/usr/bin/env bash
# Checks the stored e-invoice chain of a database with tools that share no
# code with the program: sqlite3 (the rows), python3 (removing the signature
# blocks, reading values, decoding the printed QR image), xmllint (C14N 1.1),
# openssl (hash, certificate key, ECDSA) and zbarimg (reading the QR).
# Usage: check_stored_chain.sh <database> <work folder> [<printed html> <document kind> <document id>]...
set -euo pipefail

db="$1"
dir="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
tools="$here/../einvoicing_zatca"
initial_pih="NWZlY2ViNjZmZmM4NmYzOGQ5NTI3ODZjNmQ2OTZjNzljMmRiYzIzOWRkNGU5MWI0NjcyOWQ3M2EyN2ZiNTdlOQ=="
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

fail() { echo "FAIL: $*" >&2; exit 1; }
# The interpreter itself, once: a launcher in front of it costs a start-up per call.
py="$(python3 -c 'import sys; print(sys.executable)')"

sqlite3 -separator '|' "$db" \
  "SELECT icv, invoice_hash, signed_xml_path, document_kind, document_id, qr_code FROM einvoicing_submissions
   WHERE provider = 'zatca' AND status <> 'NOT_SENT' ORDER BY icv, id" > rows.txt
[ -s rows.txt ] || fail "no stored submissions"

expected=1
previous="$initial_pih"
while IFS='|' read -r icv hash path kind id qr; do
  [ "$icv" = "$expected" ] || fail "ICV $icv where $expected was due (a repeat or a gap)"
  [ -f "$path" ] || fail "ICV $icv: no file $path"
  xmllint --noout "$path" || fail "ICV $icv: not well-formed"
  { read -r file_icv; read -r file_pih; read -r file_total; read -r file_qr; read -r certificate; read -r signature; } \
    < <("$py" "$tools/extract.py" "$path" icv pih total qr certificate signature-value || echo "unreadable")
  [ "$file_icv" = "$icv" ] || fail "ICV $icv: the file states ICV $file_icv"
  [ "$file_pih" = "$previous" ] || fail "ICV $icv: PIH is not the previous row's hash"
  [ "$file_qr" = "$qr" ] || fail "ICV $icv: the file's QR is not the row's"

  # The hash as the hash generator makes it: the document without its
  # signature blocks and QR reference, C14N 1.1, SHA-256, base64.
  "$py" "$tools/strip_signature.py" "$path" > "$icv.stripped"
  xmllint --c14n11 "$icv.stripped" > "$icv.c14n"
  recomputed="$(openssl dgst -sha256 -binary < "$icv.c14n" | openssl base64 -A)"
  [ "$recomputed" = "$hash" ] || fail "ICV $icv: hash $recomputed != row's $hash"

  # ECDSA over the 32 hash bytes with the key of the embedded certificate.
  printf '%s' "$certificate" | openssl base64 -d -A > "$icv.cert.der"
  openssl x509 -inform DER -in "$icv.cert.der" -noout -pubkey > "$icv.pub.pem"
  printf '%s' "$hash" | openssl base64 -d -A > "$icv.hash.bin"
  printf '%s' "$signature" | openssl base64 -d -A > "$icv.sig.der"
  openssl dgst -sha256 -verify "$icv.pub.pem" -signature "$icv.sig.der" "$icv.hash.bin" > /dev/null ||
    fail "ICV $icv: signature does not verify"

  # TaxInclusiveAmount is the stored sale's or return's total, exactly.
  table=sales_invoices
  [ "$kind" = "sales_return" ] && table=sales_returns
  [[ "$file_total" =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail "ICV $icv: TaxInclusiveAmount $file_total"
  same="$(sqlite3 "$db" "SELECT abs(total - $file_total) < 0.0000001 FROM $table WHERE id = $((id))")"
  [ "$same" = "1" ] || fail "ICV $icv: TaxInclusiveAmount $file_total is not the total of $kind $id"

  previous="$hash"
  expected=$((expected + 1))
done < rows.txt

# Each printed invoice carries its document's stored QR.
while [ $# -ge 3 ]; do
  html="$1" kind="$2" id="$3"
  shift 3
  stored="$(sqlite3 "$db" "SELECT qr_code FROM einvoicing_submissions WHERE document_kind = '$kind'
    AND document_id = $((id)) AND status IN ('REPORTED','CLEARED','WARNING','PENDING') ORDER BY id DESC LIMIT 1")"
  [ -n "$stored" ] || fail "$kind $id has no stored QR"
  "$py" - "$html" "printed-$id.png" <<'EOF'
import base64, re, sys
html = open(sys.argv[1], encoding="utf-8").read()
found = re.findall(r"<img src=[\"']data:image/png;base64,([A-Za-z0-9+/=]+)[\"']", html)
if len(found) != 1:
    sys.exit("expected one QR image in the printed invoice, found %d" % len(found))
open(sys.argv[2], "wb").write(base64.b64decode(found[0]))
EOF
  scanned="$(zbarimg --raw --quiet "printed-$id.png" | tr -d '\n')" || fail "zbarimg read no code in $html"
  [ "$scanned" = "$stored" ] || fail "printed $kind $id: zbarimg read $scanned, the row holds $stored"
done
echo "chain of $((expected - 1)) documents checked"
