#!/usr/bin/env python3
"""Firmware image files and what an independent reader makes of them.

Writes <name>.bin files built with struct and expected.json: for every image
that should read, its header fields as struct.unpack gives them, its SHA-256
from hashlib and its description text. Integers are written as decimal
strings (JSON readers may hold numbers as doubles) and byte blocks as hex.
Usage: make_firmware_fixtures.py <output directory>
"""
import hashlib
import json
import os
import random
import struct
import sys

HEADER = struct.Struct(">IHII128sQII160sHBQQ32s")
FIELDS = ("crc32", "formatVersion", "headerWord1", "headerWord2", "signature",
          "timestamp", "headerWord3", "headerWord4", "headerBlock1",
          "headerShort", "os", "headerLong1", "headerLong2", "headerBlock2")
OS_NAMES = {1: "Windows", 2: "Mac"}

out = sys.argv[1]
rng = random.Random(20240613)
expected = {}


def random_bytes(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def header(**fields):
    """A header with random field values, except those given."""
    values = {
        "crc32": rng.getrandbits(32), "formatVersion": 1,
        "headerWord1": rng.getrandbits(32), "headerWord2": rng.getrandbits(32),
        "signature": random_bytes(128), "timestamp": rng.getrandbits(64),
        "headerWord3": rng.getrandbits(32), "headerWord4": rng.getrandbits(32),
        "headerBlock1": random_bytes(160), "headerShort": rng.getrandbits(16),
        "os": rng.getrandbits(8), "headerLong1": rng.getrandbits(64),
        "headerLong2": rng.getrandbits(64), "headerBlock2": random_bytes(32),
    }
    values.update(fields)
    return HEADER.pack(*(values[f] for f in FIELDS))


def write(name, data):
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)


def readable(name, data):
    """An image that must read: write it and record what it holds."""
    write(name, data)
    unpacked = dict(zip(FIELDS, HEADER.unpack_from(data)))
    record = {}
    for field, value in unpacked.items():
        record[field] = value.hex() if isinstance(value, bytes) else str(value)
    record["payload"] = data[HEADER.size:].hex()
    record["sha256"] = hashlib.sha256(data).hexdigest()
    crc, ts, os_value = unpacked["crc32"], unpacked["timestamp"], unpacked["os"]
    record["description"] = (f"CRC-32: 0x{crc:08X}, Timestamp: {ts}, "
                             f"ОС: {OS_NAMES.get(os_value, 'Undefined')}")
    expected[name] = record


assert HEADER.size == 369

# Every field has bytes from 0x80 up somewhere, so a reader that
# sign-extends shows it.
long_image = header(crc32=0xDEADBEEF, headerWord1=0x80000001,
                    timestamp=0xFEDCBA9876543210, headerShort=0xFFFE,
                    os=0x81, headerLong1=0x8000000000000000) + random_bytes(1000)
readable("long", long_image)
readable("exact", header(os=1))  # header only: empty payload
for os_value in (1, 2, 3, 255):
    readable(f"crc_os{os_value}",
             header(crc32=0x00AB12CD, os=os_value, timestamp=2**64 - 1) + b"payload")
readable("zero_timestamp", header(crc32=0, timestamp=0, os=2))

exact = header()
for size in (0, 5, 6, 368):
    write(f"size_{size}", exact[:size])
for version in (0, 2, 256, 0xFFFF):
    write(f"version_{version}", header(formatVersion=version) + b"payload")

with open(os.path.join(out, "expected.json"), "w", encoding="utf-8") as f:
    json.dump(expected, f, ensure_ascii=False, indent=1)
