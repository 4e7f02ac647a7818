#!/usr/bin/env bash
# Round trips through the relay tunnel against direct calls, measured in the same run: one client
# calling tools/call mac_uptime one request after another (latency), then CLIENTS clients at once
# (requests per second), first at the loopback endpoint, then at the public address of the relay
# of relay/ running on this machine (relay/run-local.sh, plain HTTP). Every answer is checked.
# Not a test: prints figures and the ratios between the two paths.
#
#   scripts/bench-relay.sh                   (build/release, zulmo built when missing)
#   ZULMO_BIN=build/asan/bin/zulmo ROUNDS=500 CLIENTS=16 PER_CLIENT=200 scripts/bench-relay.sh
#   FRONT=0 scripts/bench-relay.sh           (workerd alone, without the local relay's Node front
#                                             that stamps client addresses: the tunnel as the
#                                             relay's own servers run it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${ROUNDS:-500}
clients=${CLIENTS:-16}
per_client=${PER_CLIENT:-200}
command -v node >/dev/null || { echo "bench-relay.sh: node is not installed" >&2; exit 1; }

if [[ -z ${ZULMO_BIN:-} ]]; then
  build=${BUILD_DIR:-$root/build/release}
  [[ -f $build/build.ninja ]] ||
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZULMO_WERROR=ON >/dev/null
  cmake --build "$build" --target zulmo -j2 >/dev/null
fi
zulmo=${ZULMO_BIN:-$build/bin/zulmo}

work=$(mktemp -d /tmp/zulmo-bench-relay.XXXXXX)
relay_pid=""
zulmo_pid=""
cleanup() {
  for pid in "$zulmo_pid" "$relay_pid"; do
    [[ -n $pid ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

relay_port=$(free_port)
: >"$work/relay.log"
: >"$work/zulmo.log"
RELAY_FRONT=${FRONT:-1} "$root/relay/run-local.sh" "$relay_port" "$work/relay-state" \
  >"$work/relay.log" 2>&1 &
relay_pid=$!
until grep -q "listening on" "$work/relay.log"; do
  kill -0 "$relay_pid" 2>/dev/null || { cat "$work/relay.log" >&2; exit 1; }
  sleep 0.2
done

export ZULMO_DATA_DIR="$work/data" ZULMO_CONFIG_DIR="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$ZULMO_CONFIG_DIR" && mkdir -m 700 "$XDG_RUNTIME_DIR"
printf '{"relayURL": "http://127.0.0.1:%s", "relayDomain": "localhost"}\n' "$relay_port" \
  >"$ZULMO_CONFIG_DIR/settings.json"
"$zulmo" --headless --port 0 >"$work/zulmo.log" 2>&1 &
zulmo_pid=$!
until grep -q "http://127.0.0.1:[0-9]*/mcp" "$work/zulmo.log"; do
  kill -0 "$zulmo_pid" 2>/dev/null || { cat "$work/zulmo.log" >&2; exit 1; }
  sleep 0.1
done
local_url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/mcp' "$work/zulmo.log" | head -1)
out=$("$zulmo" relay on)
grep -q "^Connected" <<<"$out" || { echo "the tunnel did not come up: $out" >&2; exit 1; }
public_url=$(sed -n 's/^Public address: //p' <<<"$out")
key=$(tr -d ' \t\r\n' <"$ZULMO_DATA_DIR/token")

echo "zulmo: $zulmo; relay: $([[ ${FRONT:-1} == 0 ]] && echo "workerd alone" || echo "Node front + workerd")"
echo "direct: $local_url   tunnel: $public_url"
node - "$local_url" "$public_url" "$key" "$rounds" "$clients" "$per_client" <<'JS'
const http = require("node:http");
const [direct, tunnel, key, rounds, clients, perClient] = process.argv.slice(2);
const body = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call",
                              params: { name: "mac_uptime", arguments: {} } });

// One POST; *.localhost is reached at 127.0.0.1 with its own Host. Resolves with the elapsed ms
// once the answer was checked; rejects on any other answer.
function call(url) {
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const request = http.request({
      host: "127.0.0.1", port: u.port, path: u.pathname, method: "POST", agent: false,
      headers: { Host: u.host, Authorization: `Bearer ${key}`, "Content-Type": "application/json",
                 Accept: "application/json, text/event-stream",
                 "Content-Length": Buffer.byteLength(body) },
    }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        try {
          const reply = JSON.parse(text);
          const parsed = JSON.parse(reply.result.content[0].text);
          if (response.statusCode !== 200 || reply.result.isError || !(parsed.uptime_seconds >= 0))
            throw new Error("unexpected answer");
          resolve(ms);
        } catch (error) {
          reject(new Error(`${url}: HTTP ${response.statusCode} ${text.slice(0, 200)}`));
        }
      });
    });
    request.on("error", reject);
    request.end(body);
  });
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
async function latency(url) {
  for (let i = 0; i < 20; ++i) await call(url);  // warm up
  const times = [];
  for (let i = 0; i < Number(rounds); ++i) times.push(await call(url));
  times.sort((a, b) => a - b);
  return { median: quantile(times, 0.5), p95: quantile(times, 0.95) };
}
async function throughput(url) {
  const started = process.hrtime.bigint();
  await Promise.all(Array.from({ length: Number(clients) }, async () => {
    for (let i = 0; i < Number(perClient); ++i) await call(url);
  }));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return (Number(clients) * Number(perClient)) / seconds;
}

(async () => {
  const d = await latency(direct);
  const t = await latency(tunnel);
  console.log(`latency, ${rounds} calls one after another (ms):`);
  console.log(`  direct  median ${d.median.toFixed(2)}  p95 ${d.p95.toFixed(2)}`);
  console.log(`  tunnel  median ${t.median.toFixed(2)}  p95 ${t.p95.toFixed(2)}`);
  console.log(`  tunnel / direct (median): ${(t.median / d.median).toFixed(1)}x`);
  const dr = await throughput(direct);
  const tr = await throughput(tunnel);
  console.log(`requests per second, ${clients} clients x ${perClient} calls, every answer checked:`);
  console.log(`  direct  ${dr.toFixed(0)}`);
  console.log(`  tunnel  ${tr.toFixed(0)}`);
  console.log(`  tunnel / direct: ${(tr / dr).toFixed(2)}`);
})().catch((error) => { console.error(error.message); process.exit(1); });
JS
