#!/usr/bin/env bash
# Answers the administrator token's certificate request with the demo CA of
# the first run, as a bank's CA answers it: the request's subject and
# extensions kept, the CA's key identifier added, valid until the demo CA's
# own certificate ends. Usage: scripts/answer-admin-request.sh REQUEST
# (the page writes build/ruvevInitCerRequest.pem). The certificate goes
# beside the request as ruvevInitCertificate.pem; its path is the standard
# output. Demo material: a site sends its request to the bank's CA.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/demo-tokens.sh"
if [ $# -ne 1 ]; then
  echo "usage: $0 REQUEST" >&2
  exit 2
fi
answer_admin_request "$1"
