#!/usr/bin/env bash
# The TypeScript SDK 2.x client in auto negotiation speaks 2026-07-28 with Zulmo: it lists the
# tools, calls mac_status and add_reminder, is named in the activity record and the seen apps,
# and the reminder call can be undone. The SDK 1.x client still gets 2025-11-25 from the same
# server.
source "$(dirname "$0")/lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
command -v node >/dev/null && command -v npm >/dev/null || { echo "node is not installed" >&2; exit 77; }
"$here/support/sdk2/install.sh"
# Its own control socket, for the undo verb.
export XDG_RUNTIME_DIR
XDG_RUNTIME_DIR="$(mktemp -d /tmp/zulmo-run.XXXXXX)"
chmod 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR" "$ZULMO_HOME"' EXIT

title="Zulmo e2e $$ $(date +%s)"
out="$(node "$here/support/sdk2/sdk2-check.mjs" "$ZULMO_URL" "$ZULMO_KEY" \
  mac_status '{}' add_reminder "{\"title\": \"$title\"}")" || { echo "$out" >&2; exit 1; }
echo "$out"
node -e '
  const out = JSON.parse(process.argv[1]);
  console.log("negotiated", out.negotiated);
  if (out.negotiated !== "2026-07-28") throw new Error("negotiated " + out.negotiated);
  if (out.server?.name !== "Zulmo") throw new Error("server " + JSON.stringify(out.server));
  for (const name of ["mac_status", "add_reminder", "list_reminders"])
    if (!out.tools.includes(name)) throw new Error(name + " not listed");
  const [status, reminder] = out.calls;
  if (status.result.isError || !status.result.content[0].parsed.uptime_seconds)
    throw new Error("mac_status " + JSON.stringify(status.result));
  if (reminder.result.isError) throw new Error("add_reminder " + JSON.stringify(reminder.result));
' "$out"

# The activity record names the client from its requests, and the reminder can be undone.
seq="$(node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
  const [status, reminder] = lines.slice(-2);
  for (const entry of [status, reminder])
    if (entry.client !== "zulmo-sdk2-check") throw new Error("audited as " + entry.client);
  if (status.tool !== "mac_status" || reminder.tool !== "add_reminder" || !reminder.snapshot)
    throw new Error("entries " + JSON.stringify([status, reminder]));
  console.log(reminder.seq);
' "$ZULMO_DATA_DIR/audit.jsonl")"
node -e '
  const seen = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (!("zulmo-sdk2-check" in seen)) throw new Error("not among the seen apps: " + Object.keys(seen));
' "$ZULMO_DATA_DIR/clients.json"
"$1" undo "$seq"
after="$(node "$here/support/sdk2/sdk2-check.mjs" "$ZULMO_URL" "$ZULMO_KEY" list_reminders '{}')"
node -e '
  const out = JSON.parse(process.argv[1]);
  if (out.negotiated !== "2026-07-28") throw new Error("negotiated " + out.negotiated);
  const text = out.calls[0].result.content[0].text;
  if (text.includes(process.argv[2])) throw new Error("the reminder is still there: " + text);
' "$after" "$title"

# The legacy handshake on the same endpoint, unchanged.
peers="${ZULMO_PEERS:-${XDG_CACHE_HOME:-$HOME/.cache}/zulmo-peers}"
if [ -d "$peers/clients/node_modules" ]; then
  legacy="$(node "$peers/clients/sdk-client.mjs" "$ZULMO_URL" "$ZULMO_KEY" mac_status)"
  node -e '
    const out = JSON.parse(process.argv[1]);
    console.log("SDK 1.x negotiated", out.initialize.protocolVersion);
    if (out.initialize.protocolVersion !== "2025-11-25") throw new Error("legacy version");
    if (out.call.result.isError) throw new Error("legacy mac_status");
  ' "$legacy"
fi
zulmo_stop
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
