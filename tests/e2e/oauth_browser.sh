#!/usr/bin/env bash
# The authorize page in a real browser: Debian's chromium, headless, driven over the DevTools
# protocol (puppeteer-core), at the public address of the local relay over TLS. The code from
# this computer's notification typed into the page, and separately Allow clicked on this
# computer while the page is open; both end at the app's redirect with a code that buys an
# access token. The page's form is named for assistive technology and fits a phone's width.
source "$(dirname "$0")/lib.sh"
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
oauth="$here/support/oauth"
[ -x /usr/bin/chromium ] || { echo "chromium is not installed (scripts/install-deps.sh)" >&2; exit 77; }
command -v npm >/dev/null || { echo "npm is not installed" >&2; exit 77; }

"$oauth/install.sh" || { echo "puppeteer-core could not be installed" >&2; exit 77; }
oauth_world_enter "$bin" zulmo-oauth-page
# chromium trusts the relay's throwaway certificate by its public key, and nothing else.
spki="$(openssl x509 -in "$work/relay-state/tls/relay.pem" -pubkey -noout |
  openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)"

for mode in code allow; do
  out="$(env "${NODE_ENV_ARGS[@]}" node "$oauth/page-check.mjs" "$ORIGIN" "$mode" "$spki")" ||
    fail "the page in chromium ($mode): $out"
  node -e '
    const o = JSON.parse(process.argv[1]), origin = process.argv[2];
    const problems = [];
    if (o.status !== 200) problems.push("status");
    if (!/frame-ancestors .none./.test(o.csp ?? "")) problems.push("csp");
    if (o.codeField !== "Code shown on this computer") problems.push("code field label");
    if (o.unnamedControls !== 0) problems.push("unnamed controls");
    if (o.overflow.scrollWidth > o.overflow.width || o.overflow.wide.length) problems.push("too wide");
    if (!o.redirect.code || !o.redirect.state || o.redirect.iss !== origin) problems.push("redirect");
    if (o.tokenStatus !== 200 || !o.toolsListed) problems.push("token");
    console.log(`${o.mode}: ${o.title}; buttons ${o.buttons.join(", ")}; width ${o.overflow.width}`);
    if (problems.length) { console.error(problems.join(", ")); process.exit(1); }' \
    "$out" "$ORIGIN" || fail "the page in chromium ($mode): $out"
done

oauth_world_stop || fail "zulmo did not stop cleanly"
echo "authorize page in chromium ok"
