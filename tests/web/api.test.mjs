// The HTTP API as a script uses it: input, state, screenshot, and the answers to bad input.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSim, api, until } from './harness.mjs';

describe('the API on the test panel image', () => {
  let sim;
  before(async () => {
    sim = await startSim('web_panel.elf');
    await until('the image to start', async () => (await api(sim.url, '/api/state')).json.virtual_ms > 100);
  });
  after(async () => { await sim?.stop(); });

  test('a script without a token drives the board while no page holds it', async () => {
    assert.equal((await api(sim.url, '/api/key', { key: 'b', down: true })).status, 200);
    await until('segments showing key 11', async () => (await api(sim.url, '/api/state')).json.segments === 11);
    assert.equal((await api(sim.url, '/api/key', { key: 'B', down: false })).status, 200);
    assert.equal((await api(sim.url, '/api/button', { button: 'right', down: true })).status, 200);
    await until('speed index 6', async () => (await api(sim.url, '/api/state')).json.speed_index === 6);
    assert.equal((await api(sim.url, '/api/button', { button: 'right', down: false })).status, 200);
    const png = await fetch(sim.url + 'api/lcd.png');
    assert.equal(png.headers.get('content-type'), 'image/png');
    assert.equal((await png.arrayBuffer()).byteLength > 100, true);
  });

  test('bad input gets a clear 4xx and changes nothing', async () => {
    const before = (await api(sim.url, '/api/state')).json;
    const cases = [
      ['/api/key', '{"key": "7", "down": tru', 400, /not JSON/],
      ['/api/key', '[1, 2]', 400, /JSON object/],
      ['/api/key', { key: 'G', down: true }, 400, /"key"/],
      ['/api/key', { key: '12', down: true }, 400, /"key"/],
      ['/api/key', { key: 7, down: true }, 400, /"key"/],
      ['/api/key', { key: '7', down: 'yes' }, 400, /"down"/],
      ['/api/button', { button: 'middle', down: true }, 400, /"button"/],
      ['/api/button', { button: 'left' }, 400, /"down"/],
      ['/api/serial', { text: 42 }, 400, /"text"/],
      ['/api/run', { state: 'stop' }, 400, /"state"/],
      ['/api/run', { speed: '2x' }, 400, /"speed"/],
      ['/api/run', {}, 400, /state/],
      ['/api/speed', {}, 400, /"index"/],
      ['/api/speed', { index: 100 }, 400, /"index"/],
      ['/api/speed', { index: -1 }, 400, /"index"/],
      ['/api/speed', { index: 2.5 }, 400, /"index"/],
      ['/api/speed', { index: '20' }, 400, /"index"/],
      ['/api/serial', { text: 'x'.repeat(5000) }, 413, null],
    ];
    for (const [path, body, status, message] of cases) {
      const r = await api(sim.url, path, body);
      assert.equal(r.status, status, `${path} ${JSON.stringify(body).slice(0, 40)}: ${r.text}`);
      if (message) assert.match(r.json.error, message);
    }
    await new Promise((r) => setTimeout(r, 300));
    const after = (await api(sim.url, '/api/state')).json;
    assert.equal(after.segments, before.segments);
    assert.equal(after.speed_index, before.speed_index);
    assert.equal(after.state, 'run');
    assert.ok(after.virtual_ms > before.virtual_ms, 'the emulator runs on');
  });

  test('more input requests in a second than allowed get 429', async () => {
    await new Promise((r) => setTimeout(r, 1100));  // a fresh one-second window
    // Sent a dozen at a time (fewer than the server counts as a crowd of connections, which it
    // would cut short). The server's window opens at the first request it sees: a burst answered
    // within a second is in that one window, which takes 50. A slow host may spread the burst over
    // more windows; each takes 50 at the most, and the one that refuses has taken its 50 first,
    // but how many of the burst fall in each is not known.
    const start = Date.now();
    const statuses = [];
    for (let batch = 0; batch < 60; batch += 12) {
      statuses.push(...await Promise.all(Array.from({ length: 12 },
        (_, i) => api(sim.url, '/api/serial', { text: 'n' + (batch + i) }).then((r) => r.status))));
    }
    const windows = Math.ceil((Date.now() - start + 1) / 1000);
    const accepted = statuses.filter((s) => s === 200).length;
    assert.equal(accepted + statuses.filter((s) => s === 429).length, 60);
    if (windows === 1) {
      assert.equal(accepted, 50, 'a burst within one window');
    } else {
      assert.ok(accepted >= 50 && accepted <= Math.min(60, 50 * windows), `${accepted} accepted in ${windows} windows`);
    }
    await new Promise((r) => setTimeout(r, 1100));
    assert.equal((await api(sim.url, '/api/serial', { text: 'after' })).status, 200);
  });

  test('one page holds the board: others get 403 until it releases it', async () => {
    const first = await api(sim.url, '/api/claim', {});
    assert.equal(first.json.role, 'driver');
    const token = { 'X-Kivo-Token': first.json.token };
    assert.equal((await api(sim.url, '/api/claim', {})).json.role, 'watcher');
    const refused = await api(sim.url, '/api/key', { key: '1', down: true });
    assert.equal(refused.status, 403);
    assert.match(refused.json.error, /another page/);
    for (const [path, body] of [['/api/reset', {}], ['/api/speed', { index: 20 }]]) {
      const watcher = await api(sim.url, path, body);
      assert.equal(watcher.status, 403, path);
      assert.match(watcher.json.error, /another page/);
    }
    assert.equal((await api(sim.url, '/api/key', { key: '1', down: true }, token)).status, 200);
    assert.equal((await api(sim.url, '/api/key', { key: '1', down: false }, token)).status, 200);
    assert.equal((await api(sim.url, '/api/state', undefined, token)).json.driver, true);
    assert.equal((await api(sim.url, '/api/release', {})).status, 403, 'a release without the token');
    assert.equal((await api(sim.url, '/api/release', {}, token)).status, 200);
    assert.equal((await api(sim.url, '/api/key', { key: '1', down: true })).status, 200);
    await api(sim.url, '/api/key', { key: '1', down: false });
  });
});

describe('the event stream', () => {
  // Reads the stream for a while and counts its events by name.
  async function countEvents(url, ms) {
    const res = await fetch(url + 'api/events');
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const counts = {};
    let text = '';
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const { value, done } = await Promise.race([reader.read(),
        new Promise((r) => setTimeout(() => r({ value: new Uint8Array(), done: false }), end - Date.now()))]);
      if (done) break;
      text += decoder.decode(value, { stream: true });
      let at;
      while ((at = text.indexOf('\n\n')) >= 0) {
        const m = /^event: (\w+)/.exec(text);
        if (m) counts[m[1]] = (counts[m[1]] || 0) + 1;
        text = text.slice(at + 2);
      }
    }
    await reader.cancel();
    return counts;
  }

  test('sends one frame for a picture that does not change, and frames while it changes', async () => {
    const still = await startSim('idle.elf');
    const moving = await startSim('lcd_counter.elf');
    try {
      const quiet = await countEvents(still.url, 1500);
      assert.equal(quiet.frame, 1);
      assert.ok(quiet.state >= 1);
      const busy = await countEvents(moving.url, 1500);
      assert.ok(busy.frame > 5, `frames of a changing picture: ${busy.frame}`);
    } finally {
      await still.stop();
      await moving.stop();
    }
  });
});
