#!/usr/bin/env bash
# Apps that cannot send the access key connect through OAuth at the public address of the local
# relay over TLS, approved on this computer:
# - the real mcp-remote without --header: it registers, opens the authorize page through BROWSER
#   (a small program that types the code this computer's notification shows, and again clicks
#   the notification's Allow instead), exchanges the code, lists the tools and calls one;
# - the TypeScript SDK client's own OAuthClientProvider, 1.x (from the peers) and 2.x.
# Each app then has its own grant (zulmo apps).
source "$(dirname "$0")/lib.sh"
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
peers="$(peers_dir)"
oauth="$here/support/oauth"

oauth_world_enter "$bin" zulmo-oauth-e2e

# mcp-remote in OAuth mode: no --header, so its first request gets 401 and it starts the flow.
mcp_remote() {  # mcp_remote MODE: code or allow
  local mode=$1 log="$work/browser-$1.log"
  : >"$log"
  env "${NODE_ENV_ARGS[@]}" BROWSER="$oauth/browser.mjs" ZULMO_OAUTH_MODE="$mode" \
    ZULMO_OAUTH_LOG="$log" MCP_REMOTE_CONFIG_DIR="$work/mcp-remote-$mode" DRIVE_TIMEOUT_MS=120000 \
    node "$peers/clients/stdio-drive.mjs" mac_status '{}' "$work/mcp-remote-$mode.err" -- \
    node "$peers/clients/node_modules/mcp-remote/dist/proxy.js" "$PUBLIC" --transport http-only \
    >"$work/mcp-remote-$mode.out" 2>&1 || {
      cat "$work/mcp-remote-$mode.out" "$work/mcp-remote-$mode.err" "$log" >&2
      fail "mcp-remote with $mode"
    }
  grep -q "^opened $ORIGIN/oauth/authorize?" "$log" || fail "mcp-remote ($mode) opened: $(cat "$log")"
  grep -Eq "^redirected to http://(127\.0\.0\.1|localhost):[0-9]+/oauth/callback with .*code" "$log" ||
    fail "mcp-remote ($mode) redirect: $(cat "$log")"
  grep -q "^callback answered 200" "$log" || fail "mcp-remote ($mode) callback: $(cat "$log")"
  grep -q '"uptime_seconds' "$work/mcp-remote-$mode.out" ||
    fail "mac_status through mcp-remote ($mode): $(cat "$work/mcp-remote-$mode.out")"
  # Its stored tokens came from the token endpoint; the key was never among them.
  ! grep -rqF "$ZULMO_KEY" "$work/mcp-remote-$mode" || fail "mcp-remote holds the access key"
  echo "mcp-remote with $mode: ok"
}
mcp_remote code
mcp_remote allow

sdk_oauth() {  # sdk_oauth 1|2 PACKAGE_DIR
  local out
  out="$(env "${NODE_ENV_ARGS[@]}" node "$oauth/sdk-oauth-check.mjs" "$1" "$2" "$PUBLIC")" ||
    fail "the SDK $1.x OAuth client: $out"
  node -e '
    const o = JSON.parse(process.argv[1]), origin = process.argv[2];
    const ok = o.authorize.path === "/oauth/authorize" && o.authorize.pkce === "S256" &&
      o.redirect.state && o.redirect.code && o.redirect.iss === origin &&
      o.tokenType?.toLowerCase() === "bearer" && o.refreshable &&
      o.tools.includes("mac_status") && !o.call.isError;
    console.log(`SDK ${o.revision}.x: resource ${o.authorize.resource}, negotiated ${o.negotiated}`);
    if (!ok) process.exit(1);' "$out" "$ORIGIN" || fail "the SDK $1.x OAuth client: $out"
}
sdk_oauth 1 "$peers/clients"
"$here/support/sdk2/install.sh"
sdk_oauth 2 "$here/support/sdk2"

# Every app is connected through its own grant.
apps="$("$bin" apps)"
for app in zulmo-oauth-sdk1 zulmo-oauth-sdk2; do
  grep -q "^$app (returns to 127.0.0.1:[0-9]*), connected " <<<"$apps" || fail "zulmo apps: $apps"
done
grep -q "^MCP CLI Proxy (returns to localhost:[0-9]*), connected " <<<"$apps" ||
  fail "zulmo apps: $apps"
[ "$(stat -c %a "$ZULMO_DATA_DIR/grants.json")" = 600 ] || fail "grants.json is not private"
! grep -qF "$ZULMO_KEY" "$ZULMO_DATA_DIR/grants.json" || fail "grants.json holds the key"

oauth_world_stop || fail "zulmo did not stop cleanly"
echo "OAuth clients through the relay ok"
