#!/bin/sh
# Certificates and CRLs for the initialisation page's certificate checks,
# made by the openssl command with the engine OPENSSL_CONF loads (the tests
# pass Debian's GOST engine). Their end dates are counted from now, so the
# files are made afresh for every test program:
#   root            self-signed, ends in 20 years ("Корневой УЦ Проверки")
#   other_root      self-signed root the tables do not list
#   ca              issued by root, ends in 10 years
#   ca_35m          issued by root, ends in 35 months
#   ca_warn         issued by root, ends in 36 months and 10 days
#   admin           the administrator certificate, issued by ca (8 years)
#   admin_35m       issued by ca_35m; admin_warn issued by ca_warn
#   expired_root    self-signed, ended a year ago
#   user            an end-entity certificate issued by ca (not a CA)
# CRLs (PEM), each issued by the name before the first underscore:
#   root_hold_ca    root puts ca on hold (certificateHold)
#   root_remove_ca  root lists ca with reason removeFromCRL
#   root_revoke_ca  root revokes ca (keyCompromise)
#   root_hold_root  root puts itself on hold
#   root_revoke_root root revokes itself (keyCompromise)
#   root_empty      root revokes nothing
#   ca_empty        ca revokes nothing (also as .der)
#   other_empty     other_root revokes nothing
# Usage: make_validation_fixtures.sh <output directory>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fixture_ca_functions.sh"
out=$1
cd "$out"

at() { date -u -d "$1" +%Y%m%d%H%M%SZ; }

for k in root other_root ca ca_35m ca_warn admin admin_35m admin_warn expired_root user; do
    openssl genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out "$k.key"
done

write_ca_config

year_ago=$(at '-1 year')
new_db db_root
new_db db_other
new_db db_ca
new_db db_ca_35m
new_db db_ca_warn
new_db db_expired
issue db_root self root "/CN=Корневой УЦ Проверки/O=Банк" root "$year_ago" "$(at '+20 years')"
issue db_other self other_root "/CN=Чужой корневой УЦ" root "$year_ago" "$(at '+20 years')"
issue db_expired self expired_root "/CN=Истёкший корневой УЦ" root "$(at '-3 years')" "$year_ago"
issue db_root root ca "/CN=УЦ Проверки/O=Банк" ca "$year_ago" "$(at '+10 years')"
issue db_root root ca_35m "/CN=УЦ на 35 месяцев/O=Банк" ca "$year_ago" "$(at '+35 months')"
issue db_root root ca_warn "/CN=УЦ на 36 месяцев и 10 дней/O=Банк" ca "$year_ago" "$(at '+36 months +10 days')"
issue db_ca ca admin "/CN=АРМ Администратора/O=Банк" admin "$year_ago" "$(at '+8 years')"
issue db_ca_35m ca_35m admin_35m "/CN=АРМ под УЦ на 35 месяцев/O=Банк" admin "$year_ago" "$(at '+5 years')"
issue db_ca_warn ca_warn admin_warn "/CN=АРМ под УЦ на 36 месяцев/O=Банк" admin "$year_ago" "$(at '+5 years')"
issue db_ca ca user "/CN=Пользователь" user "$year_ago" "$(at '+5 years')"

# crl <name> <issuer> [<revoked cert> <reason options...>]: one database per CRL.
crl() {
    name=$1 issuer=$2
    shift 2
    db="db_crl_$name"
    new_db "$db"
    if [ $# -gt 0 ]; then
        cert=$1
        shift
        ca_cmd "$db" -cert "../$issuer.pem" -keyfile "../$issuer.key" -revoke "../$cert.pem" "$@"
    fi
    gencrl "$db" "$issuer" "$name"
}
crl root_hold_ca root ca -crl_hold holdInstructionReject
crl root_remove_ca root ca -crl_reason removeFromCRL
crl root_revoke_ca root ca -crl_reason keyCompromise
crl root_hold_root root root -crl_hold holdInstructionReject
crl root_revoke_root root root -crl_reason keyCompromise
crl root_empty root
crl ca_empty ca
crl other_empty other_root
openssl crl -in ca_empty.pem -outform DER -out ca_empty.der
rm -f ./*.csr
