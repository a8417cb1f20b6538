"""Drops the root's ext:UBLExtensions, cac:Signature and QR reference
children, keeping the text around them, and prints the document."""
import sys
from xml.dom import minidom

CAC = "urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
CBC = "urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"
EXT = "urn:oasis:names:specification:ubl:schema:xsd:CommonExtensionComponents-2"


def is_qr(node):
    for child in node.childNodes:
        if child.nodeType == child.ELEMENT_NODE and child.namespaceURI == CBC and child.localName == "ID":
            text = "".join(t.data for t in child.childNodes if t.nodeType == t.TEXT_NODE)
            return text.strip() == "QR"
    return False


doc = minidom.parse(sys.argv[1])
root = doc.documentElement
for child in list(root.childNodes):
    if child.nodeType != child.ELEMENT_NODE:
        continue
    if (child.namespaceURI, child.localName) in ((EXT, "UBLExtensions"), (CAC, "Signature")) or (
        child.namespaceURI == CAC and child.localName == "AdditionalDocumentReference" and is_qr(child)
    ):
        root.removeChild(child)
sys.stdout.buffer.write(doc.toxml(encoding="utf-8"))
