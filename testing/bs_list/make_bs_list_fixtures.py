#!/usr/bin/env python3
"""Business-system list files made without the workstation's code.

For every list below: <name>.content holds the list text as python's cp1251
codec writes it; <name>.pem (CR LF lines, as the workstation writes its
files), <name>.lf.pem (LF lines, as openssl writes them), <name>.der and
<name>.b64 (bare Base64, CR LF lines) hold it signed with
`openssl cms -sign -binary -nodetach -nocerts` by signer.key (certificate
signer.pem, self-signed). <name>.detached.pem is the same signature without
the content. <name>.thumbprints holds, one a line, hashlib's SHA-256 of the
UTF-8 name, client type, internet address and TLS server of every system of
the lists that parse. The openssl command uses whatever engine OPENSSL_CONF loads (the
tests load Debian's GOST engine).
Usage: make_bs_list_fixtures.py <output directory>
"""
import hashlib
import os
import subprocess
import sys

out = sys.argv[1]
CRLF = "\r\n"


def lines(*rows):
    return "".join(row + CRLF for row in rows)


LISTS = {
    "two_rows": lines("ICMSC", "A;addr;srv;1;", "Б;b;c;2;"),
    "cyrillic": lines("ICMSC", "Система «Ёлка» №1;ёлка.рф;tls.ёлка.рф:443;2;",
                      "Касса — тонкий клиент;касса.рф;сервер;1;"),
    "three_parts": lines("ICMSC", "X;Y;Z"),
    "extra_parts": lines("ICMSC", "X;Y;Z;1;extra;more"),
    "empty_field": lines("ICMSC", "X;;Z;1;"),
    "space_fields": lines("ICMSC", " ; ; ; ;"),
    "blank_lines": lines("ICMSC", "", "A;addr;srv;1;", "", ""),
    "header_only": lines("ICMSC"),
    "empty": "",
    "no_final_line_end": lines("ICMSC") + "A;addr;srv;1;",
    "lf_only": "ICMSC\nA;addr;srv;1;\nБ;b;c;2;\n",
    "no_header": lines("A;addr;srv;1;", "Б;b;c;2;"),
    "bad_third_line": lines("ICMSC", "A;addr;srv;1;", "Б;b;c;2;", "X;Y", "C;c;c;1;"),
}


def thumbprints(text):
    """hashlib's thumbprint of every system line, None when a line is short."""
    prints = []
    for line in text.split(CRLF)[1:]:
        if not line:
            continue
        parts = line.split(";")
        if len(parts) < 4:
            return None
        name, address, server, client_type = parts[:4]
        data = (name + client_type + address + server).encode("utf-8")
        prints.append(hashlib.sha256(data).hexdigest())
    return prints


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL)


def path(name):
    return os.path.join(out, name)


def to_crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


openssl("genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A",
        "-out", path("signer.key"))
openssl("req", "-new", "-x509", "-key", path("signer.key"), "-subj", "/CN=List signer",
        "-days", "3650", "-md_gost12_256", "-out", path("signer.pem"))
signer = ["-signer", path("signer.pem"), "-inkey", path("signer.key")]

for name, text in LISTS.items():
    content = path(name + ".content")
    with open(content, "wb") as f:
        f.write(text.encode("cp1251"))
    prints = thumbprints(text)
    if prints is not None:
        with open(path(name + ".thumbprints"), "w") as f:
            f.write("".join(p + "\n" for p in prints))
    openssl("cms", "-sign", "-binary", "-nodetach", "-nocerts", "-in", content, *signer,
            "-outform", "DER", "-out", path(name + ".der"))
    openssl("cms", "-cmsout", "-inform", "DER", "-in", path(name + ".der"),
            "-outform", "PEM", "-out", path(name + ".lf.pem"))
    with open(path(name + ".lf.pem"), "rb") as f:
        pem = f.read()
    with open(path(name + ".pem"), "wb") as f:
        f.write(to_crlf(pem))
    bare = b"".join(line + b"\n" for line in pem.splitlines() if not line.startswith(b"-----"))
    with open(path(name + ".b64"), "wb") as f:
        f.write(to_crlf(bare))
    openssl("cms", "-sign", "-binary", "-nocerts", "-in", content, *signer,
            "-outform", "PEM", "-out", path(name + ".detached.pem"))
