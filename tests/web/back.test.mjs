// Going back in time from the page and the API, and the whole board as a snapshot file downloaded
// and uploaded: where the board lands, what it shows and prints from there, and what is refused
// with which reason. The test image rtc_tick prints "tick N at H:M:S" at every second of its RTC.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SIM, IMAGES, startSim, launchBrowser, withPage, api, until, terminalText, raw, request } from './harness.mjs';

const state = async (url) => (await api(url, '/api/state')).json;
const ticks = (text) => [...text.matchAll(/tick (\d+) at /g)].map((m) => Number(m[1]));
const seconds = (ms) => `${Math.floor(ms / 1000)}.${String(ms % 1000).padStart(3, '0')} s`;

async function pause(url) {
  assert.equal((await api(url, '/api/run', { state: 'pause' })).status, 200);
  await until('the pause', async () => (await state(url)).state === 'pause');
  return state(url);
}

async function download(url) {
  const res = await fetch(url + 'api/snapshot');
  assert.equal(res.status, 200, await res.clone().text());
  assert.equal(res.headers.get('content-type'), 'application/octet-stream');
  const file = Buffer.from(await res.arrayBuffer());
  assert.equal(file.subarray(0, 8).toString('latin1'), 'KIVOSNAP');
  const name = /^attachment; filename="kivo-(\d+)ms\.snap"$/.exec(res.headers.get('content-disposition'));
  assert.ok(name, res.headers.get('content-disposition'));
  // The file's own time, in picoseconds, and the name's, in milliseconds.
  const ps = file.readBigUInt64LE(44);
  assert.equal(BigInt(name[1]), ps / 1000000000n);
  return { file, ms: Number(ps / 1000000000n) };
}

