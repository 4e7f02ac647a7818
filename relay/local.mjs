// Runs the relay on this machine with Miniflare (workerd): plain HTTP on 127.0.0.1:PORT, public
// addresses under the domain "localhost" (http://{name}.localhost:PORT/mcp), Durable Object storage
// kept in a folder so that registered names survive a restart.
//   node local.mjs PORT [STATE_DIR]
// With RELAY_TLS_CERT and RELAY_TLS_KEY (PEM files) it serves HTTPS instead; RELAY_DOMAIN then
// names a domain the certificate covers with a wildcard, e.g. relay.localhost for
// *.relay.localhost (TLS clients refuse a wildcard directly under "localhost").
//
// workerd listens on a port of its own; a small front on PORT passes everything to it and stamps
// each request with the address it came from (x-zulmo-client-address), replacing any the client
// sent, as Cloudflare does with cf-connecting-ip. The registration limit is keyed on it.
import { Miniflare } from "miniflare";
import { mkdirSync, readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0 || port > 65535) {
  console.error("usage: node local.mjs PORT [STATE_DIR]");
  process.exit(2);
}
const state = process.argv[3] ?? here + ".state";
mkdirSync(state, { recursive: true });
// Module names are paths relative to the working folder and may not climb out of it.
process.chdir(here);

// RELAY_FRONT=0 (plain HTTP only): workerd serves PORT itself, with no front and so no trusted
// address stamp (Miniflare's cf-connecting-ip keeps a client's own). Only for measuring the
// tunnel as the relay's own servers run it (scripts/bench-relay.sh).
const front = process.env.RELAY_FRONT !== "0";
const bindings = {
  RELAY_DOMAIN: process.env.RELAY_DOMAIN ?? "localhost",
  REGISTER_LIMIT: process.env.RELAY_REGISTER_LIMIT ?? "10",
};
if (front) bindings.CLIENT_ADDRESS_FROM = "header";
if (process.env.RELAY_NAME_EXPIRY_MS) bindings.NAME_EXPIRY_MS = process.env.RELAY_NAME_EXPIRY_MS;
const mf = new Miniflare({
  host: "127.0.0.1",
  port: front ? 0 : port,
  modules: true,
  scriptPath: here + "dist/worker.js",
  compatibilityDate: "2025-01-01",
  durableObjects: { NAMES: "RelayName", LIMITS: "RegisterLimit" },
  durableObjectsPersist: state,
  bindings,
});
const inner = await mf.ready;
const innerPort = Number(inner.port);

const ADDRESS_HEADER = "x-zulmo-client-address";
const agent = new http.Agent({ keepAlive: true, maxSockets: 256 });

// The request's head as passed on: the client's own address stamp replaced by the real one.
function forwardedHeaders(request) {
  const headers = { ...request.headers };
  headers[ADDRESS_HEADER] = request.socket.remoteAddress ?? "unknown";
  return headers;
}

// The worker refuses bodies over 1 MiB; the front reads at most that much more than it, so that a
// refusal never races a body still being written.
const MAX_BODY_BYTES = 1024 * 1024;

function tooLarge(response) {
  const body = JSON.stringify({ jsonrpc: "2.0", error: { code: -32000, message: "Request body too large." }, id: null });
  response.writeHead(413, { "content-type": "application/json", connection: "close" });
  response.end(body);
}

function onRequest(request, response) {
  const chunks = [];
  let size = 0;
  let refused = false;
  request.on("data", (chunk) => {
    if (refused) return;
    size += chunk.length;
    if (size > MAX_BODY_BYTES) {
      refused = true;
      tooLarge(response);
      request.resume();
      return;
    }
    chunks.push(chunk);
  });
  request.on("end", () => {
    if (refused) return;
    const body = Buffer.concat(chunks, size);
    const headers = forwardedHeaders(request);
    delete headers["transfer-encoding"];
    headers["content-length"] = String(body.length);
    const upstream = http.request({
      host: "127.0.0.1", port: innerPort, method: request.method, path: request.url, headers, agent,
    }, (answer) => {
      response.writeHead(answer.statusCode ?? 502, answer.rawHeaders);
      answer.pipe(response);
    });
    upstream.on("error", () => {
      if (!response.headersSent) response.writeHead(502);
      response.end();
    });
    upstream.end(body);
  });
}

// WebSocket upgrades: the head is written again with the stamp, then bytes flow both ways.
function onUpgrade(request, socket, head) {
  const upstream = net.connect(innerPort, "127.0.0.1", () => {
    const headers = forwardedHeaders(request);
    let text = `${request.method} ${request.url} HTTP/1.1\r\n`;
    for (const [name, value] of Object.entries(headers)) {
      for (const one of Array.isArray(value) ? value : [value]) text += `${name}: ${one}\r\n`;
    }
    upstream.write(text + "\r\n");
    if (head.length > 0) upstream.write(head);
    upstream.pipe(socket);
    socket.pipe(upstream);
  });
  upstream.setNoDelay(true);
  socket.setNoDelay(true);
  const end = () => { upstream.destroy(); socket.destroy(); };
  upstream.on("error", end);
  socket.on("error", end);
  upstream.on("close", end);
  socket.on("close", end);
}

// Stops on SIGINT or SIGTERM; `server` (the front) first when there is one.
function stopOnSignals(server) {
  let stopping = false;
  for (const signal of ["SIGINT", "SIGTERM"]) {
    process.on(signal, async () => {
      if (stopping) return;
      stopping = true;
      server?.close();
      await mf.dispose();
      process.exit(0);
    });
  }
}

if (front) {
  const tls = process.env.RELAY_TLS_CERT && process.env.RELAY_TLS_KEY
    ? { cert: readFileSync(process.env.RELAY_TLS_CERT), key: readFileSync(process.env.RELAY_TLS_KEY) }
    : null;
  const server = tls ? https.createServer(tls, onRequest) : http.createServer(onRequest);
  server.keepAliveTimeout = 60_000;
  server.on("upgrade", onUpgrade);
  server.on("connection", (socket) => socket.setNoDelay(true));
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  console.log(`Zulmo relay listening on ${tls ? "https" : "http"}://127.0.0.1:${port}`);
  stopOnSignals(server);
} else {
  console.log(`Zulmo relay listening on http://127.0.0.1:${port} (no front)`);
  stopOnSignals(null);
}
