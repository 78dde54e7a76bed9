#!/bin/sh
# Makes the certificates, CRLs and keys the token tests use, with the openssl
# command and the engine OPENSSL_CONF loads (the tests pass Debian's GOST
# engine, so nothing here comes from the workstation's own code):
#   root.pem/.key        the bank's root
#   ca.pem/.key          an intermediate CA below it; it issues the
#                        administrator token's certificate
#   other_root.pem/.key  a root the tokens are not given
#   root_crl.pem, ca_crl.pem, ca_crl.der, other_root_crl.pem
#   firmware.key         signs firmware images
#   firmware_verification_key.txt  its public half for `vltoken create
#                        --verification-key`
# Usage: make_token_fixtures.sh <output directory>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
cd "$out"

for k in root ca other_root firmware; do
    openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$k.key"
done

cat > exts.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[x_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[x_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[crl_ext]
authorityKeyIdentifier = keyid
CNF
# One CA database per issuer of a CRL.
for issuer in root ca other_root; do
    cat >> exts.cnf <<CNF
[ca_$issuer]
dir = db_$issuer
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
crlnumber = \$dir/crlnumber
certificate = $issuer.pem
private_key = $issuer.key
default_md = md_gost12_256
default_crl_days = 3650
CNF
done

self_signed() {
    openssl req -new -x509 -config exts.cnf -extensions x_root -key "$1.key" -subj "$2" \
        -days 7300 -md_gost12_256 -out "$1.pem"
}
self_signed root "/CN=Token Test Root/O=Test Bank"
self_signed other_root "/CN=Other Test Root/O=Other Bank"

openssl req -new -config exts.cnf -key ca.key -subj "/CN=Token Test CA/O=Test Bank" -out ca.csr
openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -set_serial 0x1001 -days 7000 \
    -extfile exts.cnf -extensions x_ca -md_gost12_256 -out ca.pem

crl() {
    mkdir -p "db_$1"
    : > "db_$1/index.txt"
    echo 01 > "db_$1/crlnumber"
    openssl ca -batch -config exts.cnf -name "ca_$1" -gencrl -crlexts crl_ext -out "$1_crl.pem" 2>/dev/null
}
crl root
crl ca
crl other_root
openssl crl -in ca_crl.pem -outform DER -out ca_crl.der

"${PYTHON3:-python3}" "$here/firmware_image.py" verification-key firmware.key > firmware_verification_key.txt
