#!/usr/bin/env bash
# The TypeScript SDK client lists the tools and calls mac_status and mac_uptime.
source "$(dirname "$0")/lib.sh"
peers="$(peers_dir)"
zulmo_start "$1"
trap 'kill "$ZULMO_PID" 2>/dev/null || true' ERR
for tool in mac_status mac_uptime; do
  out="$(node "$peers/clients/sdk-client.mjs" "$ZULMO_URL" "$ZULMO_KEY" "$tool")"
  echo "$out"
  node -e '
    const out = JSON.parse(process.argv[1]);
    const names = out.tools.map(t => t.name);
    for (const name of ["mac_status", "mac_uptime"])
      if (!names.includes(name)) throw new Error(name + " not listed");
    if (out.initialize.serverInfo.name !== "Zulmo") throw new Error("server name");
    const record = out.call.result.content[0].parsed;
    const expected = process.argv[2] === "mac_status"
      ? ["battery_status", "free_disk_space", "free_disk_space_bytes", "host_name", "last_restart",
         "memory", "memory_pressure", "model", "os_version", "power_source", "uptime", "uptime_seconds"]
      : ["last_restart", "uptime", "uptime_seconds"];
    const keys = Object.keys(record).filter(k => k !== "battery");
    if (JSON.stringify(keys) !== JSON.stringify(expected)) throw new Error("keys " + keys);
  ' "$out" "$tool"
done
zulmo_stop
