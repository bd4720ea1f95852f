// Memory of a web session driven at the documented input limit: one client sends 50 requests a
// second (key edges, serial lines, speed changes) while an event stream is open, and the server's
// resident set is sampled every ten seconds. A bounded server stays flat.
//   node bench/web_session_rss.mjs KIVO_SIM IMAGE [minutes]

import { startBoard } from './web_board.mjs';
import { readFileSync } from 'node:fs';

const [sim, image, minutes = '10'] = process.argv.slice(2);
if (!sim || !image) {
  console.error('usage: node bench/web_session_rss.mjs KIVO_SIM IMAGE [minutes]');
  process.exit(2);
}
const { proc, url } = await startBoard(sim, image);
const rssKiB = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${proc.pid}/status`, 'utf8'))[1]);

const post = async (path, body, token) => {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers['X-Kivo-Token'] = token;
  const res = await fetch(url + path, { method: 'POST', headers, body: JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, text };
};
const claim = await post('api/claim', {});
const token = JSON.parse(claim.text).token;

// The page's event stream, read and thrown away as a browser would.
const events = await fetch(url + 'api/events?token=' + token);
const reader = events.body.getReader();
(async () => { for (;;) { const { done } = await reader.read(); if (done) break; } })();

const statuses = new Map();
let sent = 0;
const keys = '0123456789ABCDEF';
const tick = setInterval(() => {
  const n = sent++;
  let request;
  if (n % 25 === 0) request = post('api/serial', { text: 'line ' + n + ' ' + 'x'.repeat(48) }, token);
  else if (n % 25 === 1) request = post('api/run', { speed: n % 50 === 1 ? 'max' : 'realtime' }, token);
  else request = post('api/key', { key: keys[(n >> 1) % 16], down: n % 2 === 0 }, token);
  request.then((r) => statuses.set(r.status, (statuses.get(r.status) ?? 0) + 1),
    () => statuses.set('error', (statuses.get('error') ?? 0) + 1));
}, 20);  // 50 a second

const samples = [];
const span = Number(minutes) * 60;
for (let t = 0; t <= span; t += 10) {
  if (t > 0) await new Promise((r) => setTimeout(r, 10000));
  samples.push([t, rssKiB()]);
}
clearInterval(tick);
proc.kill('SIGTERM');

const mib = (k) => (k / 1024).toFixed(1);
const settled = Math.min(60, span / 2);  // the first minute warms up: the image, the threads, the stream
const after = samples.filter(([t]) => t >= settled);
const low = Math.min(...after.map(([, k]) => k));
const high = Math.max(...after.map(([, k]) => k));
for (const [t, k] of samples.filter(([t]) => t % 60 === 0)) console.log(`  ${String(t).padStart(4)} s  ${mib(k)} MiB`);
console.log(`web session RSS over ${minutes} min at 50 requests/s: start ${mib(samples[0][1])} MiB, ` +
  `after ${settled} s ${mib(low)}..${mib(high)} MiB (spread ${mib(high - low)} MiB), ` +
  `end ${mib(samples.at(-1)[1])} MiB; answers ${JSON.stringify(Object.fromEntries(statuses))}`);
