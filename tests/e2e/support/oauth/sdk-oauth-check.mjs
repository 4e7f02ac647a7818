#!/usr/bin/env node
// The TypeScript SDK client's own OAuth support (an OAuthClientProvider) against a server that
// wants OAuth: the first connect is refused (401), the provider registers, is sent to the
// authorize page (approved there as approve.mjs does, with the code), the transport exchanges
// the code, and a second connect lists the tools and calls one.
// Usage: node sdk-oauth-check.mjs 1|2 PACKAGE_DIR URL [TOOL]
//   1: @modelcontextprotocol/sdk 1.x installed under PACKAGE_DIR; 2: @modelcontextprotocol/client
// Prints one JSON document; exit 1 on any failure.
import { createRequire } from 'node:module';
import http from 'node:http';
import { approve } from './approve.mjs';

const [revision, packageDir, url, tool = 'mac_status'] = process.argv.slice(2);
const need = createRequire(`${packageDir}/package.json`);
const sdk = revision === '1'
  ? {
      ...need('@modelcontextprotocol/sdk/client/index.js'),
      ...need('@modelcontextprotocol/sdk/client/streamableHttp.js'),
      ...need('@modelcontextprotocol/sdk/client/auth.js'),
    }
  : need('@modelcontextprotocol/client');
const { Client, StreamableHTTPClientTransport, UnauthorizedError } = sdk;

// Never called back: the redirect is read from the form's answer. It is on loopback all the same,
// as a native app's would be (RFC 8252).
const callback = http.createServer((_, response) => response.end());
await new Promise((resolve) => callback.listen(0, '127.0.0.1', resolve));
const redirectUrl = `http://127.0.0.1:${callback.address().port}/callback`;

let redirected;
const saved = {};
const provider = {
  get redirectUrl() { return redirectUrl; },
  get clientMetadata() {
    return {
      client_name: `zulmo-oauth-sdk${revision}`,
      redirect_uris: [redirectUrl],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    };
  },
  state() { return 'state-' + Math.random().toString(36).slice(2); },
  clientInformation() { return saved.client; },
  saveClientInformation(client) { saved.client = client; },
  tokens() { return saved.tokens; },
  saveTokens(tokens) { saved.tokens = tokens; },
  async redirectToAuthorization(authorizationUrl) {
    saved.authorizationUrl = authorizationUrl;
    redirected = await approve(authorizationUrl, 'code');
  },
  saveCodeVerifier(verifier) { saved.verifier = verifier; },
  codeVerifier() { return saved.verifier; },
  saveDiscoveryState(state) { saved.discovery = state; },
  discoveryState() { return saved.discovery; },
};

const out = { revision, url };
const connect = async () => {
  const client = new Client({ name: `zulmo-oauth-sdk${revision}`, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), { authProvider: provider });
  await client.connect(transport);
  return { client, transport };
};
try {
  let first;
  try {
    first = await connect();
    throw new Error('the first connect went through without OAuth');
  } catch (error) {
    if (!(error instanceof UnauthorizedError) && !/unauthori[sz]ed/i.test(String(error?.message)))
      throw error;
  }
  if (!redirected) throw new Error('the provider was never sent to the authorize page');
  const authorization = new URL(saved.authorizationUrl);
  out.authorize = {
    path: authorization.pathname,
    pkce: authorization.searchParams.get('code_challenge_method'),
    resource: authorization.searchParams.get('resource'),
  };
  out.redirect = {
    state: redirected.searchParams.get('state') === authorization.searchParams.get('state'),
    iss: redirected.searchParams.get('iss'),
    code: Boolean(redirected.searchParams.get('code')),
  };
  const pending = new StreamableHTTPClientTransport(new URL(url), { authProvider: provider });
  // 2.x checks the issuer the redirect names (RFC 9207) when given the whole query.
  await (revision === '1' ? pending.finishAuth(redirected.searchParams.get('code'))
    : pending.finishAuth(redirected.searchParams));
  out.tokenType = saved.tokens?.token_type;
  out.refreshable = Boolean(saved.tokens?.refresh_token);
  const { client } = await connect();
  out.tools = (await client.listTools()).tools.map((t) => t.name);
  out.call = await client.callTool({ name: tool, arguments: {} });
  out.negotiated = client.getNegotiatedProtocolVersion?.() ?? null;
  await client.close();
  console.log(JSON.stringify(out, null, 2));
  callback.close();
} catch (error) {
  out.error = String(error?.stack ?? error);
  console.log(JSON.stringify(out, null, 2));
  process.exit(1);
}
