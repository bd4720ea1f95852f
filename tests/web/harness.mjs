// Starts kivo-sim with its page on a free port of 127.0.0.1, and headless Chromium from the PATH.

import { spawn, execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { chromium } from 'playwright-core';

export const SIM = process.env.KIVO_SIM;
export const IMAGES = process.env.KIVO_ARM_IMAGE_DIR;
if (!SIM || !IMAGES) throw new Error('set KIVO_SIM and KIVO_ARM_IMAGE_DIR (ctest does)');

// kivo-sim on IMAGE with ARGS and its page on a free port. Under AddressSanitizer freed memory is
// given back at once (no quarantine), so that its resident set (rss(sim.pid)) shows what kivo-sim
// holds rather than what the sanitizer keeps.
export async function startSim(image, args = []) {
  const asan = [process.env.ASAN_OPTIONS, 'quarantine_size_mb=0'].filter(Boolean).join(':');
  const proc = spawn(SIM, ['--web', '0', ...args, `${IMAGES}/${image}`],
                     { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ASAN_OPTIONS: asan } });
  let stderr = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kivo-sim gave no address: ' + stderr)), 15000);
    proc.stderr.on('data', (chunk) => {
      stderr += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(stderr);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    proc.on('exit', (code) => reject(new Error(`kivo-sim exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    pid: proc.pid,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode !== null) return proc.exitCode;
      const exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
      proc.kill('SIGTERM');
      return exited;
    },
  };
}

export async function launchBrowser() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// The serial terminal of the page, and a wait for TEXT to show there.
export const terminalText = (page) => page.locator('#terminal').textContent();
export const waitTerminal = (page, text) =>
  until(`"${text}" on the terminal`, async () => (await terminalText(page)).includes(text));

// A wait for the page to take up ROLE ('driving', 'watching').
export const waitRole = (page, role, timeout) =>
  until(`the page ${role}`, async () => (await page.locator('#role').textContent()).includes(role), timeout);

// kivo-sim on IMAGE (with ARGS) and its page in a new headless Chromium, loaded once it shows what
// the test starts from: TERMINAL on the serial terminal, then, with DRIVER, the driver role.
// PAGE_OPTIONS go to Playwright's newPage (viewport, touch); PREPARE(page) runs before the page
// is loaded (to listen to its console). close() ends the browser and the simulator.
export async function openPage(image, { args = [], pageOptions = { viewport: { width: 1400, height: 1000 } },
                                        prepare, terminal, driver = false } = {}) {
  const sim = await startSim(image, args);
  let browser;
  try {
    browser = await launchBrowser();
    const page = await browser.newPage(pageOptions);
    prepare?.(page);
    await page.goto(sim.url);
    if (terminal !== undefined) await waitTerminal(page, terminal);
    if (driver) await waitRole(page, 'driving');
    return { sim, browser, page, async close() { await browser.close(); await sim.stop(); } };
  } catch (e) {
    await browser?.close();
    await sim.stop();
    throw e;
  }
}

// Runs BODY({ sim, browser, page }) on a page opened as openPage does, and closes it whatever
// BODY does.
export async function withPage(image, options, body) {
  const opened = await openPage(image, options);
  try {
    return await body(opened);
  } finally {
    await opened.close();
  }
}

// Sends a JSON body (or a raw string) to the API and gives back status and parsed answer.
export async function api(base, path, body, headers = {}) {
  const res = await fetch(base + path.replace(/^\//, ''), {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch (e) { /* not JSON */ }
  return { status: res.status, json, text };
}

// The resident set of process PID, in bytes.
export function rss(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) * 1024;
}

// Sends raw bytes on a connection of its own and gives back the status of the answer (0 when the
// server closed without one) and how long it took. FEED(socket) sends more once connected.
export function raw(url, head, body = '', { timeout = 5000, feed } = {}) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve) => {
    const start = Date.now();
    const socket = net.connect(Number(port), hostname);
    let text = '';
    const done = () => {
      socket.destroy();
      const m = /^HTTP\/1\.[01] (\d+)/.exec(text);
      resolve({ status: m ? Number(m[1]) : 0, text, ms: Date.now() - start });
    };
    socket.setTimeout(timeout, done);
    socket.on('data', (d) => { text += d; if (/\r\n\r\n/.test(text) && !feed) done(); });
    socket.on('error', done);
    socket.on('close', done);
    socket.on('connect', () => { socket.write(head.replace(/\n/g, '\r\n') + '\r\n' + body); if (feed) feed(socket); });
  });
}

// A request head: METHOD PATH to HOST with HEADERS, and the Content-Length of BODY when it has one.
export const request = (method, path, host, headers = {}, body = '') =>
  `${method} ${path} HTTP/1.1\nHost: ${host}\n` +
  Object.entries(headers).map(([k, v]) => `${k}: ${v}\n`).join('') +
  (body ? `Content-Length: ${Buffer.byteLength(body)}\n` : '');

export async function until(what, check, timeout = 10000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}
