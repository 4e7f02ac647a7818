// Zulmo relay: gives a Zulmo server a public address and carries requests to it through the
// WebSocket tunnel that Zulmo opens from the inside.
//
//   POST /register                     -> {name, secret, enabled: true}; only a hash of the secret is kept
//   GET  /tunnel/{name}  (WebSocket)   X-Relay-Secret must match, else 401; the newest tunnel wins,
//                                      the one it replaces is closed with code 4009
//   ANY  https://{name}.{domain}/mcp   -> a request frame down the tunnel; its reply frame is the answer
//   GET, POST https://{name}.{domain}{an OAuth path}
//                                      -> the same, with the path and query in the frame, for a
//                                         tunnel that said it reads them (X-Relay-Features: path)
//
// One Durable Object per name holds the tunnel (hibernation API) and the requests waiting for an
// answer. A name whose tunnel has not been connected for 90 days is forgotten (an alarm). Nothing
// here logs a body or a secret.

export interface Env {
  NAMES: DurableObjectNamespace;
  LIMITS: DurableObjectNamespace;
  RELAY_DOMAIN: string;
  // Registrations per client address per hour (default 10).
  REGISTER_LIMIT?: string;
  // How long a name lives without a tunnel, in ms (default 90 days; tests shorten it).
  NAME_EXPIRY_MS?: string;
  // "header": the address is the connecting-address header a proxy in front sets (the local relay's
  // front does); default: cf-connecting-ip, which Cloudflare sets from the connection.
  CLIENT_ADDRESS_FROM?: string;
}

const MAX_BODY_BYTES = 1024 * 1024;
// Longer than the longest tool's own limit (75 s), so that its own time-out text gets through.
const REPLY_LIMIT_MS = 90_000;
const NAME_PATTERN = /^[a-z2-7]{26}$/;
const DEFAULT_EXPIRY_MS = 90 * 24 * 3600 * 1000;
// The close code of a tunnel that another connection with the same name replaced.
const REPLACED_CLOSE_CODE = 4009;
// Only these reply header fields reach the public: every name shares one domain, so cookies and
// the like from one tunnel owner must not reach another's callers.
const PASSED_REPLY_HEADERS = new Set(["content-type", "www-authenticate", "allow"]);
// The OAuth paths' replies may also redirect, say how long they keep, and fence their page in.
const OAUTH_REPLY_HEADERS = new Set(["location", "cache-control", "content-security-policy"]);
// Discovery and the authorization server's own endpoints, beside /mcp (RFC 9728, RFC 8414, OpenID
// discovery, and everything under /oauth/).
const OAUTH_PATHS = new Set([
  "/.well-known/oauth-protected-resource",
  "/.well-known/oauth-protected-resource/mcp",
  "/.well-known/oauth-authorization-server",
  "/.well-known/openid-configuration",
]);
const OAUTH_PREFIX = /^\/oauth\/[^/]/;
const OAUTH_METHODS = "GET, POST";
// A tunnel owner that reads a request frame's "path" says so when it opens the tunnel. Frames for
// other paths go only to such owners: an older Zulmo ignores the key and would serve any path as
// /mcp.
const FEATURES_HEADER = "x-relay-features";
const PATH_FEATURE = "path";

interface RequestFrame {
  id: string;
  method: string;
  headers: Record<string, string>;
  body: string;
  // The path and query; left out for /mcp, which is what a frame without it asks for.
  path?: string;
}

interface ReplyFrame {
  id: string;
  status: number;
  headers: Record<string, string>;
  body: string;
}

function json(status: number, value: unknown, extra: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { "content-type": "application/json", ...extra },
  });
}

function rpcError(status: number, message: string): Response {
  return json(status, { jsonrpc: "2.0", error: { code: -32000, message }, id: null });
}

function hex(bytes: ArrayBuffer | Uint8Array): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

function base32(bytes: Uint8Array): string {
  const alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  let bits = 0;
  let value = 0;
  let out = "";
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += alphabet[(value << (5 - bits)) & 31];
  return out;
}

