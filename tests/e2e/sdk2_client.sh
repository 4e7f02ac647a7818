#!/usr/bin/env bash
# The TypeScript SDK 2.x client in auto negotiation speaks 2026-07-28 with Zulmo: it lists the
# tools, calls mac_status, adds a reminder and completes it (an undoable call), is named in the
# activity record and the seen apps, and the completion can be undone. The SDK 1.x client still
# gets 2025-11-25 from the same server.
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
sdk2() { node "$here/support/sdk2/sdk2-check.mjs" "$ZULMO_URL" "$ZULMO_KEY" "$@"; }
out="$(sdk2 mac_status '{}' add_reminder "{\"title\": \"$title\"}")" || { echo "$out" >&2; exit 1; }
echo "$out"
id="$(node -e '
  const out = JSON.parse(process.argv[1]);
  console.error("negotiated", out.negotiated);
  if (out.negotiated !== "2026-07-28") throw new Error("negotiated " + out.negotiated);
  if (out.server?.name !== "Zulmo") throw new Error("server " + JSON.stringify(out.server));
  for (const name of ["mac_status", "add_reminder", "complete_reminder"])
    if (!out.tools.includes(name)) throw new Error(name + " not listed");
  const [status, added] = out.calls;
  if (status.result.isError || !status.result.content[0].parsed.uptime_seconds)
    throw new Error("mac_status " + JSON.stringify(status.result));
  if (added.result.isError || !added.result.content[0].parsed.id)
    throw new Error("add_reminder " + JSON.stringify(added.result));
  console.log(added.result.content[0].parsed.id);
' "$out")"
done_out="$(sdk2 complete_reminder "{\"id\": \"$id\"}")" || { echo "$done_out" >&2; exit 1; }

# The activity record names the client from its requests; the completion can be undone.
seq="$(node -e '
  const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n").map(JSON.parse);
  const calls = lines.slice(-3);
  if (calls.map((e) => e.tool).join() !== "mac_status,add_reminder,complete_reminder")
    throw new Error("entries " + JSON.stringify(calls));
  for (const entry of calls)
    if (entry.client !== "zulmo-sdk2-check") throw new Error("audited as " + entry.client);
  if (!calls[2].snapshot) throw new Error("no snapshot: " + JSON.stringify(calls[2]));
  console.log(calls[2].seq);
' "$ZULMO_DATA_DIR/audit.jsonl")"
node -e '
  const seen = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  if (!("zulmo-sdk2-check" in seen)) throw new Error("not among the seen apps: " + Object.keys(seen));
' "$ZULMO_DATA_DIR/clients.json"
"$1" undo "$seq"
open_out="$(sdk2 list_reminders '{"completed": false}')"
node -e '
  const out = JSON.parse(process.argv[1]);
  const text = out.calls[0].result.content[0].text;
  if (!text.includes(process.argv[2])) throw new Error("the reminder is not open again: " + text);
' "$open_out" "$title"
echo "the completion by the 2026-07-28 client was undone"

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
