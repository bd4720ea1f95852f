// Sessions driven on the page in headless Chromium, recorded and replayed: the recording kivo-sim
// writes with --record, and the one the page's record control offers for download (its look while
// it records goes to KIVO_WEB_SCREENSHOTS, as layout.test.mjs's pictures do).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SIM, IMAGES, withPage, api, until, terminalText, waitTerminal } from './harness.mjs';

const IMAGE = `${IMAGES}/kivo.elf`;

// kivo-sim --script RECORDING with its transcript and screen to files; its status, stderr and the
// two files' bytes.
function replay(dir, recording) {
  const uart = join(dir, 'replay.txt'), png = join(dir, 'replay.png');
  const r = spawnSync(SIM, ['--script', recording, '--uart-out', uart, '--lcd-out', png, IMAGE], { encoding: 'utf8' });
  return { status: r.status, stderr: r.stderr, uart: readFileSync(uart), png: readFileSync(png) };
}

const lcdText = async (url, x, y, size, n) => (await api(url, `/api/lcd/text?x=${x}&y=${y}&size=${size}&n=${n}`)).json?.text;
const state = async (url) => (await api(url, '/api/state')).json;
const count = (text, part) => text.split(part).length - 1;

// Holds a push button down for a while with the mouse, as a person does.
async function hold(page, selector, ms) {
  await page.locator(selector).dispatchEvent('pointerdown', { pointerId: 1 });
  await page.waitForTimeout(ms);
  await page.locator(selector).dispatchEvent('pointerup', { pointerId: 1 });
}

// The clock dialog answered on the page's terminal, each answer once its prompt is there.
async function setClock(page) {
  await waitTerminal(page, 'Introduzca nueva fecha');
  const prompts = ['Dia: ', 'Mes: ', 'digitos): ', 'semana: ', 'Hora: ', 'Minuto: ', 'Segundo: '];
  const answers = ['5', '7', '21', '3', '8', '4', '30'];
  for (let i = 0; i < answers.length; i++) {
    await waitTerminal(page, prompts[i]);
    await page.fill('#serial-input', answers[i]);
    await page.press('#serial-input', 'Enter');
  }
}