async function sha256(text: string): Promise<string> {
  return hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

// Constant-time comparison of two hex digests of equal length.
function sameDigest(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return diff === 0;
}

// The name a public host belongs to ("{name}.{domain}", any port), or null.
function publicName(host: string, domain: string): string | null {
  const hostname = host.replace(/:\d+$/, "").toLowerCase();
  const suffix = "." + domain.toLowerCase();
  if (!hostname.endsWith(suffix)) return null;
  const name = hostname.slice(0, -suffix.length);
  return NAME_PATTERN.test(name) ? name : null;
}

// The body as text, or null when it is larger than MAX_BODY_BYTES (read no further than that).
async function limitedBody(request: Request): Promise<string | null> {
  const declared = request.headers.get("content-length");
  if (declared !== null && Number(declared) > MAX_BODY_BYTES) return null;
  if (!request.body) return "";
  const reader = request.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > MAX_BODY_BYTES) {
      await reader.cancel();
      return null;
    }
    chunks.push(value);
  }
  const all = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    all.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return new TextDecoder().decode(all);
}

// The address the request came from, as the platform gives it: on Cloudflare the edge sets
// cf-connecting-ip from the connection (a client's own value is replaced); the local relay's front
// (local.mjs) sets x-zulmo-client-address the same way.
function clientAddress(request: Request, env: Env): string {
  const header = env.CLIENT_ADDRESS_FROM === "header" ? "x-zulmo-client-address" : "cf-connecting-ip";
  return request.headers.get(header) ?? "unknown";
}

function isOAuthPath(path: string): boolean {
  return OAUTH_PATHS.has(path) || OAUTH_PREFIX.test(path);
}

function notFound(): Response {
  return json(404, { error: "Not Found. The MCP endpoint is POST /mcp." });
}

// Whether the tunnel owner's X-Relay-Features names `feature` (a comma-separated list).
function hasFeature(request: Request, feature: string): boolean {
  const list = request.headers.get(FEATURES_HEADER) ?? "";
  return list.split(",").some((item) => item.trim().toLowerCase() === feature);
}

async function register(request: Request, env: Env): Promise<Response> {
  const limiter = env.LIMITS.get(env.LIMITS.idFromName(clientAddress(request, env)));
  const allowed = await limiter.fetch("https://limits/take", {
    method: "POST",
    headers: { "x-limit": env.REGISTER_LIMIT ?? "10" },
  });
  if (allowed.status !== 204) {
    return json(429, { error: "Too many registrations from this address; try again later." },
      { "retry-after": allowed.headers.get("retry-after") ?? "3600" });
  }
  for (let attempt = 0; attempt < 3; attempt++) {
    const name = base32(crypto.getRandomValues(new Uint8Array(16)));
    const secret = hex(crypto.getRandomValues(new Uint8Array(32)));
    const stub = env.NAMES.get(env.NAMES.idFromName(name));
    const claimed = await stub.fetch("https://name/claim", {
      method: "POST",
      body: JSON.stringify({ hash: await sha256(secret) }),
    });
    if (claimed.status === 201) return json(200, { name, secret, enabled: true });
  }
  return json(500, { error: "Could not find a free name." });
}

export default {
  async fetch(request: Request, env: Env): Promise<Response> {
    const url = new URL(request.url);
    const host = request.headers.get("host") ?? url.host;
    const name = publicName(host, env.RELAY_DOMAIN);
    if (name !== null) {
      const oauth = url.pathname !== "/mcp";
      if (oauth && !isOAuthPath(url.pathname)) return notFound();
      if (oauth && request.method !== "GET" && request.method !== "POST") {
        return json(405, { error: "Use GET or POST." }, { allow: OAUTH_METHODS });
      }
      const body = await limitedBody(request);
      if (body === null) return rpcError(413, "Request body too large.");
      const headers: Record<string, string> = {};
      request.headers.forEach((value, key) => {
        if (!key.startsWith("cf-") && !key.startsWith("x-forwarded-") && key !== "x-real-ip" &&
            key !== "x-zulmo-client-address") {
          headers[key] = value;
        }
      });
      // The frame is made here, once: the Durable Object only sends it down the tunnel.
      const id = crypto.randomUUID();
      const frame: RequestFrame = { id, method: request.method, headers, body };
      if (oauth) frame.path = url.pathname + url.search;
      const stub = env.NAMES.get(env.NAMES.idFromName(name));
      const forwardHeaders: Record<string, string> = { "x-frame-id": id };
      if (oauth) forwardHeaders["x-frame-oauth"] = "1";
      return stub.fetch("https://name/forward", {
        method: "POST",
        headers: forwardHeaders,
        body: JSON.stringify(frame),
        // Zulmo's redirect (the authorize page's answer) is for the caller, not to be followed here.
        redirect: "manual",
      });
    }

    if (url.pathname === "/register") {
      if (request.method !== "POST") return json(405, { error: "Use POST." }, { allow: "POST" });
      return register(request, env);
    }
    const tunnel = /^\/tunnel\/([^/]+)$/.exec(url.pathname);
    if (tunnel) {
      if (request.headers.get("upgrade")?.toLowerCase() !== "websocket") {
        return json(426, { error: "The tunnel is a WebSocket." }, { upgrade: "websocket" });
      }
      let tunnelName: string;
      try {
        tunnelName = decodeURIComponent(tunnel[1]).toLowerCase();
      } catch {
        return json(400, { error: "The name in the path is not a valid escape." });
      }
      const secret = request.headers.get("x-relay-secret");
      if (!NAME_PATTERN.test(tunnelName) || !secret) return json(401, { error: "Unauthorized." });
      const stub = env.NAMES.get(env.NAMES.idFromName(tunnelName));
      const headers = new Headers(request.headers);
      headers.set("x-relay-secret-hash", await sha256(secret));
      headers.delete("x-relay-secret");
      return stub.fetch(new Request("https://name/tunnel", { headers }));
    }
    return json(404, { error: "Not Found." });
  },
};

