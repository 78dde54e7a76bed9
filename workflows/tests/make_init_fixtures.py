#!/usr/bin/env python3
"""Inputs of an initialisation run made without our code.

With the openssl command and whatever engine OPENSSL_CONF loads (the tests
pass Debian's GOST engine):
  root.pem, root.key          a root CA "Init Test Root"
  ca.pem, ca.key              an intermediate CA "Init Test CA" issued by the root
  ca.cnf, ca_db/              what `openssl ca -preserveDN` needs to issue the
                              administrator certificate at test time
                              (extensions x_admin)
  root_crl.pem, ca_crl_old.der, ca_crl.pem
                              CRLs of the root and two of the CA (the second newer)
  fw_key.pem                  the firmware signing key (GOST R 34.10-2012, 256 bits,
                              CryptoPro A)
  verification_key.txt        PARAMSET_DER_HEX:VALUE_HEX of that key, as
                              `vltoken create --verification-key` takes it
  fw1.bin, fw2.bin            firmware images signed with that key (the image
                              carries the signature as r || s, each little-endian:
                              the byte reversal of openssl's)
  fw_bad.bin                  an image whose signature belongs to other data
Usage: make_init_fixtures.py <output directory>
"""
import os
import random
import struct
import subprocess
import sys

out = sys.argv[1]
os.chdir(out)
rng = random.Random(20240229)


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def write(name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(name, mode) as f:
        f.write(data)


# --- certificate authorities ---------------------------------------------------
write("ca.cnf", """[ca]
default_ca = ca_default
[ca_default]
dir = ./ca_db
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = md_gost12_256
default_days = 3650
default_crl_days = 3650
policy = policy_any
unique_subject = no
preserve = yes
copy_extensions = none
[policy_any]
commonName = supplied
[x_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[x_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[x_admin]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature, nonRepudiation, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
""")


def new_db(path, crl_number):
    os.makedirs(os.path.join(path, "newcerts"))
    write(os.path.join(path, "index.txt"), "")
    write(os.path.join(path, "serial"), "1000\n")
    write(os.path.join(path, "crlnumber"), crl_number + "\n")


for name in ("root", "ca"):
    openssl("genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", name + ".key")

new_db("root_db", "01")
new_db("ca_db", "0100")


def run_ca(db, *args):
    # The configuration names ./ca_db; the root's database is swapped in by
    # running in a copy of the configuration.
    config = "ca.cnf" if db == "ca_db" else "root.cnf"
    openssl("ca", "-batch", "-notext", "-config", config, *args)


write("root.cnf", open("ca.cnf").read().replace("dir = ./ca_db", "dir = ./root_db"))
openssl("req", "-new", "-key", "root.key", "-subj", "/CN=Init Test Root/O=Init Test Bank", "-out", "root.csr")
run_ca("root_db", "-selfsign", "-keyfile", "root.key", "-in", "root.csr", "-extensions", "x_root",
       "-startdate", "20200101000000Z", "-enddate", "20450101000000Z", "-out", "root.pem")
openssl("req", "-new", "-key", "ca.key", "-subj", "/CN=Init Test CA/O=Init Test Bank", "-out", "ca.csr")
run_ca("root_db", "-cert", "root.pem", "-keyfile", "root.key", "-in", "ca.csr", "-extensions", "x_ca",
       "-startdate", "20210101000000Z", "-enddate", "20440101000000Z", "-out", "ca.pem")

run_ca("root_db", "-gencrl", "-cert", "root.pem", "-keyfile", "root.key", "-out", "root_crl.pem")
run_ca("ca_db", "-gencrl", "-cert", "ca.pem", "-keyfile", "ca.key", "-crl_lastupdate", "20230101000000Z",
       "-crl_nextupdate", "20330101000000Z", "-out", "ca_crl_old.pem")
openssl("crl", "-in", "ca_crl_old.pem", "-outform", "DER", "-out", "ca_crl_old.der")
os.remove("ca_crl_old.pem")
run_ca("ca_db", "-gencrl", "-cert", "ca.pem", "-keyfile", "ca.key", "-crl_lastupdate", "20240101000000Z",
       "-crl_nextupdate", "20340101000000Z", "-out", "ca_crl.pem")

# --- firmware images -----------------------------------------------------------------
openssl("genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", "fw_key.pem")
spki = openssl("pkey", "-in", "fw_key.pem", "-pubout", "-outform", "DER")
# The key value is the content of the OCTET STRING that ends the public key
# (x then y, each little-endian): its last 64 bytes.
value = spki[-64:]
cryptopro_a = bytes.fromhex("06072a850302022301")
write("verification_key.txt", cryptopro_a.hex() + ":" + value.hex())

HEADER = struct.Struct(">IHII128sQII160sHBQQ32s")
SIGNED_FROM = 142


def image(payload):
    fields = [rng.getrandbits(32), 1, rng.getrandbits(32), rng.getrandbits(32), bytes(128),
              rng.getrandbits(64), rng.getrandbits(32), rng.getrandbits(32),
              bytes(rng.getrandbits(8) for _ in range(160)), rng.getrandbits(16), 1,
              rng.getrandbits(64), rng.getrandbits(64), bytes(rng.getrandbits(8) for _ in range(32))]
    return HEADER.pack(*fields) + payload


def sign(data):
    # openssl gives s || r big-endian; the image holds the reversal.
    signature = openssl("dgst", "-md_gost12_256", "-sign", "fw_key.pem", "-binary", data=data)
    assert len(signature) == 64
    return signature[::-1]


def signed(data, signature):
    return data[:14] + signature + bytes(128 - len(signature)) + data[14 + 128:]


for name, size in (("fw1", 3000), ("fw2", 500)):
    data = image(bytes(rng.getrandbits(8) for _ in range(size)))
    write(name + ".bin", signed(data, sign(data[SIGNED_FROM:])))
other = image(b"other data")
bad = image(b"payload of the bad image")
write("fw_bad.bin", signed(bad, sign(other[SIGNED_FROM:])))

for leftover in ("root.csr", "ca.csr"):
    os.remove(leftover)
write("complete", "done\n")