test('a session driven on the page and recorded with --record replays to the same bytes and screen', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-record-'));
  const recording = join(dir, 'session.scenario');
  const live = { uart: join(dir, 'live.txt'), png: join(dir, 'live.png') };
  try {
    await withPage('kivo.elf', { args: ['--record', recording, '--uart-out', live.uart, '--lcd-out', live.png],
                                 terminal: 'listo para rodar', driver: true }, async ({ sim, page }) => {
      // Keys from the keyboard and the mouse: the language page, then English.
      // The boot goes on after the credit line: the menu is drawn and then the keypad started.
      await until('the menu', async () => (await lcdText(sim.url, 177, 104, 1, 13)) === 'Configuracion', 30000);
      await page.keyboard.press('3');
      await until('the language page', async () => (await lcdText(sim.url, 177, 104, 1, 14)) === 'Config. idioma', 30000);
      await page.locator('.key[data-key="1"]').click();
      await until('the menu in English', async () => (await lcdText(sim.url, 185, 104, 1, 8)) === 'Settings', 30000);
      // Both push buttons, then the speed index set directly.
      await hold(page, '#button-right', 400);
      await hold(page, '#button-left', 250);
      await page.fill('#speed-set', '14');
      await page.locator('#speed-form button').click();
      await until('speed index 14', async () => (await page.locator('#speed-index').textContent()) === '14', 30000);
      // A pause: virtual time stands still, then goes on.
      await page.locator('#run').click();
      await until('the pause', async () => (await page.locator('#run-state').textContent()) === 'pause');
      await page.waitForTimeout(500);
      await page.locator('#run').click();
      await until('the run again', async () => (await page.locator('#run-state').textContent()).startsWith('run'));
      // A reset, and the clock dialog on the terminal of the new board (Spanish again).
      await page.locator('#reset').click();
      await until('the banner again', async () => count(await terminalText(page), 'listo para rodar') === 2, 30000);
      await until('the menu again', async () => (await lcdText(sim.url, 177, 104, 1, 13)) === 'Configuracion', 30000);
      await page.locator('.key[data-key="2"]').click();
      await setClock(page);
      await until('the new time', async () => (await lcdText(sim.url, 38, 64, 2, 2)) === '08', 30000);
      assert.equal(await sim.stop(), 0, sim.stderr());
    });
    const text = readFileSync(recording, 'utf8');
    for (const line of ['key 3 down', 'key 1 up', 'button right down', 'button left up', 'speed 14 nowait', '# pause',
                        'reset', 'serial "21\\n"', '# the session ended here: interrupted']) {
      assert.ok(text.split('\n').includes(line), `the recording holds ${line}:\n${text}`);
    }
    const r = replay(dir, recording);
    assert.equal(r.status, 0, r.stderr);
    assert.ok(r.uart.equals(readFileSync(live.uart)), 'the same UART bytes');
    assert.ok(r.png.equals(readFileSync(live.png)), 'the same final screen, byte for byte');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the record control records from power-on, counts the inputs and offers the file', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-record-'));
  try {
    await withPage('kivo.elf', { terminal: 'listo para rodar', driver: true }, async ({ sim, page }) => {
      assert.equal(await page.locator('#record-download').isHidden(), true, 'nothing recorded yet');
      assert.equal((await api(sim.url, '/api/recording.scenario')).status, 404);
      for (const [body, answer] of [[{ state: 'stop' }, /409 no recording is under way/],
                                    [{ state: 'pause' }, /400 "state" must be "start" or "stop"/]]) {
        assert.equal(await page.evaluate((b) => post('/api/record', b), body), false);
        assert.match(await page.locator('#message').textContent(), answer);
      }
      await page.locator('#record').click();
      await until('the recording', async () => (await page.locator('#record-state').textContent()).startsWith('recording: 0 inputs'));
      assert.equal(await page.locator('#record').textContent(), 'Stop recording');
      await until('the board from power-on', async () => count(await terminalText(page), 'listo para rodar') === 2, 30000);
      // One at a time: a second start from the driving page is refused and told on the page.
      assert.equal(await page.evaluate(() => post('/api/record', { state: 'start' })), false);
      assert.match(await page.locator('#message').textContent(), /409 a recording is under way/);

      await page.keyboard.press('3');
      await page.waitForTimeout(400);
      await page.keyboard.press('2');
      await page.waitForTimeout(400);
      await page.fill('#serial-input', 'hola');
      await page.press('#serial-input', 'Enter');
      await until('five inputs', async () => (await page.locator('#record-state').textContent()).startsWith('recording: 5 inputs'));
      const shown = async () => /(\d+:\d\d:\d\d\.\d{3})$/.exec(await page.locator('#record-state').textContent())[1];
      const first = await shown();
      await until('the recording time to move', async () => (await shown()) !== first);
      assert.equal((await state(sim.url)).recording.inputs, 5);
      if (process.env.KIVO_WEB_SCREENSHOTS) {
        await page.screenshot({ path: join(process.env.KIVO_WEB_SCREENSHOTS, 'laptop-recording.png'), fullPage: true });
      }

      // Paused, so that the screen the page shows is the one the recording ends with.
      await page.locator('#run').click();
      await until('the pause', async () => (await page.locator('#run-state').textContent()) === 'pause');
      const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#record').click()]);
      assert.equal(download.suggestedFilename(), 'kivo-session.scenario');
      const file = join(dir, 'page.scenario');
      await download.saveAs(file);
      await until('the record control back', async () => (await page.locator('#record').textContent()) === 'Record');
      assert.equal(await page.locator('#record-download').isHidden(), false, 'the file can be had again');
      assert.equal((await state(sim.url)).recording, null);
      const png = Buffer.from(await (await fetch(sim.url + 'api/lcd.png')).arrayBuffer());
      writeFileSync(join(dir, 'live.png'), png);

      const text = readFileSync(file, 'utf8');
      const inputs = text.split('\n').filter((l) => /^(key|button|serial|speed|reset) /.test(l) || l === 'reset');
      assert.equal(inputs.length, 5, text);
      assert.ok(!text.includes('\nreset\n'), 'the power-on before it is not in it');
      const r = replay(dir, file);
      assert.equal(r.status, 0, r.stderr);
      assert.ok(r.png.equals(png), 'the replay ends on the screen the page showed');
      assert.match(r.stderr, /passed/);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
