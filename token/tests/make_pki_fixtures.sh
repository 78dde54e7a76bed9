#!/bin/sh
# Makes the certificates, CRLs, requests and CMS messages the PKI tests read,
# with the openssl command and whatever engine OPENSSL_CONF loads (the tests
# pass Debian's GOST engine, so nothing here comes from our own code).
# Usage: make_pki_fixtures.sh <output directory>
set -eu
out=$1
cd "$out"

# --- keys -------------------------------------------------------------------
gost_key() { openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$1.key"; }
for k in root root_noku root_b root_a_other ca ca2 ca_other ee; do
    gost_key "$k"
done
# Certificates that differ only in what they are issued for share a key.
for k in ca_sigonly ca_nocrlsign ca_eku; do cp ca_other.key "$k.key"; done
for k in ee_good ee_hold ee_remove ee_keycomp ee_noreason ee_root root_b_user expired notyet forever two_cn serial_a1; do
    cp ee.key "$k.key"
done
openssl genpkey -algorithm gost2012_512 -pkeyopt paramset:A -out gost512.key
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key 2>/dev/null

# --- certificate authorities --------------------------------------------------
cat > exts.cnf <<'EOF'
[ca]
default_ca = ca_default
[ca_default]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
default_md = md_gost12_256
policy = policy_any
unique_subject = no
email_in_dn = no
preserve = yes
copy_extensions = none
default_crl_days = 3650
[ca_numbered]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = md_gost12_256
policy = policy_any
unique_subject = no
preserve = yes
copy_extensions = none
default_crl_days = 3650
[policy_any]
commonName = supplied
organizationName = optional
[x_root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[x_root_noku]
basicConstraints = critical, CA:TRUE
subjectKeyIdentifier = hash
[x_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[x_ca_sigonly]
basicConstraints = critical, CA:TRUE
keyUsage = critical, digitalSignature
[x_ca_nocrlsign]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
[x_ca_eku]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
extendedKeyUsage = clientAuth
[x_ee]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = keyid
EOF

# new_db <dir> [first crl number]: an empty CA database; without a number the
# CRLs of that database carry no cRLNumber extension.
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
    (cd "$db" && openssl ca -batch -notext -config ../exts.cnf -name $section "$@" 2>/dev/null)
}
csr() { openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"; }

# issue <db> <issuer> <name> <subject> <extensions> <start> <end> [more ca options]
issue() {
    db=$1 issuer=$2 name=$3 subj=$4 ext=$5 start=$6 end=$7
    shift 7
    csr "$name" "$subj"
    if [ "$issuer" = self ]; then
        ca_cmd "$db" -selfsign -keyfile "../$name.key" -in "../$name.csr" -extensions "x_$ext" \
            -startdate "$start" -enddate "$end" -out "../$name.pem" "$@"
    else
        ca_cmd "$db" -cert "../$issuer.pem" -keyfile "../$issuer.key" -in "../$name.csr" \
            -extensions "x_$ext" -startdate "$start" -enddate "$end" -out "../$name.pem" "$@"
    fi
}

new_db db_root
new_db db_root_noku
new_db db_root_b 07
new_db db_root_a_other
new_db db_ca 0100000001
new_db db_ca2 01

issue db_root self root "/CN=Test Root A/O=Test Bank" root 20200101000000Z 20450101000000Z
issue db_root_noku self root_noku "/CN=Test Root Without Key Usage" root_noku 20200101000000Z 20450101000000Z
issue db_root_b self root_b "/CN=Test Root B" root 20200101000000Z 20450101000000Z
issue db_root_a_other self root_a_other "/CN=Test Root A/O=Test Bank" root 20200101000000Z 20450101000000Z

# The CA certificate has an exact lifetime the tests compare with.
issue db_root root ca "/CN=Test CA 1/O=Test Bank" ca 20210203040506Z 20390607080910Z
issue db_ca ca ca2 "/CN=Test CA 2/O=Test Bank" ca 20220101000000Z 20380101000000Z
issue db_root root ca_sigonly "/CN=Test CA Signature Only" ca_sigonly 20210101000000Z 20400101000000Z
issue db_root root ca_nocrlsign "/CN=Test CA Without CRL Sign" ca_nocrlsign 20210101000000Z 20400101000000Z
issue db_root root ca_eku "/CN=Test CA With Client Auth" ca_eku 20210101000000Z 20400101000000Z
issue db_root root ee_root "/CN=Test User Of Root" ee 20210101000000Z 20400101000000Z
# Root B issues a certificate with the serial number ee_keycomp gets from CA 1
# (1004) and revokes it, so its CRL lists that serial under another issuer.
echo 1004 > db_root_b/serial
issue db_root_b root_b root_b_user "/CN=Test User Of Root B" ee 20210101000000Z 20400101000000Z

for n in good hold remove keycomp noreason; do
    issue db_ca ca "ee_$n" "/CN=Test User $n" ee 20220101000000Z 20380101000000Z
done
issue db_ca ca expired "/CN=Test Expired" ee 20200101000000Z 20210101000000Z
issue db_ca ca notyet "/CN=Test Not Yet Valid" ee 20900101000000Z 20950101000000Z
issue db_ca ca forever "/CN=Test Forever" ee 20220101000000Z 99991231235959Z
issue db_ca ca two_cn "/CN=first name/CN=second name" ee 20220101000000Z 20380101000000Z -preserveDN
echo 00A1 > db_ca/serial
issue db_ca ca serial_a1 "/CN=Test Serial A1" ee 20220101000000Z 20380101000000Z

# Keys the certificate record cannot hold (a 512-bit GOST key, an RSA key).
openssl req -new -x509 -key gost512.key -subj "/CN=Test GOST 512" -days 3650 -out gost512.pem
openssl req -new -x509 -key rsa.key -subj "/CN=Test RSA" -days 3650 -out rsa.pem -sha256

# --- CRLs -----------------------------------------------------------------------
ca_cmd db_ca -cert ../ca.pem -keyfile ../ca.key -revoke ../ee_hold.pem -crl_hold holdInstructionReject
ca_cmd db_ca -cert ../ca.pem -keyfile ../ca.key -revoke ../ee_remove.pem -crl_reason removeFromCRL
ca_cmd db_ca -cert ../ca.pem -keyfile ../ca.key -revoke ../ee_keycomp.pem -crl_reason keyCompromise
ca_cmd db_ca -cert ../ca.pem -keyfile ../ca.key -revoke ../ee_noreason.pem
ca_cmd db_root_b -cert ../root_b.pem -keyfile ../root_b.key -revoke ../root_b_user.pem -crl_reason keyCompromise
gencrl() {
    db=$1 issuer=$2 name=$3
    shift 3
    ca_cmd "$db" -gencrl -cert "../$issuer.pem" -keyfile "../$issuer.key" -out "../$name.pem" "$@"
}
# First CRL of the CA: number 2^32 + 1.
gencrl db_ca ca ca_crl
openssl crl -in ca_crl.pem -outform DER -out ca_crl.der
# Three more of the same issuer, made out of order of their lastUpdate.
gencrl db_ca ca ca_crl_t1 -crl_lastupdate 20230101000000Z -crl_nextupdate 20330101000000Z
gencrl db_ca ca ca_crl_t3 -crl_lastupdate 20230301000000Z -crl_nextupdate 20330101000000Z
gencrl db_ca ca ca_crl_t2 -crl_lastupdate 20230201000000Z -crl_nextupdate 20330101000000Z
gencrl db_root root root_crl
gencrl db_ca2 ca2 ca2_crl
gencrl db_root_b root_b root_b_crl
gencrl db_root_a_other root_a_other root_a_other_crl

# --- requests and CMS -------------------------------------------------------------
openssl pkey -in ee_good.key -pubout -outform DER -out ee_good.pub.der
openssl req -new -key ee_good.key -subj "/CN=Test User good" -out ee_good.req.pem
printf 'Business systems payload\n' > payload.txt
openssl cms -sign -nodetach -binary -in payload.txt -signer ee_good.pem -inkey ee_good.key \
    -outform PEM -out signed.pem
openssl cms -cmsout -in signed.pem -inform PEM -outform DER -out signed.der
grep -v -- '-----' signed.pem > signed.b64
openssl cms -sign -binary -in payload.txt -signer ee_good.pem -inkey ee_good.key \
    -outform PEM -out detached.pem

# --- answers of the peer ------------------------------------------------------------
for c in root ca ca2 ee_good serial_a1 two_cn notyet; do
    openssl x509 -in "$c.pem" -noout -fingerprint -sha256 > "$c.fingerprint"
    openssl x509 -in "$c.pem" -noout -serial > "$c.serial"
    openssl x509 -in "$c.pem" -outform DER -out "$c.der"
done
rm -f ./*.csr
echo done > complete
