// The page while a debugger holds the board: it says so, its controls wait, and they come back
// when the debugger lets the board run. The debugger here is the test itself, speaking GDB's
// remote protocol to kivo-sim's port.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { execFileSync } from 'node:child_process';
import { startSim, launchBrowser, api, until, IMAGES } from './harness.mjs';

// A minimal client of the remote protocol: framed packets out, answers (acks skipped) in.
function rsp(port) {
  const socket = net.connect(port, '127.0.0.1');
  let input = '';
  const waiting = [];
  socket.setEncoding('latin1');
  socket.on('data', (chunk) => {
    input += chunk;
    for (;;) {
      const m = /\$([^#]*)#[0-9a-f]{2}/.exec(input);
      if (!m) break;
      input = input.slice(m.index + m[0].length);
      waiting.push(m[1]);
    }
  });
  const frame = (payload) => {
    let sum = 0;
    for (const c of payload) sum = (sum + c.charCodeAt(0)) & 0xff;
    return `$${payload}#${sum.toString(16).padStart(2, '0')}`;
  };
  return {
    connected: new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); }),
    send(payload) { socket.write(frame(payload)); },
    interrupt() { socket.write('\x03'); },
    // The next packet that is not console output ('O...').
    async reply(timeout = 20000) {
      return until('an answer from the debugger port', () => {
        while (waiting.length && /^O[0-9a-f]/.test(waiting[0])) waiting.shift();
        return waiting.length ? waiting.shift() : null;
      }, timeout);
    },
    close() { socket.end(); },
  };
}

describe('the page while the debugger holds the board', () => {
  let sim, browser, page, gdb;
  before(async () => {
    sim = await startSim('kivo.elf', ['--gdb', '0']);
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(sim.url);
  });
  after(async () => { gdb?.close(); await browser?.close(); await sim?.stop(); });

  const runState = () => page.locator('#run-state').textContent();
  const controls = ['#run', '#reset', '#serial-input', '.key[data-key="1"]', '#button-right'];
  const disabled = async () => Promise.all(controls.map((c) => page.locator(c).isDisabled()));

  const saysHalted = async () => {
    await until('the page to say the board is halted', async () => (await runState()) === 'halted by the debugger');
    assert.match(await page.locator('#halted').textContent(), /halted by the debugger/);
    assert.ok(await page.locator('#halted').isVisible());
    await until('every control to wait', async () => (await disabled()).every((d) => d));
    // The page's controls are not the only way in: the API refuses with the reason too.
    const key = await api(sim.url, '/api/key', { key: '1', down: true });
    assert.equal(key.status, 409);
    assert.equal(key.json.error, 'the board is halted by the debugger');
    assert.equal((await api(sim.url, '/api/reset', {})).status, 409);
    const back = await api(sim.url, '/api/back', { seconds: 1 });
    assert.equal(back.status, 409);
    assert.equal(back.json.error, 'the board is halted by the debugger');
    // Virtual time stands still.
    const t0 = await page.locator('#vtime').textContent();
    await page.waitForTimeout(700);
    assert.equal(await page.locator('#vtime').textContent(), t0);
    assert.equal((await api(sim.url, '/api/state')).json.halted, true);
  };
  const runsAgain = async () => {
    await until('the controls to come back', async () => (await disabled()).every((d) => !d));
    assert.ok(await page.locator('#halted').isHidden());
    assert.match(await runState(), /^run/);
    const t0 = await page.locator('#vtime').textContent();
    await until('virtual time to move', async () => (await page.locator('#vtime').textContent()) !== t0);
    assert.equal((await api(sim.url, '/api/state')).json.halted, false);
  };

  test('held at the first instruction until the debugger continues', async () => {
    await saysHalted();
    assert.equal(await page.locator('#vtime').textContent(), '0:00:00.000');
    const port = Number((await until('the debugger port', () => /debugger port 127\.0\.0\.1:(\d+)/.exec(sim.stderr())))[1]);
    gdb = rsp(port);
    await gdb.connected;
    gdb.send('?');
    assert.match(await gdb.reply(), /^S05$/);
    gdb.send('c');
    await runsAgain();
    await until('the firmware to start', async () => (await page.locator('#terminal').textContent()).includes('Kivo'));
  });

  test('an interrupt from the debugger halts the page, continue brings it back', async () => {
    gdb.interrupt();
    assert.match(await gdb.reply(), /^S02$/);
    await saysHalted();
    gdb.send('c');
    await runsAgain();
    // The controls are back for real: the page pauses the board and runs it again.
    await page.locator('#run').click();
    await until('the pause', async () => (await runState()) === 'pause');
    await page.locator('#run').click();
    await until('the run again', async () => /^run/.test(await runState()));
    assert.equal(await page.locator('#message').textContent(), '');
  });

  test('a breakpoint halts the page; detaching lets the board run on', async () => {
    gdb.interrupt();
    assert.match(await gdb.reply(), /^S02$/);
    // The wheel's handler runs about once a second.
    const handler = execFileSync('arm-none-eabi-nm', [`${IMAGES}/kivo.elf`], { encoding: 'utf8' })
      .split('\n').find((line) => / T wheelTickHandler$/.test(line)).split(' ')[0];
    gdb.send(`Z0,${handler},4`);
    assert.equal(await gdb.reply(), 'OK');
    gdb.send('c');
    assert.match(await gdb.reply(), /^T05/);
    gdb.send('p0f');
    assert.equal(await gdb.reply(), Buffer.from(handler.padStart(8, '0'), 'hex').reverse().toString('hex'));
    await saysHalted();
    gdb.send(`z0,${handler},4`);
    assert.equal(await gdb.reply(), 'OK');
    gdb.send('D');
    assert.equal(await gdb.reply(), 'OK');
    await runsAgain();
  });
});
