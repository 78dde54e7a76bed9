#!/bin/sh
# Seeds of the fuzz targets that read keys and PKI files, made with the
# openssl command and whatever engine OPENSSL_CONF loads (the build passes
# Debian's GOST engine, so nothing here comes from our own code), and the
# fixtures the targets hold fuzzed input against.
# Usage: make_openssl_seeds.sh <seed folder> <fixture folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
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

# --- certificates, CRLs, requests and CMS messages --------------------------------
# The PKI tests' fixtures: roots, CAs, certificates valid, expired, revoked
# and on hold, CRLs with and without numbers, a request and signed messages.
mkdir pki
sh "$here/../token/tests/make_pki_fixtures.sh" "$work/pki" >/dev/null
cp pki/root.pem pki/ca.pem pki/ee_good.pem pki/ca_crl.pem "$data/"
for f in pki/*.pem pki/*.der; do
    name=$(basename "$f")
    case $name in
        *crl*) cp "$f" "$crls/" ;;
        *.req.pem) cp "$f" "$reqs/" ;;
        signed.* | detached.*) cp "$f" "$cms/" ;;
        *.pub.der) cp "$f" "$pkey/" ;;
        *) cp "$f" "$certs/" ;;
    esac
done
cp pki/signed.b64 "$cms/"
# A user request as the token classes make it: 512-bit key, the extra subject attributes.
openssl req -new -key gost2012_512-A.key -out "$reqs/user.pem" -md_gost12_512 -utf8 \
    -subj "/CN=Первичное подключение TLS/serialNumber=TLS-label/INN=007700000000/SNILS=12345678901"
openssl req -in "$reqs/user.pem" -outform DER -out "$reqs/user.der"

# The list file target reads a mode byte first: 0 for a list file.
lists=$(folder files_business_system_list)
printf 'ICMSC\r\nClient bank;https://bank.example.test;tls.example.test:443;2;\r\nThin;http://a.test;b.test:443;1;\r\n' > list.txt
openssl cms -sign -binary -nocerts -signer pki/ee_good.pem -inkey pki/ee_good.key -in list.txt -outform PEM -out list.pem
openssl cms -sign -binary -nocerts -signer pki/ee_good.pem -inkey pki/ee_good.key -in list.txt -outform DER -out list.der
for f in list.pem list.der; do { printf '\000'; cat "$f"; } > "$lists/$f"; done
{ printf '\000'; sed '1d;$d' list.pem; } > "$lists/list.b64"
