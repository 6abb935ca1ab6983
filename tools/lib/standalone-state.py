#!/usr/bin/env python3
"""Prints the processor state a standalone player saved in its settings file, as one JSON object:
the state tree's attributes ("creation", "runtimeChanges", "hasSelection", ...) and "parameters"
(id -> value). Exits 1 when the file holds no readable state.

    standalone-state.py ~/.config/<program name>.settings
"""

import json
import struct
import sys
import xml.etree.ElementTree as ElementTree

# The framework's own base-64 form of a memory block: "<size>.<characters>", each character six
# bits of the block taken from the lowest bit upwards.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
BINARY_XML_MAGIC = 0x21324356


def decode_memory_block(text):
    size_text, _, characters = text.partition(".")
    size = int(size_text)
    bits = 0
    for position, character in enumerate(characters):
        bits |= ALPHABET.index(character) << (6 * position)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def main():
    settings = ElementTree.parse(sys.argv[1]).getroot()
    saved = [v.get("val") for v in settings.iter("VALUE") if v.get("name") == "filterState"]
    if not saved or not saved[0]:
        print("no saved state in " + sys.argv[1], file=sys.stderr)
        sys.exit(1)
    block = decode_memory_block(saved[0])
    magic, length = struct.unpack_from("<II", block)
    if magic != BINARY_XML_MAGIC:
        print("the saved state is not binary XML", file=sys.stderr)
        sys.exit(1)
    tree = ElementTree.fromstring(block[8:8 + length].rstrip(b"\0").decode("utf-8"))
    state = dict(tree.attrib)
    state["tag"] = tree.tag
    state["parameters"] = {p.get("id"): float(p.get("value")) for p in tree.iter("PARAM")}
    json.dump(state, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