interface Waiting {
  resolve: (response: Response) => void;
  timer: ReturnType<typeof setTimeout>;
  tunnel: string;  // the tag of the socket the request went down
  oauth: boolean;  // for an OAuth path: its reply may carry a few more header fields
}

function isHTML(contentType: string): boolean {
  const essence = contentType.split(";")[0].trim().toLowerCase();
  return essence === "text/html" || essence === "application/xhtml+xml";
}

function notConnected(): Response {
  return rpcError(502, "This Zulmo is not connected to the relay.");
}

// One per name: the secret's hash, the tunnel and the requests waiting for their reply.
export class RelayName implements DurableObject {
  private waiting = new Map<string, Waiting>();

  constructor(private state: DurableObjectState, private env: Env) {}

  async fetch(request: Request): Promise<Response> {
    const path = new URL(request.url).pathname;
    if (path === "/claim") return this.claim(request);
    if (path === "/tunnel") return this.openTunnel(request);
    if (path === "/forward") return this.forward(request);
    return json(404, { error: "Not Found." });
  }

  private expiryMs(): number {
    const configured = Number(this.env.NAME_EXPIRY_MS);
    return Number.isFinite(configured) && configured > 0 ? configured : DEFAULT_EXPIRY_MS;
  }

  // The name lives until expiryMs() after now (a claim, a tunnel opened or closed).
  private async touch(): Promise<void> {
    await this.state.storage.setAlarm(Date.now() + this.expiryMs());
  }

  async alarm(): Promise<void> {
    // A tunnel up all that time counts as use.
    if (this.state.getWebSockets().length > 0) return this.touch();
    await this.state.storage.deleteAll();
  }

  private async claim(request: Request): Promise<Response> {
    const { hash } = (await request.json()) as { hash: string };
    if (await this.state.storage.get("hash")) return json(409, { error: "Taken." });
    await this.state.storage.put("hash", hash);
    await this.touch();
    return new Response(null, { status: 201 });
  }

  private async openTunnel(request: Request): Promise<Response> {
    const stored = await this.state.storage.get<string>("hash");
    const offered = request.headers.get("x-relay-secret-hash") ?? "";
    if (!stored || !sameDigest(stored, offered)) return json(401, { error: "Unauthorized." });
    // The owner reconnecting (a dropped network, a restart): the new tunnel replaces the old, and
    // what waited on the old one is answered now.
    for (const old of this.state.getWebSockets()) {
      this.failWaiting(this.tagOf(old));
      try {
        old.close(REPLACED_CLOSE_CODE, "Another connection took this name");
      } catch {
        // already closed
      }
    }
    const pair = new WebSocketPair();
    // Tags outlive hibernation: the first is the tunnel's own id, the rest what its owner reads.
    const tags = [crypto.randomUUID()];
    if (hasFeature(request, PATH_FEATURE)) tags.push(PATH_FEATURE);
    this.state.acceptWebSocket(pair[1], tags);
    await this.touch();
    return new Response(null, { status: 101, webSocket: pair[0] });
  }

