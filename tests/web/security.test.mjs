// The web server against requests a hostile page or client makes: other sites and rebound names,
// oversized chunked bodies, token cycling and floods. Each is answered, and nothing changes on the board.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSim, api, until, raw, request } from './harness.mjs';

describe('the web server against hostile requests', () => {
  let sim, port, own;
  const state = async () => (await api(sim.url, '/api/state')).json;
  before(async () => {
    sim = await startSim('web_panel.elf');
    port = new URL(sim.url).port;
    own = `127.0.0.1:${port}`;
    await until('the image to start', async () => (await state()).virtual_ms > 100);
  });
  after(async () => { await sim?.stop(); });

  test('other origins and rebound names are refused and change nothing', async () => {
    const before = await state();
    const key = JSON.stringify({ key: '9', down: true });
    const json = { 'Content-Type': 'application/json' };
    const evil = { Origin: 'http://evil.example', 'Content-Type': 'text/plain' };
    const cases = [
      ['POST', '/api/key', own, evil, key, 403],
      ['POST', '/api/key', own, { ...json, Origin: 'http://evil.example' }, key, 403],
      ['POST', '/api/run', own, { ...json, Origin: `http://localhost:${port}` }, '{"state":"pause"}', 403],
      ['POST', '/api/key', own, { ...json, Origin: '' }, key, 403],
      ['POST', '/api/reset', own, { ...json, Origin: 'http://evil.example' }, '{}', 403],
      ['POST', '/api/speed', `evil.example:${port}`, json, '{"index":20}', 403],
      ['POST', '/api/speed', own, { 'Content-Type': 'text/plain' }, '{"index":20}', 415],
      ['POST', '/api/claim', own, { Origin: 'null' }, '', 403],
      ['POST', '/api/key', own, { 'Content-Type': 'text/plain' }, key, 415],
      ['POST', '/api/serial', own, { 'Content-Type': 'application/x-www-form-urlencoded' }, 'text=hi', 415],
      ['POST', '/api/key', `evil.example:${port}`, json, key, 403],
      ['GET', '/api/state', `evil.example:${port}`, {}, '', 403],
      ['GET', '/api/lcd.png', `rebound.example:${port}`, {}, '', 403],
      ['GET', '/', `127.0.0.1:${Number(port) + 1}`, {}, '', 403],
      // Nothing listens on IPv6's loopback: a name for it is not this server's.
      ['GET', '/api/state', `[::1]:${port}`, {}, '', 403],
      ['POST', '/api/claim', own, json, '{"not json', 400],
      ['POST', '/api/release', own, { ...json, 'X-Kivo-Token': 'guessed' }, '{}', 403],
      ['PUT', '/api/key', own, json, '', 405],
      ['PATCH', '/api/run', own, {}, '', 405],
    ];
    for (const [method, path, host, headers, body, status] of cases) {
      const r = await raw(sim.url, request(method, path, host, headers, body), body);
      assert.equal(r.status, status, `${method} ${path} Host ${host} ${JSON.stringify(headers)}: ${r.text.slice(0, 200)}`);
      assert.ok(r.ms < 2000, `${method} ${path} answered at once, not after waiting for a body (${r.ms} ms)`);
    }
    await new Promise((r) => setTimeout(r, 400));
    const after = await state();
    assert.equal(after.segments, before.segments, 'no key reached the board');
    assert.equal(after.state, 'run');
    assert.equal(after.claimed, false);
    // The same request from the page's own origin, under either loopback name, is served.
    const local = `localhost:${port}`;
    const ok = await raw(sim.url, request('POST', '/api/key', local, { ...json, Origin: `http://${local}` }, key), key);
    assert.equal(ok.status, 200, ok.text);
    await until('segments showing key 9', async () => (await state()).segments === 9);
    const up = JSON.stringify({ key: '9', down: false });
    assert.equal((await raw(sim.url, request('POST', '/api/key', own, json, up), up)).status, 200);
  });

  test('a chunked body is held to the same 4 KB as any other', async () => {
    const head = request('POST', '/api/serial', own, { 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' });
    const small = JSON.stringify({ text: 'chunked' });
    const fine = await raw(sim.url, head, `${small.length.toString(16)}\r\n${small}\r\n0\r\n\r\n`);
    assert.equal(fine.status, 200, fine.text);
    // 16 MB offered in 64 KB chunks; the answer comes long before it is all sent.
    const chunk = 'x'.repeat(65536);
    let sent = 0;
    const big = await raw(sim.url, head, '9\r\n{"text":"\r\n', {
      // One chunk at a time, so that the answer is read as soon as it comes.
      feed(socket) {
        let answered = false;
        socket.on('data', () => { answered = true; });
        const more = () => {
          if (answered || socket.destroyed || sent === 256) return;
          sent++;
          socket.write(`10000\r\n${chunk}\r\n`, () => setTimeout(more, 10));
        };
        more();
      },
    });
    assert.equal(big.status, 413, big.text.slice(0, 200));
    assert.ok(sent < 256, `the server stopped reading after ${sent} chunks`);
    const s = await state();
    assert.ok(s.serial_waiting < 4096, `bytes waiting for the line: ${s.serial_waiting}`);
  });

  test('new tokens do not buy new allowance: claims and input share one limit per address', async () => {
    await new Promise((r) => setTimeout(r, 1100));  // a fresh one-second window
    // Claim and release in turn, a dozen at a time (as a browser opens a few connections, and fewer
    // than the server counts as a crowd it would cut short): each is a request from one address.
    const start = Date.now();
    const answers = [];
    for (let batch = 0; batch < 60; batch += 12) {
      answers.push(...await Promise.all(Array.from({ length: 12 }, (_, i) =>
        api(sim.url, (batch + i) % 2 ? '/api/release' : '/api/claim', {}))));
    }
    const held = answers.find((r) => r.json?.token);
    assert.ok(held, 'one of the claims drives the board');
    try {
      // Input from the claim's holder, so that only the rate can refuse it.
      const input = await api(sim.url, '/api/key', { key: '3', down: true }, { 'X-Kivo-Token': held.json.token });
      if (Date.now() - start < 1000) {  // all in one window (the in-process test counts exactly)
        assert.equal(answers.filter((r) => r.status === 429).length, 10);
        assert.equal(input.status, 429, 'input after the claims');
      }
    } finally {
      await new Promise((r) => setTimeout(r, 1100));
      assert.equal((await api(sim.url, '/api/release', {}, { 'X-Kivo-Token': held.json.token })).status, 200);
    }
    const fresh = await api(sim.url, '/api/claim', {});
    assert.equal(fresh.json.role, 'driver');
    const token = { 'X-Kivo-Token': fresh.json.token };
    assert.equal((await api(sim.url, '/api/release', {}, token)).status, 200);
  });

  test('serial text the line has not carried yet is bounded: beyond it 503', async () => {
    assert.equal((await api(sim.url, '/api/run', { state: 'pause' })).status, 200);
    await until('the pause', async () => (await state()).state === 'pause');
    // Serial text waits for the line while the board is paused; a third of 2 KB is too much.
    const line = 'y'.repeat(2000);
    assert.equal((await api(sim.url, '/api/serial', { text: line })).status, 200);
    await until('the first line waiting', async () => (await state()).serial_waiting >= 2001);
    assert.equal((await api(sim.url, '/api/serial', { text: line })).status, 200);
    await until('both lines waiting', async () => (await state()).serial_waiting >= 4002);
    const refused = await api(sim.url, '/api/serial', { text: line });
    assert.equal(refused.status, 503, refused.text);
    assert.match(refused.json.error, /not reading/);
    assert.equal((await api(sim.url, '/api/run', { state: 'run', speed: 'max' })).status, 200);
    await until('the line to carry what waited', async () => (await state()).serial_waiting === 0, 20000);
    assert.equal((await api(sim.url, '/api/run', { speed: 'realtime' })).status, 200);
  });

  test('slow clients do not lock the server out: a probe is answered within a second', async () => {
    // 40 connections, more than there are workers, each sending one header byte every 300 ms.
    const slow = Array.from({ length: 40 }, () => {
      const { hostname } = new URL(sim.url);
      const socket = net.connect(Number(port), hostname);
      socket.on('error', () => {});
      const head = `GET /api/state HTTP/1.1\r\nHost: ${own}\r\nX-Slow: ${'s'.repeat(100)}`;
      let at = 0;
      const timer = setInterval(() => { if (!socket.destroyed) socket.write(head[at++ % head.length]); }, 300);
      socket.on('close', () => clearInterval(timer));
      return { socket, timer };
    });
    try {
      await new Promise((r) => setTimeout(r, 1500));
      for (let i = 0; i < 3; i++) {
        const start = Date.now();
        const probe = await raw(sim.url, request('GET', '/api/state', own, { Connection: 'close' }), '', { timeout: 3000 });
        assert.equal(probe.status, 200, probe.text);
        assert.ok(Date.now() - start < 1000, `probe ${i} answered after ${Date.now() - start} ms`);
      }
      await until('the slow connections to be cut', async () => slow.every((c) => c.socket.destroyed), 8000);
    } finally {
      for (const c of slow) { clearInterval(c.timer); c.socket.destroy(); }
    }
  });
});
