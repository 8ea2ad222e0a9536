"""Reference results from Python's json module for the differential JSON test.

Input: one case per line, "t HEX" (a text, UTF-8 bytes) or "b HEX" (a binary message).
Output: one line per case:
  text:   "T OK DEPTH xWIRE xCONFIG"
  binary: "B DECODED xTEXT OK DEPTH xWIRE xCONFIG"
where OK/DECODED are 0 or 1, the x-prefixed fields are hex (empty when not applicable), TEXT is the
decoded text as generalised UTF-8, WIRE is json.dumps(ensure_ascii=True) and CONFIG is
json.dumps(indent=2, ensure_ascii=True).
"""

import json
import sys

sys.set_int_max_str_digits(0)
sys.setrecursionlimit(20000)


def depth(value):
    if isinstance(value, list):
        return 1 + max((depth(v) for v in value), default=0)
    if isinstance(value, dict):
        return 1 + max((depth(v) for v in value.values()), default=0)
    return 0


def hexed(text):
    return "x" + text.encode("ascii").hex()


def read(source):
    try:
        value = json.loads(source)
    except (ValueError, RecursionError):
        return "0 0 x x"
    return "1 %d %s %s" % (depth(value), hexed(json.dumps(value)), hexed(json.dumps(value, indent=2)))


def main():
    out = sys.stdout
    with open(sys.argv[1], "r", encoding="ascii") as cases:
        for line in cases:
            kind, _, data = line.rstrip("\n").partition(" ")
            raw = bytes.fromhex(data)
            if kind == "t":
                try:
                    text = raw.decode("utf-8", "surrogatepass")
                except UnicodeDecodeError:
                    out.write("T 0 0 x x\n")
                    continue
                out.write("T " + read(text) + "\n")
            else:
                try:
                    # A binary message's encoding must be valid as it stands: no surrogates.
                    text = raw.decode(json.detect_encoding(raw), "strict")
                except UnicodeDecodeError:
                    out.write("B 0 x 0 0 x x\n")
                    continue
                decoded = "x" + text.encode("utf-8", "surrogatepass").hex()
                out.write("B 1 " + decoded + " " + read(raw) + "\n")


main()
