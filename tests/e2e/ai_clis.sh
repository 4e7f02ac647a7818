#!/usr/bin/env bash
# The AI command-line apps themselves read what zulmo setup wrote: after `zulmo setup claude-code
# --run`, `zulmo setup gemini` and `zulmo setup codex`, each app's own listing shows Zulmo at the
# running Zulmo's address (Claude Code and Gemini CLI connect to check, and must say connected),
# and --remove takes it out again. The apps run in a network namespace of their own with only
# loopback, in a temporary HOME, logged in nowhere.
#   usage: ai_clis.sh ZULMO
source "$(dirname "$0")/lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "$1")"

if [ "${2-}" != "--inside" ]; then
  command -v node >/dev/null && command -v npm >/dev/null || { echo "node is not installed" >&2; exit 77; }
  unshare -rn true 2>/dev/null || { echo "cannot make a network namespace here (unshare -rn)" >&2; exit 77; }
  command -v ip >/dev/null || { echo "ip (iproute2) is not installed" >&2; exit 77; }
  clis="$("$here/support/ai_clis/install.sh")" || { echo "the AI apps' packages could not be installed" >&2; exit 77; }
  exec unshare -rn bash "$0" "$bin" --inside "$clis"
fi
clis="$3"
ip link set lo up

fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME XDG_RUNTIME_DIR
HOME="$(mktemp -d /tmp/zulmo-ai-home.XXXXXX)"
XDG_RUNTIME_DIR="$HOME/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_CONFIG_HOME XDG_DATA_HOME CLAUDE_CONFIG_DIR CODEX_HOME
export PATH="$clis/node_modules/.bin:$PATH"
# Nothing but loopback can be reached anyway; these keep the apps from trying.
export CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1 DISABLE_AUTOUPDATER=1 DISABLE_TELEMETRY=1
export GEMINI_TELEMETRY_ENABLED=false GEMINI_CLI_TRUST_WORKSPACE=true NO_BROWSER=1
trap 'rm -rf "$HOME"' EXIT
zulmo_start "$bin"
trap 'kill "$ZULMO_PID" 2>/dev/null || true; rm -rf "$HOME" "$ZULMO_HOME"' EXIT
cd "$HOME"

"$bin" setup claude-code --run || fail "setup claude-code --run"
"$bin" setup gemini || fail "setup gemini"
"$bin" setup codex || fail "setup codex"
"$bin" setup | tee "$HOME/states"
for app in "Claude Code" "Gemini CLI" "Codex CLI"; do
  grep -qF "$app ($(echo "$app" | tr 'A-Z ' 'a-z-' | sed 's/-cli$//')): Zulmo is set up at $ZULMO_URL" "$HOME/states" ||
    fail "zulmo setup does not show $app set up"
done
# No key in the files of the apps that can ask Zulmo for it; 0600 for those that hold it.
grep -qF "$ZULMO_KEY" "$HOME/.claude.json" && fail "the key is in Claude Code's file"
[ "$(stat -c %a "$HOME/.codex/config.toml")" = 600 ] || fail "Codex's file is readable by others"
[ "$(stat -c %a "$HOME/.gemini/settings.json")" = 600 ] || fail "Gemini's file is readable by others"

# The apps' own listings, from another folder: the user configuration holds Zulmo everywhere.
mkdir -p "$HOME/elsewhere" && cd "$HOME/elsewhere"
out="$(timeout 120 claude mcp list 2>&1)" || fail "claude mcp list: $out"
echo "$out"
echo "$out" | grep -F "zulmo: $ZULMO_URL (HTTP)" | grep -qF " Connected" || fail "Claude Code: not connected"
out="$(timeout 120 gemini mcp list 2>&1)" || fail "gemini mcp list: $out"
echo "$out"
echo "$out" | grep -F "zulmo: $ZULMO_URL" | grep -qF " Connected" || fail "Gemini CLI: not connected"
out="$(timeout 120 codex mcp get zulmo 2>&1)" || fail "codex mcp get: $out"
echo "$out"
echo "$out" | grep -qF "url: $ZULMO_URL" || fail "Codex CLI: not its address"
echo "$out" | grep -q "http_headers: .*Authorization" || fail "Codex CLI: no Authorization header"
# The checks reached this very Zulmo: it saw both apps.
node -e '
  const seen = Object.keys(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")));
  console.log("seen:", seen.join(", "));
  if (seen.length < 2) throw new Error("the apps did not reach Zulmo");
' "$ZULMO_DATA_DIR/clients.json"

"$bin" setup claude-code --remove --run || fail "setup claude-code --remove --run"
"$bin" setup gemini --remove || fail "setup gemini --remove"
"$bin" setup codex --remove || fail "setup codex --remove"
timeout 120 claude mcp list 2>&1 | grep -q "zulmo:" && fail "Claude Code still lists Zulmo"
timeout 120 gemini mcp list 2>&1 | grep -q "zulmo:" && fail "Gemini CLI still lists Zulmo"
timeout 120 codex mcp list 2>&1 | grep -q "^zulmo" && fail "Codex CLI still lists Zulmo"
echo "the apps listed Zulmo, connected, and let it go again"
zulmo_stop
trap 'rm -rf "$HOME"' EXIT
