#!/usr/bin/env node
// The authorize page in Debian's chromium, headless, driven over the DevTools protocol: registers
// a client, opens the page at a phone's width, checks its form's accessibility tree and that
// nothing is wider than the screen, then approves it the way the mode says:
//   code   the code from this computer's notification typed into the page and sent
//   allow  Allow clicked on this computer while the page is open (the page notices by itself)
// and waits for the redirect to the app's loopback address with code, state and iss. The code
// is then exchanged for tokens and tools/list is called with the access token.
// Usage: node page-check.mjs ORIGIN MODE SPKI_HASH   (ORIGIN: the public address without /mcp)
// Prints one JSON document; exit 1 on any failure.
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { notification } from './approve.mjs';

const [origin, mode, spki] = process.argv.slice(2);
const base64url = (bytes) => bytes.toString('base64url');
const out = { mode };

// The app's redirect URI: a loopback server that records the redirect.
let redirected;
const app = http.createServer((request, response) => {
  // Chromium asks for /favicon.ico afterwards; only the callback counts.
  const url = new URL(request.url, 'http://127.0.0.1');
  if (url.pathname === '/callback') redirected = url;
  response.setHeader('content-type', 'text/html');
  response.end('<!DOCTYPE html><title>Back in the app</title><p>Connected.</p>');
});
await new Promise((resolve) => app.listen(0, '127.0.0.1', resolve));
const redirectUri = `http://127.0.0.1:${app.address().port}/callback`;

const profile = mkdtempSync(path.join(tmpdir(), 'zulmo-chromium.'));
let browser;
try {
  const registered = await fetch(`${origin}/oauth/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ client_name: 'Chromium Check', redirect_uris: [redirectUri],
      token_endpoint_auth_method: 'none' }),
  });
  if (registered.status !== 201) throw new Error(`registration: ${registered.status} ${await registered.text()}`);
  const { client_id: clientId } = await registered.json();
  const verifier = base64url(randomBytes(32));
  const state = base64url(randomBytes(12));
  const authorize = new URL(`${origin}/oauth/authorize`);
  for (const [key, value] of Object.entries({
    response_type: 'code', client_id: clientId, redirect_uri: redirectUri, state,
    code_challenge: base64url(createHash('sha256').update(verifier).digest()),
    code_challenge_method: 'S256', resource: `${origin}/mcp`,
  })) authorize.searchParams.set(key, value);

  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--user-data-dir=${profile}`,
      // Only this machine: every name but localhost's fails, and the relay's throwaway
      // certificate is trusted by its key alone.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE *.localhost, EXCLUDE 127.0.0.1',
      `--ignore-certificate-errors-spki-list=${spki}`],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  const before = notification('count');
  const opened = await page.goto(authorize.href, { waitUntil: 'load' });
  out.status = opened.status();
  out.csp = opened.headers()['content-security-policy'] ?? null;
  out.title = await page.title();

  // The form as assistive technology sees it.
  const tree = await page.accessibility.snapshot({ interestingOnly: true });
  const nodes = [];
  const walk = (node) => { if (!node) return; nodes.push(node); (node.children ?? []).forEach(walk); };
  walk(tree);
  out.codeField = nodes.find((n) => n.role === 'textbox')?.name ?? null;
  out.buttons = nodes.filter((n) => n.role === 'button').map((n) => n.name);
  out.unnamedControls = nodes.filter((n) => ['textbox', 'button'].includes(n.role) && !n.name).length;
  // Nothing wider than the phone's screen.
  out.overflow = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [...document.querySelectorAll('body *')]
      .filter((e) => e.getBoundingClientRect().right > width + 0.5)
      .map((e) => e.tagName.toLowerCase());
    return { width, scrollWidth: document.documentElement.scrollWidth, wide };
  });

  const arrived = page.waitForRequest((request) => request.url().startsWith(redirectUri),
    { timeout: 60_000 });
  if (mode === 'code') {
    await page.type('#code', notification('code', before));
    await Promise.all([arrived, page.click('button[value="allow"]')]);
  } else {
    notification('allow', before);
    await arrived;
  }
  // The app's own server has the redirect once chromium followed it.
  for (let i = 0; !redirected && i < 300; i++) await new Promise((resolve) => setTimeout(resolve, 100));
  out.redirect = {
    code: Boolean(redirected?.searchParams.get('code')),
    state: redirected?.searchParams.get('state') === state,
    iss: redirected?.searchParams.get('iss') ?? null,
  };

  const token = await fetch(`${origin}/oauth/token`, {
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ grant_type: 'authorization_code', code: redirected.searchParams.get('code'),
      redirect_uri: redirectUri, client_id: clientId, code_verifier: verifier, resource: `${origin}/mcp` }),
  });
  const tokens = await token.json();
  out.tokenStatus = token.status;
  const listed = await fetch(`${origin}/mcp`, {
    method: 'POST',
    headers: { authorization: `Bearer ${tokens.access_token}`, 'content-type': 'application/json',
      accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
  });
  out.toolsListed = listed.status === 200 && ((await listed.json()).result?.tools?.length ?? 0) > 0;
  console.log(JSON.stringify(out, null, 2));
} catch (error) {
  out.error = String(error?.stack ?? error);
  console.log(JSON.stringify(out, null, 2));
  process.exitCode = 1;
} finally {
  await browser?.close();
  app.close();
  rmSync(profile, { recursive: true, force: true });
}
