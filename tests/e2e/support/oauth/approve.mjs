// What a person does on the authorize page, without a browser: open it, then either type the code
// this computer shows or click Allow on this computer, and send the form as the page would.
// Gives the redirect the server answered with (the app's redirect URI with code, state and iss).
//   approve(authorizeURL, mode)    mode: "code" | "allow"
// The notification is read through notifications.py on the session bus of the environment.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const notifications = fileURLToPath(new URL('./notifications.py', import.meta.url));

export function notification(...args) {
  return execFileSync(notifications, args, { encoding: 'utf8' }).trim();
}

async function expectStatus(response, statuses, what) {
  if (statuses.includes(response.status)) return response;
  const body = await response.text().catch(() => '');
  throw new Error(`${what}: status ${response.status}: ${body.slice(0, 500)}`);
}

export async function approve(authorizeURL, mode) {
  const url = new URL(authorizeURL);
  const before = notification('count');
  const page = await expectStatus(await fetch(url, { redirect: 'manual' }), [200], 'the authorize page');
  const html = await page.text();
  const request = /name="request" value="([^"]*)"/.exec(html)?.[1];
  if (!request) throw new Error(`the authorize page has no request field: ${html.slice(0, 500)}`);
  const form = new URLSearchParams({ request });
  if (mode === 'code') {
    form.set('code', notification('code', before));
    form.set('decision', 'allow');
  } else {
    notification('allow', before);
    // The page's own script asks until the answer is no longer pending, then sends the form.
    const status = new URL('/oauth/authorize/status', url);
    status.searchParams.set('request', request);
    for (let i = 0; ; i++) {
      const answer = await (await fetch(status, { cache: 'no-store' })).json();
      if (answer.status !== 'pending') break;
      if (i > 200) throw new Error('the request stayed pending after Allow');
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    form.set('code', '');
  }
  const sent = await fetch(new URL('/oauth/authorize', url), {
    method: 'POST',
    redirect: 'manual',
    headers: { 'content-type': 'application/x-www-form-urlencoded', origin: url.origin },
    body: form,
  });
  await expectStatus(sent, [302, 303], 'the form');
  return new URL(sent.headers.get('location'));
}