async function upload(url, body, headers = {}) {
  const res = await fetch(url + 'api/snapshot', {
    method: 'POST', headers: { 'Content-Type': 'application/octet-stream', ...headers }, body,
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch (e) { /* not JSON */ }
  return { status: res.status, json, text };
}

test('back 10 s on the page: the board 10 s before, printing from there again on the page and the serial line', async () => {
  await withPage('rtc_tick.elf', { args: ['--serial', 'tcp:0'], terminal: 'rtc ready', driver: true }, async ({ sim, page }) => {
    const port = Number(/serial line on tcp 127\.0\.0\.1:(\d+)/.exec(sim.stderr())[1]);
    let line = '';
    const socket = net.connect(port, '127.0.0.1');
    socket.setEncoding('latin1');
    socket.on('data', (d) => { line += d; });
    try {
      await page.locator('input[name=speed][value="10x"]').click();
      await until('twelve ticks', async () => ticks(await terminalText(page)).length >= 12, 30000);
      await page.locator('#run').click();
      await until('the pause', async () => (await page.locator('#run-state').textContent()) === 'pause');
      const before = await state(sim.url);
      const printed = ticks(await terminalText(page));

      await page.locator('#back-10').click();
      await until('where it went', async () => /^back to \d+\.\d{3} s$/.test(await page.locator('#travel-state').textContent()));
      const after = await state(sim.url);
      // The last moment at or before 10 s ago, to the millisecond the state tells.
      assert.ok([before.virtual_ms - 10000, before.virtual_ms - 10001].includes(after.virtual_ms),
                `from ${before.virtual_ms} ms to ${after.virtual_ms} ms`);
      assert.equal(await page.locator('#travel-state').textContent(), `back to ${seconds(after.virtual_ms)}`);
      const mark = `[back to ${seconds(after.virtual_ms)}]\n`;
      await until('the mark on the terminal', async () => (await terminalText(page)).includes(mark));
      assert.equal(after.state, 'pause', 'paused as it was');

      // Live from there: the count the image kept then goes on, on the page and on the line.
      await page.locator('#run').click();
      const since = async () => ticks((await terminalText(page)).split(mark)[1]);
      await until('three ticks after the jump', async () => (await since()).length >= 3, 30000);
      const again = await since();
      const landed = Math.floor(after.virtual_ms / 1000);
      assert.ok(again[0] === landed || again[0] === landed + 1, `tick ${again[0]} after the jump to ${after.virtual_ms} ms`);
      assert.deepEqual(again.slice(0, 3), [again[0], again[0] + 1, again[0] + 2]);
      assert.ok(printed.at(-1) >= again[0] + 8, `ticks ${again[0]} to ${printed.at(-1)} had been printed before`);
      await until('the serial line', () => line.split(`tick ${printed.at(-1)} at`)[1]?.includes(`tick ${again[0] + 2} at`));
      assert.ok(!line.includes('[back'), 'the line carries what the firmware sends, and nothing else');

      // A history shorter than 10 s: back to its start, which the page says, and the boot again.
      await page.locator('input[name=speed][value="realtime"]').click();
      await page.locator('#reset').click();
      await until('the board from power-on', async () => (await terminalText(page)).split('rtc ready').length === 3, 30000);
      await until('a tick', async () => (await state(sim.url)).virtual_ms > 1500);
      await page.locator('#back-10').click();
      await until('the start', async () => /^the history holds only \d+\.\d{3} s: back to its start at 0\.000 s$/.test(
        await page.locator('#travel-state').textContent()));
      const start = '[back to 0.000 s, the start of the history]\n';
      await until('the boot after the mark', async () => (await terminalText(page)).split(start)[1]?.includes('rtc ready\ntick 1 at'), 30000);

      // The board as a file, and back from it; a file that is none is refused as the page shows errors.
      const [saved] = await Promise.all([page.waitForEvent('download'), page.locator('#snapshot-download').click()]);
      const name = /^kivo-(\d+)ms\.snap$/.exec(saved.suggestedFilename());
      assert.ok(name, saved.suggestedFilename());
      const path = await saved.path();
      await page.locator('#snapshot-upload').setInputFiles({ name: 'notes.snap', mimeType: 'application/octet-stream',
                                                             buffer: Buffer.from('not a board') });
      await until('the refusal', async () => /^\/api\/snapshot: 400 not a snapshot of the board/.test(await page.locator('#message').textContent()));
      await page.locator('#snapshot-upload').setInputFiles(path);
      const taken = `the board from a snapshot taken at ${seconds(Number(name[1]))}`;
      await until('the board from the file', async () => (await page.locator('#travel-state').textContent()) === taken);
      assert.equal(await page.locator('#message').textContent(), '');
      await until('the mark of it', async () => (await terminalText(page)).includes(`[${taken}]\n`));
    } finally {
      socket.destroy();
    }
  });
});

test('back from a run stopped at a fault: the run from the moment gone to, into the same fault', async () => {
  // last_words prints a line, then writes where the chip has no register.
  await withPage('last_words.elf', { terminal: 'last words', driver: true }, async ({ sim, page }) => {
    await until('the stop banner', async () => page.locator('#stopped').isVisible());
    const fault = (await state(sim.url)).error;
    assert.match(fault, /0x01d00030/);
    assert.equal(await page.locator('#back-1').isDisabled(), false, 'Back stays at hand once the run has stopped');
    await page.locator('#back-1').click();
    const start = '[back to 0.000 s, the start of the history]\n';
    await until('the same line after the mark', async () => (await terminalText(page)).split(start)[1]?.includes('last words'), 30000);
    await until('the stop banner again', async () => (await state(sim.url)).state === 'stopped', 30000);
    assert.equal((await state(sim.url)).error, fault, 'the same fault, at the same instruction and time');
  });
});

test('back and a restore are refused with the reason while they cannot be had', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-back-'));
  const cases = [
    // [what, kivo-sim's arguments, a request before, the reason of both refusals]
    ['a signal trace', ['--vcd', join(dir, 'run.vcd')], null,
     [/^no history is kept while a signal trace is written/, /^a signal trace is written \(--vcd\)/]],
    ['--record', ['--record', join(dir, 'run.scenario')], null, [/^the session is recorded \(--record\)/]],
    ['the page\'s recording', [], ['/api/record', { state: 'start' }], [/^a recording is under way/]],
  ];
  try {
    for (const [what, args, first, reasons] of cases) {
      const sim = await startSim('rtc_tick.elf', args);
      try {
        await until('a tick', async () => (await state(sim.url)).virtual_ms > 1200);
        if (first) assert.equal((await api(sim.url, ...first)).status, 200);
        const { file } = await download(sim.url);
        const back = await api(sim.url, '/api/back', { seconds: 1 });
        const restore = await upload(sim.url, file);
        assert.equal(back.status, 409, `${what}: ${back.text}`);
        assert.match(back.json.error, reasons[0], what);
        assert.equal(restore.status, 409, `${what}: ${restore.text}`);
        assert.match(restore.json.error, reasons.at(-1), what);
        if (first) {
          // Once the recording has stopped, both are taken.
          assert.equal((await api(sim.url, '/api/record', { state: 'stop' })).status, 200);
          await until('the recording kept', async () => (await state(sim.url)).recording === null);
          assert.equal((await api(sim.url, '/api/back', { seconds: 1 })).status, 200);
          assert.equal((await upload(sim.url, file)).status, 200);
        }
      } finally {
        await sim.stop();
      }
    }
    const sim = await startSim('rtc_tick.elf');
    try {
      for (const body of [{}, { seconds: 0 }, { seconds: -1 }, { seconds: '10' }, { seconds: 3601 }]) {
        const r = await api(sim.url, '/api/back', body);
        assert.equal(r.status, 400, JSON.stringify(body));
        assert.equal(r.json.error, '"seconds" must be a number above 0 and up to 3600');
      }
    } finally {
      await sim.stop();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a snapshot downloaded and uploaded: the board from there, and the run as the one that never stopped', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-snap-'));
  const out = (name) => join(dir, name);
  try {
    const a = await startSim('rtc_tick.elf');
    let snap;
    try {
      await api(a.url, '/api/run', { speed: 'max' });
      await until('five seconds', async () => (await state(a.url)).virtual_ms > 5000);
      const paused = await pause(a.url);
      snap = await download(a.url);
      assert.equal(snap.ms, paused.virtual_ms);
      // On, then back to the file: the same board, saved again to the same bytes.
      await api(a.url, '/api/run', { state: 'run' });
      await until('on past it', async () => (await state(a.url)).virtual_ms > snap.ms + 3000);
      await pause(a.url);
      const restored = await upload(a.url, snap.file);
      assert.equal(restored.status, 200, restored.text);
      assert.equal(restored.json.virtual_ms, snap.ms);
      assert.equal(restored.json.note, `the board from a snapshot taken at ${seconds(snap.ms)}`);
      assert.equal((await state(a.url)).virtual_ms, snap.ms);
      assert.ok((await download(a.url)).file.equals(snap.file), 'the board saved again is the file');
    } finally {
      await a.stop();
    }
    // The run that never stopped, from power-on to 20 s after the snapshot.
    const until_ = `${snap.ms + 20000}ms`;
    const never = spawnSync(SIM, ['--until', until_, '--uart-out', out('never.txt'), `${IMAGES}/rtc_tick.elf`]);
    assert.equal(never.status, 0, String(never.stderr));
    const whole = readFileSync(out('never.txt'), 'latin1');
    // Another session, paused at power-on before its first tick, takes the file and runs on to the end.
    const b = await startSim('rtc_tick.elf', ['--until', until_, '--uart-out', out('b.txt')]);
    try {
      assert.ok((await pause(b.url)).virtual_ms < 900);
      const taken = await upload(b.url, snap.file);
      assert.equal(taken.status, 200, taken.text);
      assert.equal((await state(b.url)).virtual_ms, snap.ms);
      await api(b.url, '/api/run', { state: 'run', speed: 'max' });
      await until('the end', async () => (await state(b.url)).state === 'stopped', 30000);
    } finally {
      assert.equal(await b.stop(), 0, b.stderr());
    }
    // What B printed after the restore is what the run that never stopped printed after the moment.
    const after = readFileSync(out('b.txt'), 'latin1');
    const from = ticks(after)[0];
    const landed = Math.floor(snap.ms / 1000);
    assert.ok(from === landed || from === landed + 1, `the restored board goes on at tick ${from}, at ${snap.ms} ms`);
    assert.ok(ticks(after).length >= 19, after);
    assert.equal(after.slice(after.indexOf(`tick ${from} at`)), whole.slice(whole.indexOf(`tick ${from} at`)),
                 'the same bytes to the end');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a bad upload is refused with the reader\'s reason and leaves the board as it was', async () => {
  const other = await startSim('web_panel.elf');
  let foreign;
  try {
    await until('the image to start', async () => (await state(other.url)).virtual_ms > 100);
    foreign = (await download(other.url)).file;
  } finally {
    await other.stop();
  }
  const sim = await startSim('rtc_tick.elf');
  try {
    await until('a tick', async () => (await state(sim.url)).virtual_ms > 1200);
    await pause(sim.url);
    const { file } = await download(sim.url);
    const edited = (edit) => { const f = Buffer.from(file); edit(f); return f; };
    // A byte of the state changed and the checksum made again: the reader itself finds it wrong.
    const resealed = edited((f) => {
      f[92 + 20] ^= 0xff;
      createHash('sha256').update(f.subarray(92)).digest().copy(f, 60);
    });
    const cases = [
      ['cut short', file.subarray(0, file.length - 100), /^cut short: it holds \d+ of its \d+ bytes of state$/],
      ['within its header', file.subarray(0, 50), /^cut short: it ends within its header$/],
      ['another image', foreign, /^a snapshot of another image \([0-9a-f]{12}\.\.\., where this one is [0-9a-f]{12}\.\.\.\)$/],
      ['another version', edited((f) => f.writeUInt32LE(99, 8)), /^a snapshot of format version 99; this kivo-sim reads version \d+$/],
      ['changed', edited((f) => { f[f.length - 1] ^= 1; }), /^damaged: its state does not match its checksum$/],
      ['longer', Buffer.concat([file, Buffer.from('x')]), /^1 bytes more than its header says it holds$/],
      ['its state', resealed, /^the snapshot: damaged \(/],
      ['not one', Buffer.alloc(5000, 'a'), /^not a snapshot of the board/],
      ['empty', '', /^the body must be a snapshot file$/],
    ];
    for (const [what, body, reason] of cases) {
      const r = await upload(sim.url, body);
      assert.equal(r.status, 400, `${what}: ${r.text}`);
      assert.match(r.json.error, reason, what);
    }
    // Past the route's own limit, answered before the body is sent; every other route keeps 4 KB.
    const own = `127.0.0.1:${new URL(sim.url).port}`;
    const big = await raw(sim.url, request('POST', '/api/snapshot', own,
      { 'Content-Type': 'application/octet-stream', 'Content-Length': String(11 * 1024 * 1024 + 1) }));
    assert.equal(big.status, 413, big.text);
    const json = await api(sim.url, '/api/back', JSON.stringify({ seconds: 1, pad: 'x'.repeat(5000) }));
    assert.equal(json.status, 413, json.text);
    // A page on another site cannot send it, and while a page drives, nobody else can.
    for (const headers of [{ Origin: 'http://evil.example' }, { 'Content-Type': 'text/plain' },
                           { 'Content-Type': 'multipart/form-data; boundary=x' }]) {
      const r = await upload(sim.url, file, headers);
      assert.ok([403, 415].includes(r.status), `${JSON.stringify(headers)}: ${r.text}`);
    }
    // One file at a time: while one is on its way, another is turned away, until it is in.
    const slow = net.connect(Number(new URL(sim.url).port), '127.0.0.1');
    await new Promise((resolve) => slow.once('connect', resolve));
    slow.write(request('POST', '/api/snapshot', own, { 'Content-Type': 'application/octet-stream',
                                                       'Content-Length': String(file.length) }).replace(/\n/g, '\r\n') + '\r\n');
    slow.write(file.subarray(0, 1000));
    await until('the second one turned away', async () => (await upload(sim.url, file)).status === 503);
    slow.destroy();
    await until('the next one taken', async () => (await upload(sim.url, file)).status === 200);
    const claim = await api(sim.url, '/api/claim', {});
    assert.equal(claim.json.role, 'driver');
    const watcher = await upload(sim.url, file);
    assert.equal(watcher.status, 403, watcher.text);
    assert.equal((await upload(sim.url, file, { 'X-Kivo-Token': claim.json.token })).status, 200);
    await api(sim.url, '/api/release', {}, { 'X-Kivo-Token': claim.json.token });
    // Through all of it the board stayed where it was, byte for byte.
    assert.ok((await download(sim.url)).file.equals(file), 'the board is as it was');
  } finally {
    await sim.stop();
  }
});

test('a page of another origin in Chromium cannot replace the board, by fetch or by form', async () => {
  const sim = await startSim('rtc_tick.elf');
  const other = await startSim('web_panel.elf');
  let browser;
  try {
    await api(sim.url, '/api/run', { speed: 'max' });
    await until('two seconds', async () => (await state(sim.url)).virtual_ms > 2000);
    await pause(sim.url);
    const earlier = (await download(sim.url)).file;
    await api(sim.url, '/api/run', { state: 'run' });
    await until('on past it', async () => (await state(sim.url)).virtual_ms > 4000);
    await pause(sim.url);
    const now = (await download(sim.url)).file;
    browser = await launchBrowser();
    const page = await browser.newPage();
    await page.goto(other.url);
    // The other origin's page sends the earlier board, valid in every way but where it comes from.
    const tried = await page.evaluate(async ({ target, bytes }) => {
      const blob = new Blob([new Uint8Array(bytes)], { type: 'application/octet-stream' });
      const out = [];
      for (const init of [{ mode: 'no-cors', body: blob }, { headers: { 'Content-Type': 'application/octet-stream' }, body: blob }]) {
        try {
          const r = await fetch(target + 'api/snapshot', { method: 'POST', ...init });
          out.push(r.type === 'opaque' ? 'opaque' : r.status);
        } catch (e) {
          out.push('blocked');
        }
      }
      const sink = document.createElement('iframe');
      sink.name = 'sink';
      document.body.append(sink);
      const form = document.createElement('form');
      Object.assign(form, { method: 'POST', enctype: 'multipart/form-data', action: target + 'api/snapshot', target: 'sink' });
      const input = document.createElement('input');
      Object.assign(input, { type: 'file', name: 'snapshot' });
      const files = new DataTransfer();
      files.items.add(new File([blob], 'earlier.snap', { type: 'application/octet-stream' }));
      input.files = files.files;
      form.append(input);
      document.body.append(form);
      const loaded = new Promise((resolve) => sink.addEventListener('load', resolve, { once: true }));
      form.submit();
      await loaded;
      return out;
    }, { target: sim.url, bytes: [...earlier] });
    assert.deepEqual(tried, ['opaque', 'blocked'], 'the no-cors one goes out unread, the other one is stopped by its preflight');
    assert.ok((await download(sim.url)).file.equals(now), 'the board is where it was');
  } finally {
    await browser?.close();
    await other.stop();
    await sim.stop();
  }
});
