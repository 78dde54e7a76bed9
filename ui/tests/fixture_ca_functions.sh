# Shell functions for the openssl CA fixtures of the ui tests, sourced by
# make_table_fixtures.sh and make_validation_fixtures.sh in their output
# folder:
#   write_ca_config               ca.cnf: the CA sections and the extensions
#                                 x_root, x_ca, x_admin (an administrator
#                                 certificate) and x_user (an end entity)
#   new_db DIR [NUMBER]           a CA database; with a (hexadecimal) first
#                                 CRL number its CRLs carry cRLNumber
#   ca_cmd DB ARGS...             `openssl ca` on that database
#   issue DB ISSUER|self NAME SUBJECT EXT START END
#                                 NAME.pem for NAME.key, valid START..END
#   gencrl DB ISSUER NAME ARGS... NAME.pem, a CRL of ISSUER

# ca_section <name> [numbered]: a numbered section gives its CRLs a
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

write_ca_config() {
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
[x_admin]
basicConstraints = critical, CA:TRUE
keyUsage = critical, nonRepudiation, digitalSignature, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[x_user]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = keyid
CNF
    } > ca.cnf
}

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

issue() {
    db=$1 issuer=$2 name=$3 subj=$4 ext=$5 start=$6 end=$7
    openssl req -new -utf8 -key "$name.key" -subj "$subj" -out "$name.csr"
    if [ "$issuer" = self ]; then
        ca_cmd "$db" -selfsign -keyfile "../$name.key" -in "../$name.csr" -extensions "x_$ext" \
            -startdate "$start" -enddate "$end" -out "../$name.pem"
    else
        ca_cmd "$db" -cert "../$issuer.pem" -keyfile "../$issuer.key" -in "../$name.csr" \
            -extensions "x_$ext" -startdate "$start" -enddate "$end" -out "../$name.pem"
    fi
}

gencrl() {
    db=$1 issuer=$2 name=$3
    shift 3
    ca_cmd "$db" -gencrl -cert "../$issuer.pem" -keyfile "../$issuer.key" -out "../$name.pem" "$@"
}
