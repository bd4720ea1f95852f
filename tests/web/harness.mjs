// Starts kivo-sim with its page on a free port of 127.0.0.1, and headless Chromium from the PATH.

import { spawn, execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

export const SIM = process.env.KIVO_SIM;
export const IMAGES = process.env.KIVO_ARM_IMAGE_DIR;
if (!SIM || !IMAGES) throw new Error('set KIVO_SIM and KIVO_ARM_IMAGE_DIR (ctest does)');

export async function startSim(image, args = []) {
  const proc = spawn(SIM, ['--web', '0', ...args, `${IMAGES}/${image}`], { stdio: ['ignore', 'pipe', 'pipe'] });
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