  private tagOf(socket: WebSocket): string {
    return this.state.getTags(socket)[0] ?? "";
  }

  private async forward(request: Request): Promise<Response> {
    const sockets = this.state.getWebSockets();
    if (sockets.length === 0) return notConnected();
    const id = request.headers.get("x-frame-id") ?? "";
    const oauth = request.headers.get("x-frame-oauth") === "1";
    const socket = sockets[sockets.length - 1];
    // A Zulmo that does not read "path" has no OAuth endpoints: answered here, as before.
    if (oauth && !this.state.getTags(socket).includes(PATH_FEATURE)) return notFound();
    const frame = await request.text();
    const tunnel = this.tagOf(socket);
    const reply = new Promise<Response>((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        resolve(rpcError(504, "Zulmo did not answer in time."));
      }, REPLY_LIMIT_MS);
      this.waiting.set(id, { resolve, timer, tunnel, oauth });
    });
    try {
      socket.send(frame);
    } catch {
      this.settle(id, notConnected());
    }
    return reply;
  }

  private settle(id: string, response: Response): void {
    const waiting = this.waiting.get(id);
    if (!waiting) return;
    this.waiting.delete(id);
    clearTimeout(waiting.timer);
    waiting.resolve(response);
  }

  async webSocketMessage(_socket: WebSocket, message: string | ArrayBuffer): Promise<void> {
    if (typeof message !== "string") return;
    let reply: ReplyFrame;
    try {
      reply = JSON.parse(message) as ReplyFrame;
    } catch {
      return;
    }
    if (typeof reply?.id !== "string" || typeof reply.status !== "number") return;
    const waiting = this.waiting.get(reply.id);
    if (!waiting) return;
    const headers = new Headers({ "x-content-type-options": "nosniff" });
    if (reply.headers !== null && typeof reply.headers === "object") {
      for (const [key, value] of Object.entries(reply.headers)) {
        const lower = key.toLowerCase();
        if (typeof value !== "string") continue;
        const passed = PASSED_REPLY_HEADERS.has(lower) || lower.startsWith("mcp-") ||
          (waiting.oauth && OAUTH_REPLY_HEADERS.has(lower));
        if (!passed) continue;
        // A page is served only on the OAuth paths; /mcp answers data.
        if (lower === "content-type" && !waiting.oauth && isHTML(value)) continue;
        try {
          headers.set(lower, value);
        } catch {
          // not a valid field value: dropped
        }
      }
    }
    const ok = Number.isInteger(reply.status) && reply.status >= 200 && reply.status <= 599;
    const status = ok ? reply.status : 502;
    // An empty body is no body (a 202 gains no content type).
    const text = typeof reply.body === "string" ? reply.body : "";
    const body = status === 204 || status === 304 || text === "" ? null : text;
    this.settle(reply.id, new Response(body, { status, headers }));
  }

  async webSocketClose(socket: WebSocket, code: number): Promise<void> {
    this.failWaiting(this.tagOf(socket));
    try {
      socket.close(code === 1005 || code === 1006 ? 1000 : code, "");
    } catch {
      // already closed
    }
    await this.touch();
  }

  async webSocketError(socket: WebSocket): Promise<void> {
    this.failWaiting(this.tagOf(socket));
  }

  // Requests sent down a tunnel that is gone get their answer now, not at the reply limit.
  private failWaiting(tunnel: string): void {
    for (const [id, waiting] of [...this.waiting]) {
      if (waiting.tunnel === tunnel) this.settle(id, notConnected());
    }
  }
}

// One per client address: a fixed one-hour window of registrations.
export class RegisterLimit implements DurableObject {
  constructor(private state: DurableObjectState) {}

  async fetch(request: Request): Promise<Response> {
    const limit = Number(request.headers.get("x-limit") ?? "10");
    const now = Date.now();
    const windowStart = (await this.state.storage.get<number>("start")) ?? 0;
    let count = (await this.state.storage.get<number>("count")) ?? 0;
    if (now - windowStart >= 3_600_000) {
      await this.state.storage.put("start", now);
      count = 0;
    }
    if (count >= limit) {
      const retry = Math.ceil((windowStart + 3_600_000 - now) / 1000);
      return new Response(null, { status: 429, headers: { "retry-after": String(retry) } });
    }
    await this.state.storage.put("count", count + 1);
    return new Response(null, { status: 204 });
  }
}
