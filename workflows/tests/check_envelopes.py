#!/usr/bin/env python3
"""Reads printed PIN envelopes and checks their codes against a token bus.

Usage: check_envelopes.py <bus.sqlite> <envelopes.txt>
The text is what the printer got, already decoded (iconv). Each envelope
holds "№<profile>" on its own line, "PIN:<digits>", "PUK:<digits>" and
"№TLS<10-digit serial>". For every envelope, in print order, one line:
    <label> <profile> <pin: ok|bad> <puk: ok|bad>
where ok means the code matches the profile's salted PBKDF2-HMAC-SHA256 hash
(1000 rounds) that the bus keeps for that token and profile.
"""
import hashlib
import re
import sqlite3
import sys

bus, text_file = sys.argv[1], sys.argv[2]
with open(text_file, encoding="utf-8") as f:
    text = f.read()

# Fields in the order they appear; an envelope is one of each, in sequence.
pattern = re.compile(r"№(\d+)\n|PIN:(\d*)|PUK:(\d*)|№(TLS\d{10})")
envelopes, current = [], {}
for match in pattern.finditer(text):
    number, pin, puk, label = match.groups()
    if number is not None:
        current = {"number": int(number)}
    elif pin is not None:
        current["pin"] = pin
    elif puk is not None:
        current["puk"] = puk
    else:
        current["label"] = label
        envelopes.append(current)
        current = {}


def matches(stored, code):
    salt, digest = stored.split(":")
    return hashlib.pbkdf2_hmac("sha256", code.encode(), bytes.fromhex(salt), 1000).hex() == digest


db = sqlite3.connect("file:" + bus + "?mode=ro", uri=True)
for envelope in envelopes:
    serial = "%08X" % int(envelope["label"][3:])
    row = db.execute("SELECT pin, puk FROM profiles WHERE serial = ? AND number = ?",
                     (serial, envelope["number"])).fetchone()
    pin_ok = row is not None and matches(row[0], envelope.get("pin", ""))
    puk_ok = row is not None and matches(row[1], envelope.get("puk", ""))
    print(envelope["label"], envelope["number"], "ok" if pin_ok else "bad", "ok" if puk_ok else "bad")
