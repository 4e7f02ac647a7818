#!/usr/bin/env node
// The browser mcp-remote opens (given as BROWSER): approves the request on the authorize page as
// approve.mjs does (ZULMO_OAUTH_MODE: code or allow), then follows the redirect to mcp-remote's
// own callback on loopback. What happened goes to ZULMO_OAUTH_LOG.
import { appendFileSync } from 'node:fs';
import { approve } from './approve.mjs';

const log = (line) => appendFileSync(process.env.ZULMO_OAUTH_LOG ?? '/dev/stderr', line + '\n');
const [url] = process.argv.slice(2);
try {
  log(`opened ${url}`);
  const redirect = await approve(url, process.env.ZULMO_OAUTH_MODE ?? 'code');
  log(`redirected to ${redirect.origin}${redirect.pathname} with ${[...redirect.searchParams.keys()].join(',')}`);
  if (!['127.0.0.1', 'localhost'].includes(redirect.hostname)) throw new Error('not a loopback callback');
  // mcp-remote opens the browser before its callback server listens; a person takes seconds to
  // approve, this program milliseconds, so it waits for the server as a person would have.
  let callback;
  for (let attempt = 0; !callback; attempt++) {
    try {
      callback = await fetch(redirect);
    } catch (error) {
      if (error?.cause?.code !== 'ECONNREFUSED' || attempt >= 50) throw error;
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
  log(`callback answered ${callback.status}`);
} catch (error) {
  log(`failed: ${error?.stack ?? error}${error?.cause ? ` (${error.cause.code ?? ""} ${error.cause.message ?? error.cause})` : ""}`);
  process.exit(1);
}
