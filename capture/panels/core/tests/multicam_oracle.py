#!/usr/bin/python3
"""Reference answers for the synchronized multi-camera files.

usage: multicam_oracle.py cards CASES.json
         CASES: a list of [kind, key, value, comment] with kind "num" or "str"; prints one
         80-character card per line, built from the card rules:
         number card: "%-8s= %20s / %s" cut to 80, padded to 80;
         text card: quotes doubled, characters outside 32..126 as "_", at most 68 characters
         (whole source characters only), quoted, padded to 10, "%-8s= %-20s", " / comment"
         only when the card stays within 80, padded to 80.
       multicam_oracle.py headers FILE...
         prints one JSON object per file with the header cards astropy reads."""

import json
import sys
import warnings


def num_card(key, value, comment):
    return ("%-8s= %20s / %s" % (key, value, comment))[:80].ljust(80)


def str_card(key, value, comment):
    v = ""
    for ch in value:
        piece = "''" if ch == "'" else (ch if 32 <= ord(ch) <= 126 else "_")
        if len(v) + len(piece) > 68:
            break
        v += piece
    quoted = ("'" + v + "'").ljust(10)
    card = "%-8s= %-20s" % (key, quoted)
    if len(card) + 3 + len(comment) <= 80:
        card += " / " + comment
    return card.ljust(80)


def main():
    if sys.argv[1] == "cards":
        with open(sys.argv[2], encoding="utf-8") as f:
            cases = json.load(f)
        for kind, key, value, comment in cases:
            print(num_card(key, value, comment) if kind == "num" else str_card(key, value, comment))
        return
    warnings.simplefilter("ignore")
    from astropy.io import fits

    keys = ["CAMID", "CAMNAME", "MCSEQ", "MCCOUNT", "MCSTART", "MCSPREAD", "MCSPRDHI", "FRAMENO", "INSTRUME",
            "OBJECT", "IMAGETYP"]
    for name in sys.argv[2:]:
        with fits.open(name) as h:
            header = h[0].header
            print(json.dumps({k: header.get(k) for k in keys}))


if __name__ == "__main__":
    main()
