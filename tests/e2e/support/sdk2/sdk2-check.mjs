#!/usr/bin/env node
// The TypeScript SDK 2.x client in its auto negotiation mode: probes server/discover, speaks
// 2026-07-28 when the server offers it and falls back to initialize otherwise.
// Usage: node sdk2-check.mjs URL KEY [TOOL JSON_ARGS]...   (default: mac_status {})
// Prints one JSON document: the negotiated version, server, tool names and each call's result.
import { Client, StreamableHTTPClientTransport } from '@modelcontextprotocol/client';

const [url, key, ...rest] = process.argv.slice(2);
if (!url || !key || rest.length % 2) {
  console.error('usage: node sdk2-check.mjs URL KEY [TOOL JSON_ARGS]...');
  process.exit(2);
}
const calls = rest.length ? [] : [['mac_status', {}]];
for (let i = 0; i < rest.length; i += 2) calls.push([rest[i], JSON.parse(rest[i + 1])]);

const out = { url };
const client = new Client({ name: 'zulmo-sdk2-check', version: '2.5.0' },
  { versionNegotiation: { mode: 'auto' } });
const transport = new StreamableHTTPClientTransport(new URL(url),
  { requestInit: { headers: { Authorization: `Bearer ${key}` } } });
try {
  await client.connect(transport);
  out.negotiated = client.getNegotiatedProtocolVersion() ?? null;
  out.server = client.getServerVersion() ?? null;
  const listed = await client.listTools(undefined, { cacheMode: 'refresh' });
  out.tools = listed.tools.map((t) => t.name);
  out.listHints = { ttlMs: listed.ttlMs ?? null, cacheScope: listed.cacheScope ?? null };
  out.calls = [];
  for (const [name, args] of calls) {
    const result = await client.callTool({ name, arguments: args });
    for (const c of result.content || []) {
      if (c.type === 'text') { try { c.parsed = JSON.parse(c.text); } catch { /* not JSON */ } }
    }
    out.calls.push({ name, result });
  }
  await client.close();
  console.log(JSON.stringify(out, null, 2));
} catch (e) {
  out.error = { message: String(e?.message || e), code: e?.code ?? null };
  console.log(JSON.stringify(out, null, 2));
  try { await client.close(); } catch { /* closing after a failure */ }
  process.exit(1);
}
