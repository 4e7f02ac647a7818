#!/usr/bin/env bash
# The MCP conformance suite's scenarios that apply to a tools-only stateless server, at
# 2025-11-25 and at 2026-07-28.
source "$(dirname "$0")/lib.sh"
peers="$(peers_dir)"
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR
RESULTS="$ZULMO_HOME/conformance" "$peers/conformance/run.sh" "$ZULMO_URL" "$ZULMO_KEY"
# The next suite release adds wire-schema validation of every message and tool-name checks.
ALPHA=1 RESULTS="$ZULMO_HOME/conformance-next" "$peers/conformance/run.sh" "$ZULMO_URL" "$ZULMO_KEY"

# The 2026-07-28 scenarios at that revision's wire, through the peers' key-adding proxy. The checks
# that cannot apply are listed, with why, in support/conformance-2026-expected.yml; the suite fails
# on any other failure, and on a listed check that starts to pass.
conf="$peers/conformance"
node22="$conf/node_modules/.bin/node"
"$node22" "$conf/auth-proxy.mjs" "$ZULMO_URL" "$ZULMO_KEY" 0 >"$ZULMO_HOME/proxy.log" 2>&1 &
proxy=$!
trap 'kill "$ZULMO_PID" "$proxy" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do grep -q PROXY_PORT= "$ZULMO_HOME/proxy.log" && break; sleep 0.1; done
port="$(sed -n 's/^PROXY_PORT=//p' "$ZULMO_HOME/proxy.log")"
for scenario in server-stateless tools-list caching http-header-validation \
  dns-rebinding-protection server-sse-multiple-streams; do
  echo "== $scenario at 2026-07-28"
  "$node22" "$conf/node_modules/conformance-alpha/dist/index.js" server \
    --url "http://127.0.0.1:$port/mcp" --scenario "$scenario" --spec-version 2026-07-28 \
    --expected-failures "$(dirname "$0")/support/conformance-2026-expected.yml" \
    -o "$ZULMO_HOME/conformance-2026" 2>&1 | sed -n '/^Passed:/p;/^  - /p'
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$scenario failed at 2026-07-28" >&2; exit 1; }
done
kill "$proxy"
zulmo_stop
