#!/bin/sh
# Seeds of the fuzz targets that read keys and PKI files, made with the
# openssl command and whatever engine OPENSSL_CONF loads (the build passes
# Debian's GOST engine, so nothing here comes from our own code), and the
# fixtures the targets hold fuzzed input against.
# Usage: make_openssl_seeds.sh <seed folder> <fixture folder>
set -eu
seeds=$1
data=$2
mkdir -p "$seeds" "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

folder() { mkdir -p "$seeds/$1"; echo "$seeds/$1"; }
pkey=$(folder engine_public_key)
priv=$(folder engine_private_key)
ktr=$(folder engine_key_transport)
certs=$(folder token_certificate)
crls=$(folder token_crl)
reqs=$(folder token_request)
cms=$(folder token_cms)

# --- keys of every algorithm and several parameter sets ----------------------
for spec in gost2001:A gost2001:XB gost2012_256:A gost2012_256:B gost2012_256:TCA gost2012_512:A gost2012_512:C; do
    alg=${spec%%:*}; set=${spec#*:}
    openssl genpkey -algorithm "$alg" -pkeyopt "paramset:$set" -out "$alg-$set.key"
    openssl pkey -in "$alg-$set.key" -outform DER -out "$priv/$alg-$set.der"
    openssl pkey -in "$alg-$set.key" -pubout -outform DER -out "$pkey/$alg-$set.der"
done

# --- key transports to fixed recipients of each algorithm ---------------------
# The target's first byte picks the recipient: 0 2001, 1 2012 (256 bits), 2 2012 (512 bits).
printf '0123456789abcdef0123456789abcdef' > cek
index=0
for pair in gost2001-A:recipient-2001 gost2012_256-A:recipient-2012-256 gost2012_512-A:recipient-2012-512; do
    key=${pair%%:*}; name=${pair#*:}
    cp "$key.key" "$data/$name.pem"
    openssl pkey -in "$key.key" -pubout -out "$name.pub"
    openssl pkeyutl -encrypt -pubin -inkey "$name.pub" -in cek -out transport
    { printf "\\$(printf '%03o' $index)"; cat transport; } > "$ktr/$name"
    index=$((index + 1))
done

# --- a root, a CA under it, a certificate and CRLs -------------------------------
cat > exts.cnf <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = md_gost12_256
policy = policy_any
unique_subject = no
copy_extensions = none
default_crl_days = 3650
[policy_any]
commonName = supplied
organizationName = optional
[x_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[x_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:http://ca.example.test/ca/0000x509.crl
[x_ee]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation, keyAgreement
extendedKeyUsage = 1.2.643.3.123.5.19
authorityKeyIdentifier = keyid
1.2.643.3.123.3.5 = ASN1:UTF8String:TLS-label
CNF
mkdir newcerts
: > index.txt
echo 1000 > serial
echo 01 > crlnumber
openssl req -new -x509 -key gost2012_256-A.key -subj "/CN=Fuzz Root/O=Bank" -days 3650 \
    -config exts.cnf -extensions x_root -md_gost12_256 -out root.pem
openssl req -new -key gost2012_256-B.key -subj "/CN=Fuzz CA/O=Bank" -out ca.csr -md_gost12_256
openssl ca -batch -config exts.cnf -extensions x_ca -cert root.pem -keyfile gost2012_256-A.key \
    -in ca.csr -out ca.pem -notext -days 3000 2>/dev/null
openssl req -new -key gost2012_512-A.key -out ee.csr -md_gost12_512 \
    -subj "/CN=Первичное подключение TLS/serialNumber=TLS-label/INN=007700000000/SNILS=12345678901" -utf8
openssl ca -batch -config exts.cnf -extensions x_ee -cert ca.pem -keyfile gost2012_256-B.key \
    -in ee.csr -out ee.pem -notext -days 2000 2>/dev/null
openssl req -new -key gost2001-A.key -subj "/CN=Revoked" -out revoked.csr
openssl ca -batch -config exts.cnf -extensions x_ee -cert ca.pem -keyfile gost2012_256-B.key \
    -in revoked.csr -out revoked.pem -notext -days 2000 2>/dev/null
openssl ca -config exts.cnf -revoke revoked.pem -crl_reason keyCompromise \
    -cert ca.pem -keyfile gost2012_256-B.key 2>/dev/null
openssl ca -gencrl -config exts.cnf -cert ca.pem -keyfile gost2012_256-B.key -out ca.crl.pem 2>/dev/null
: > index.txt
openssl ca -gencrl -config exts.cnf -cert root.pem -keyfile gost2012_256-A.key -out root.crl.pem 2>/dev/null
cp root.pem ca.pem ee.pem ca.crl.pem "$data/"

for c in root ca ee revoked; do
    cp "$c.pem" "$certs/$c.pem"
    openssl x509 -in "$c.pem" -outform DER -out "$certs/$c.der"
done
for c in ca root; do
    cp "$c.crl.pem" "$crls/$c.pem"
    openssl crl -in "$c.crl.pem" -outform DER -out "$crls/$c.der"
done
for r in ca ee revoked; do
    cp "$r.csr" "$reqs/$r.pem"
    openssl req -in "$r.csr" -outform DER -out "$reqs/$r.der"
done

# --- CMS: the signed business-system list, as PEM and DER, and a detached one --
printf 'Client bank;https://bank.example.test;tls.example.test:443;2;\r\n' > list.txt
openssl cms -sign -binary -nocerts -signer ee.pem -inkey gost2012_512-A.key -in list.txt \
    -outform PEM -out "$cms/list.pem"
openssl cms -sign -binary -signer ee.pem -inkey gost2012_512-A.key -in list.txt -outform DER -out "$cms/list.der"
openssl cms -sign -binary -signer ca.pem -inkey gost2012_256-B.key -in list.txt -outform PEM -out "$cms/detached.pem"
