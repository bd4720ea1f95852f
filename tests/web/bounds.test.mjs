// What one connection may cost the server: a head that never ends, a body that is not there, an
// event stream nobody reads, a burst of connections. Each is answered at once or cut short, and
// the server's memory stays where it was.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startSim, api, until, raw, request, rss } from './harness.mjs';

const MiB = 1024 * 1024;

// Opens a request to HOST and then keeps sending CHUNK until the server answers or closes, for
// at most SECONDS; the answer as raw() gives it.
function flood(url, host, chunk, seconds = 3) {
  return raw(url, `GET /api/state HTTP/1.1\nHost: ${host}`, '', {
    timeout: seconds * 1000,
    feed(socket) {
      let answered = false;
      socket.on('data', () => { answered = true; });
      const more = () => {
        if (!answered && !socket.destroyed) socket.write(chunk, () => setImmediate(more));
      };
      more();
    },
  });
}

describe('the web server against connections that would hold it', () => {
  let sim, own;
  const state = async () => (await api(sim.url, '/api/state')).json;
  before(async () => {
    sim = await startSim('web_panel.elf');
    own = `127.0.0.1:${new URL(sim.url).port}`;
    await until('the image to start', async () => (await state()).virtual_ms > 100);
  });
  after(async () => { await sim?.stop(); });

  test('a head too long or with too many lines gets 431, and a flood of it does not grow the server', async () => {
    const before = rss(sim.pid);
    const floods = [
      ['header lines without end', 'X-A: b\r\n'.repeat(8192)],
      ['one header line without end', 'X-A: ' + 'b'.repeat(65536)],
    ];
    for (const [what, chunk] of floods) {
      // Four at once, as one client can open them.
      const answers = await Promise.all(Array.from({ length: 4 }, () => flood(sim.url, own, chunk)));
      for (const a of answers) assert.equal(a.status, 431, `${what}: ${a.text.slice(0, 200)}`);
    }
    const grown = rss(sim.pid) - before;
    assert.ok(grown < 16 * MiB, `the server grew by ${(grown / MiB).toFixed(1)} MiB`);
    const many = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`X-${i}`, 'b']));
    const counted = await raw(sim.url, request('GET', '/api/state', own, many));
    assert.equal(counted.status, 431, counted.text.slice(0, 200));
    assert.equal((await api(sim.url, '/api/state')).status, 200, 'the server answers on');
  });

  test('a POST without a body is taken at once, a Content-Length past the bound or no number refused at once', async () => {
    const json = { 'Content-Type': 'application/json' };
    const cases = [
      [request('POST', '/api/reset', own), 200],
      [request('POST', '/api/key', own, { ...json, 'Content-Length': '99999999999' }), 413],
      [request('POST', '/api/key', own, { ...json, 'Content-Length': '5000' }), 413],
      [request('POST', '/api/key', own, { ...json, 'Content-Length': '-1' }), 400],
    ];
    for (const [head, status] of cases) {
      const r = await raw(sim.url, head);
      assert.equal(r.status, status, `${head.split('\n')[0]}: ${r.text.slice(0, 200)}`);
      assert.ok(r.ms < 1000, `${head.split('\n')[0]} answered after ${r.ms} ms`);
    }
    // Read to the close: the answer's body may come after its head.
    const claim = await raw(sim.url, request('POST', '/api/claim', own), '', { feed() {} });
    assert.ok(claim.ms < 1000, `a claim without a body answered after ${claim.ms} ms`);
    const token = /"token":"(\w+)"/.exec(claim.text)?.[1];
    assert.ok(token, claim.text);
    assert.equal((await api(sim.url, '/api/release', {}, { 'X-Kivo-Token': token })).status, 200);
    await until('the board running again after the reset', async () => (await state()).virtual_ms > 100);
  });

  test('fifty connections at once are all taken without the client trying again', async () => {
    const { hostname, port } = new URL(sim.url);
    const start = Date.now();
    const sockets = [];
    const times = await Promise.all(Array.from({ length: 50 }, () => new Promise((resolve) => {
      const socket = net.connect(Number(port), hostname, () => resolve(Date.now() - start));
      socket.on('error', () => resolve(Infinity));
      sockets.push(socket);
    })));
    for (const s of sockets) s.destroy();
    // A connection the listen queue had no room for is tried again after a second.
    assert.ok(Math.max(...times) < 900, `the slowest connected after ${Math.max(...times)} ms`);
  });
});

describe('event streams', () => {
  test('a stream whose client does not read is dropped, and its place taken by the next', async () => {
    // A picture that changes all the time: the streams have frames to send.
    const sim = await startSim('lcd_counter.elf');
    const { hostname, port } = new URL(sim.url);
    const own = `${hostname}:${port}`;
    const idle = [];
    try {
      // Seven streams that never read (no reader: the socket stays paused once its first bytes
      // are in) and one that does.
      for (let i = 0; i < 7; i++) {
        const socket = net.connect(Number(port), hostname);
        socket.on('error', () => {});
        socket.write(request('GET', '/api/events', own).replace(/\n/g, '\r\n') + '\r\n');
        idle.push(socket);
      }
      const reading = await fetch(sim.url + 'api/events');
      assert.equal(reading.status, 200);
      const reader = reading.body.getReader();
      let read = 0;
      const reads = (async () => {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          read += value.byteLength;
        }
      })();
      // The streams are full within a second; a new one finds a place well before the server's
      // 5 s write time-out would have given one up.
      const taken = await until('a place for a new stream', async () => {
        const r = await raw(sim.url, request('GET', '/api/events', own), '', { timeout: 1000 });
        return r.status === 200;
      }, 3000);
      assert.ok(taken);
      const before = read;
      await new Promise((r) => setTimeout(r, 500));
      assert.ok(read > before, 'the stream that reads goes on');
      await reader.cancel();
      await reads;
    } finally {
      for (const s of idle) s.destroy();
      await sim.stop();
    }
  });
});
