"""Reads one value out of a signed e-invoice, or checks its QR payload."""
import base64
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
what = sys.argv[2]
SIMPLE = {
    "pih": r"<cbc:ID>PIH</cbc:ID>\s*<cac:Attachment>\s*<cbc:EmbeddedDocumentBinaryObject[^>]*>([^<]+)<",
    "icv": r"<cbc:ID>ICV</cbc:ID>\s*<cbc:UUID>([^<]+)</cbc:UUID>",
    "total": r"<cbc:TaxInclusiveAmount[^>]*>([^<]+)<",
    "certificate": r"<ds:X509Certificate>([^<]+)</ds:X509Certificate>",
    "signature-value": r"<ds:SignatureValue>([^<]+)</ds:SignatureValue>",
    "qr": r"<cbc:ID>QR</cbc:ID>\s*<cac:Attachment>\s*<cbc:EmbeddedDocumentBinaryObject[^>]*>([^<]+)<",
}


def first(pattern):
    match = re.search(pattern, text, re.S)
    if not match:
        sys.exit("no match for " + what)
    return match.group(1)


if len(sys.argv) > 3 and what in SIMPLE:
    # Several values, one a line.
    for name in sys.argv[2:]:
        what = name
        print(first(SIMPLE[name]))
elif what in SIMPLE:
    print(first(SIMPLE[what]), end="")
elif what == "invoice-digest":
    print(first(r'Id="invoiceSignedData"[^>]*>.*?<ds:DigestValue>([^<]+)</ds:DigestValue>'), end="")
elif what == "signed-properties":
    # The element as it stands alone: its namespaces declared on it.
    block = first(r"(<xades:SignedProperties.*?</xades:SignedProperties>)")
    block = block.replace("<xades:SignedProperties", '<xades:SignedProperties xmlns:xades="http://uri.etsi.org/01903/v1.3.2#"', 1)
    for name in ("DigestMethod", "DigestValue", "X509IssuerName", "X509SerialNumber"):
        block = block.replace("<ds:" + name, "<ds:" + name + ' xmlns:ds="http://www.w3.org/2000/09/xmldsig#"')
    sys.stdout.buffer.write(block.encode("utf-8"))
elif what == "signed-properties-digest":
    print(first(r'URI="#xadesSignedProperties">.*?<ds:DigestValue>([^<]+)</ds:DigestValue>'), end="")
elif what == "cert-digest":
    print(first(r"<xades:CertDigest>.*?<ds:DigestValue>([^<]+)</ds:DigestValue>"), end="")
elif what == "qr-check":
    payload = base64.b64decode(first(SIMPLE["qr"]), validate=True)
    fields, at = {}, 0
    tags = []
    while at < len(payload):
        tag, length = payload[at], payload[at + 1]
        value = payload[at + 2 : at + 2 + length]
        if len(value) != length:
            sys.exit("TLV field %d runs past the end" % tag)
        tags.append(tag)
        fields[tag] = value
        at += 2 + length
    if tags != list(range(1, 10)):
        sys.exit("QR tags %s" % tags)
    if fields[6].decode("ascii") != sys.argv[3]:
        sys.exit("QR tag 6 is not the invoice hash")
    issue = first(r"<cbc:IssueDate>([^<]+)</cbc:IssueDate>") + "T" + first(r"<cbc:IssueTime>([^<]+)</cbc:IssueTime>")
    if fields[3].decode("utf-8") != issue:
        sys.exit("QR tag 3 %r is not the issue time %r" % (fields[3], issue))
    if fields[4].decode() != first(r"<cbc:TaxInclusiveAmount[^>]*>([^<]+)<"):
        sys.exit("QR tag 4 is not the total with VAT")
else:
    sys.exit("unknown value " + what)
