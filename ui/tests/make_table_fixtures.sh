#!/bin/sh
# Certificates and CRLs for the certificate and CRL table tests, made by the
# openssl command with whatever engine OPENSSL_CONF loads (the tests pass
# Debian's GOST engine, so nothing here comes from our own code), and the
# texts openssl prints for some of them (names as UTF-8: the default options
# with bytes from 0x80 up left unescaped).
# Usage: make_table_fixtures.sh <output directory>
set -eu
out=$1
cd "$out"

for k in root ca ca2 ca3 other_root; do
    openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$k.key"
done

# ca_section <name> [numbered]: a CA section; a numbered one gives its CRLs a
# cRLNumber counted on in the database's number file.
ca_section() {
    printf '[%s]\n' "$1"
    cat <<'SECTION'
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = md_gost12_256
policy = policy_any
unique_subject = no
preserve = yes
copy_extensions = none
default_crl_days = 3650
SECTION
    if [ $# -gt 1 ]; then echo 'crlnumber = $dir/crlnumber'; fi
}
{
    printf '[ca]\ndefault_ca = ca_default\n'
    ca_section ca_default
    ca_section ca_numbered numbered
    cat <<'CNF'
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
CNF
} > ca.cnf

# new_db <dir> [first CRL number, hex]: without a number the CRLs of that
# database carry no cRLNumber extension.
new_db() {
    mkdir -p "$1/newcerts"
    : > "$1/index.txt"
    echo 1000 > "$1/serial"
    if [ $# -gt 1 ]; then echo "$2" > "$1/crlnumber"; fi
}
ca_cmd() {
    db=$1; shift
    section=ca_default
    if [ -f "$db/crlnumber" ]; then section=ca_numbered; fi
    (cd "$db" && openssl ca -batch -notext -utf8 -config ../ca.cnf -name $section "$@" 2>/dev/null)
}
# issue <db> <issuer|self> <name> <subject> <extensions>
issue() {
    db=$1 issuer=$2 name=$3 subj=$4 ext=$5
    openssl req -new -utf8 -key "$name.key" -subj "$subj" -out "$name.csr"
    if [ "$issuer" = self ]; then
        ca_cmd "$db" -selfsign -keyfile "../$name.key" -in "../$name.csr" -extensions "x_$ext" \
            -startdate 20200101000000Z -enddate 20450101000000Z -out "../$name.pem"
    else
        ca_cmd "$db" -cert "../$issuer.pem" -keyfile "../$issuer.key" -in "../$name.csr" \
            -extensions "x_$ext" -startdate 20210101000000Z -enddate 20440101000000Z -out "../$name.pem"
    fi
}
gencrl() {
    db=$1 issuer=$2 name=$3
    shift 3
    ca_cmd "$db" -gencrl -cert "../$issuer.pem" -keyfile "../$issuer.key" -out "../$name.pem" "$@"
}

new_db db_root
new_db db_other
new_db db_ca 01
issue db_root self root "/CN=Корневой УЦ Банка/O=Банк" root
issue db_other self other_root "/CN=Чужой корневой УЦ" root
issue db_root root ca "/CN=УЦ Банка 1/O=Банк" ca
issue db_root root ca2 "/CN=УЦ Банка 2/O=Банк" ca
issue db_root root ca3 "/CN=УЦ Банка 3/O=Банк" ca

# CRLs of one issuer numbered 1, 2, 2^31 and 2^31 + 1: openssl reads the
# number file as hexadecimal and counts on from it.
gencrl db_ca ca ca_crl_1
gencrl db_ca ca ca_crl_2
echo 80000000 > db_ca/crlnumber
gencrl db_ca ca ca_crl_2p31
gencrl db_ca ca ca_crl_2p31_plus_1
openssl crl -in ca_crl_1.pem -outform DER -out ca_crl_1.der
# Two CRLs without a number of another issuer, issued at different times.
gencrl db_root root root_crl_a -crl_lastupdate 20230101000000Z -crl_nextupdate 20330101000000Z
gencrl db_root root root_crl_b -crl_lastupdate 20230201000000Z -crl_nextupdate 20330101000000Z
gencrl db_other other_root other_crl

for c in root ca ca2 ca3 other_root; do
    openssl x509 -in "$c.pem" -outform DER -out "$c.der"
    openssl x509 -in "$c.pem" -noout -text -nameopt oneline,-esc_msb > "$c.text"
done
for c in ca_crl_1 root_crl_a; do
    openssl crl -in "$c.pem" -noout -text -nameopt oneline,-esc_msb > "$c.text"
done
for n in 1 2 2p31 2p31_plus_1; do
    openssl crl -in "ca_crl_$n.pem" -noout -crlnumber > "ca_crl_$n.number"
done
rm -f ./*.csr
