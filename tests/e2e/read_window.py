"""Prints, as a JSON list, the texts of the web documents on the desktop's
accessibility bus: what the window shows a person, element by element, read
through the tree the web view exports over AT-SPI.

Run with the environment of a Desktop whose accessibility is started."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def text_of(node):
    iface = node.get_text_iface()
    if iface is None:
        return None
    return Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface))


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def texts_below(node, out):
    """Texts of the elements that hold text themselves, in document order."""
    kids = list(children(node))
    if not kids:
        text = text_of(node)
        if text:
            out.append(text)
    for kid in kids:
        texts_below(kid, out)


def documents(node):
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        yield node
        return
    for kid in children(node):
        yield from documents(kid)


def main():
    texts = []
    for document in documents(Atspi.get_desktop(0)):
        texts_below(document, texts)
    json.dump(texts, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
