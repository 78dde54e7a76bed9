#!/usr/bin/env python3
"""Firmware image files for the token tests, made without the workstation's code.

  firmware_image.py verification-key KEY.pem
      prints the key as `vltoken create --verification-key` takes it:
      PARAMSET_DER_HEX:VALUE_HEX (the parameter set's OID and the public key,
      x || y little-endian, as the subject public key holds them)

  firmware_image.py image KEY.pem OUT [--payload-size N] [--crc HEX]
                    [--timestamp N] [--os N] [--version N]
      writes an image: the 369-byte header (big-endian fields, packed with
      struct) and a payload of N bytes, signed over bytes 142 to the end by
      `openssl dgst -md_gost12_256 -sign` (the engine comes from
      OPENSSL_CONF); the 64 signature bytes go in reversed, as the token
      keeps them, at offset 14.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

HEADER_SIZE = 369
SIGNATURE_OFFSET = 14
SIGNED_FROM = 142


def der_item(data, pos):
    """(tag, content start, content end) of the DER item at pos."""
    tag = data[pos]
    length = data[pos + 1]
    start = pos + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def verification_key(key_path):
    spki = subprocess.run(["openssl", "pkey", "-in", key_path, "-pubout", "-outform", "DER"],
                          check=True, capture_output=True).stdout
    _, body, _ = der_item(spki, 0)
    _, algorithm, algorithm_end = der_item(spki, body)
    _, _, oid_end = der_item(spki, algorithm)              # the key algorithm's OID
    _, params, _ = der_item(spki, oid_end)                 # SEQUENCE of the parameters
    _, _, paramset_end = der_item(spki, params)
    paramset = spki[params:paramset_end]                   # the parameter set's OID, tag and length included
    _, bits, bits_end = der_item(spki, algorithm_end)      # BIT STRING
    octets = spki[bits + 1:bits_end]                       # after the unused-bits byte
    _, value_start, value_end = der_item(octets, 0)
    return paramset.hex() + ":" + octets[value_start:value_end].hex()


def header(crc, version, timestamp, os_byte):
    return (struct.pack(">IHII", crc, version, 0x01020304, 0x05060708)
            + bytes(128)
            + struct.pack(">QII", timestamp, 0x11121314, 0x15161718)
            + bytes(range(160))
            + struct.pack(">H", 0x2122)
            + struct.pack(">B", os_byte)
            + struct.pack(">QQ", 0x3132333435363738, 0x4142434445464748)
            + bytes(range(100, 132)))


def image(key_path, out_path, payload_size, crc, timestamp, os_byte, version):
    data = bytearray(header(crc, version, timestamp, os_byte))
    assert len(data) == HEADER_SIZE
    data += bytes((i * 7 + 3) % 256 for i in range(payload_size))
    with tempfile.TemporaryDirectory() as tmp:
        signed = os.path.join(tmp, "signed.bin")
        signature = os.path.join(tmp, "signature.bin")
        with open(signed, "wb") as f:
            f.write(data[SIGNED_FROM:])
        subprocess.run(["openssl", "dgst", "-md_gost12_256", "-sign", key_path, "-out", signature, signed],
                       check=True, capture_output=True)
        with open(signature, "rb") as f:
            raw = f.read()
    if len(raw) != 64:
        sys.exit("unexpected signature length %d" % len(raw))
    data[SIGNATURE_OFFSET:SIGNATURE_OFFSET + 64] = raw[::-1]
    with open(out_path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    key = sub.add_parser("verification-key")
    key.add_argument("key")
    img = sub.add_parser("image")
    img.add_argument("key")
    img.add_argument("out")
    img.add_argument("--payload-size", type=int, default=256)
    img.add_argument("--crc", type=lambda t: int(t, 16), default=0x00AB12CD)
    img.add_argument("--timestamp", type=int, default=1700000000)
    img.add_argument("--os", type=int, default=1)
    img.add_argument("--version", type=int, default=1)
    args = parser.parse_args()
    if args.command == "verification-key":
        print(verification_key(args.key))
    else:
        image(args.key, args.out, args.payload_size, args.crc, args.timestamp, args.os, args.version)


if __name__ == "__main__":
    main()
