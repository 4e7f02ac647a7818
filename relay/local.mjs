// Runs the relay on this machine with Miniflare (workerd): plain HTTP on 127.0.0.1:PORT, public
// addresses under the domain "localhost" (http://{name}.localhost:PORT/mcp), Durable Object storage
// kept in a folder so that registered names survive a restart.
//   node local.mjs PORT [STATE_DIR]
// With RELAY_TLS_CERT and RELAY_TLS_KEY (PEM files) it serves HTTPS instead; RELAY_DOMAIN then
// names a domain the certificate covers with a wildcard, e.g. relay.localhost for
// *.relay.localhost (TLS clients refuse a wildcard directly under "localhost").
import { Miniflare } from "miniflare";
import { mkdirSync } from "node:fs";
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

const tls = process.env.RELAY_TLS_CERT && process.env.RELAY_TLS_KEY
  ? { https: true, httpsCertPath: process.env.RELAY_TLS_CERT, httpsKeyPath: process.env.RELAY_TLS_KEY }
  : {};
const mf = new Miniflare({
  host: "127.0.0.1",
  port,
  ...tls,
  modules: true,
  scriptPath: here + "dist/worker.js",
  compatibilityDate: "2025-01-01",
  durableObjects: { NAMES: "RelayName", LIMITS: "RegisterLimit" },
  durableObjectsPersist: state,
  bindings: {
    RELAY_DOMAIN: process.env.RELAY_DOMAIN ?? "localhost",
    REGISTER_LIMIT: process.env.RELAY_REGISTER_LIMIT ?? "10",
  },
});
const url = await mf.ready;
console.log(`Zulmo relay listening on ${url.origin}`);

let stopping = false;
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, async () => {
    if (stopping) return;
    stopping = true;
    await mf.dispose();
    process.exit(0);
  });
}
