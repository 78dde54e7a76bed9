#!/bin/sh
# Certificates and CRLs for the certificate and CRL table tests, made by the
# openssl command with whatever engine OPENSSL_CONF loads (the tests pass
# Debian's GOST engine, so nothing here comes from our own code), and the
# texts openssl prints for some of them (names as UTF-8: the default options
# with bytes from 0x80 up left unescaped).
# Usage: make_table_fixtures.sh <output directory>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fixture_ca_functions.sh"
out=$1
cd "$out"

for k in root ca ca2 ca3 other_root; do
    openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$k.key"
done

write_ca_config

new_db db_root
new_db db_other
new_db db_ca 01
roots="20200101000000Z 20450101000000Z"
cas="20210101000000Z 20440101000000Z"
issue db_root self root "/CN=Корневой УЦ Банка/O=Банк" root $roots
issue db_other self other_root "/CN=Чужой корневой УЦ" root $roots
issue db_root root ca "/CN=УЦ Банка 1/O=Банк" ca $cas
issue db_root root ca2 "/CN=УЦ Банка 2/O=Банк" ca $cas
issue db_root root ca3 "/CN=УЦ Банка 3/O=Банк" ca $cas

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
