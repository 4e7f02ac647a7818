#!/usr/bin/env bash
# Runs the Zulmo relay on this machine: http://127.0.0.1:PORT, public addresses
# http://{name}.localhost:PORT/mcp. Installs its npm packages on first use.
#   usage: relay/run-local.sh [--tls] PORT [STATE_DIR]     (STATE_DIR default: relay/.state)
#
# --tls serves HTTPS with a throwaway certificate authority made once in STATE_DIR/tls (ca.pem):
# the relay is https://localhost:PORT and public addresses https://{name}.relay.localhost:PORT/mcp,
# which HTTPS clients such as mcp-remote accept once they trust ca.pem (NODE_EXTRA_CA_CERTS).
# RELAY_TLS_CERT and RELAY_TLS_KEY name a certificate of your own instead.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tls=0
if [ "${1:-}" = "--tls" ]; then
  tls=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--tls] PORT [STATE_DIR]" >&2; exit 2; }
command -v node >/dev/null || { echo "run-local.sh: node is not installed" >&2; exit 127; }
"$here/install.sh"

if [ "$tls" = 1 ] && [ -z "${RELAY_TLS_CERT:-}" ]; then
  command -v openssl >/dev/null || { echo "run-local.sh: --tls needs openssl" >&2; exit 127; }
  state="${2:-$here/.state}"
  dir="$state/tls"
  if [ ! -f "$dir/relay.pem" ]; then
    mkdir -p "$dir"
    chmod 700 "$dir"
    # Clients refuse a wildcard directly under "localhost", so names live under relay.localhost.
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=Zulmo local relay CA" \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout "$dir/relay.key" -out "$dir/relay.csr" 2>/dev/null
    printf '%s\n' "subjectAltName=DNS:localhost,DNS:*.relay.localhost,IP:127.0.0.1" \
      "extendedKeyUsage=serverAuth" >"$dir/ext"
    openssl x509 -req -in "$dir/relay.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -days 825 -extfile "$dir/ext" -out "$dir/relay.pem" 2>/dev/null
  fi
  export RELAY_TLS_CERT="$dir/relay.pem" RELAY_TLS_KEY="$dir/relay.key"
  export RELAY_DOMAIN="${RELAY_DOMAIN:-relay.localhost}"
  echo "Certificate authority: $dir/ca.pem (relayCAFile; NODE_EXTRA_CA_CERTS for Node clients)"
fi
exec node "$here/local.mjs" "$@"
