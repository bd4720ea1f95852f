// The board's page in headless Chromium: what it shows, and input through the mouse and keyboard.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, withPage, api, until, terminalText, waitTerminal, waitRole } from './harness.mjs';

const LAPTOP = { viewport: { width: 1280, height: 800 } };

// Grey levels of the page's canvas at 1:1, from its 2x drawing.
async function canvasLevels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('lcd');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let y = 0; y < 240; y++) for (let x = 0; x < 320; x++) out.push(d[(2 * y * c.width + 2 * x) * 4]);
    return out;
  });
}

describe('the page with the firmware image', () => {
  let opened, sim, page;
  before(async () => { opened = await openPage('kivo.elf'); ({ sim, page } = opened); });
  after(async () => { await opened?.close(); });

  test('shows the start-up screen, the banner and the state', async () => {
    await waitTerminal(page, 'Kivo');
    await waitRole(page, 'driving');
    // The LCD comes on at the end of the boot (a second of the chip's cycles), after the credit line.
    await waitTerminal(page, 'listo para rodar');
    // The canvas shows what the board's own screenshot shows, pixel for pixel. The screen changes
    // every second (the blinking colon), so the run is paused first: then the last frame sent and
    // the screenshot show the same still picture, however slowly the host answers.
    await page.locator('#run').click();
    await until('the pause', async () => (await page.locator('#run-state').textContent()) === 'pause');
    const screenshot = () => page.evaluate(async () => {
      const img = new Image();
      img.src = '/api/lcd.png?' + Date.now();
      await img.decode();
      const c = document.createElement('canvas');
      c.width = 320; c.height = 240;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return Array.from(ctx.getImageData(0, 0, 320, 240).data.filter((_, i) => i % 4 === 0));
    });
    const png = await screenshot();
    const shown = await until('the canvas to show the screenshot', async () => {
      const levels = await canvasLevels(page);
      return levels.some((v) => v !== 255) && levels.every((v, i) => v === png[i]) && levels;
    });
    await page.locator('#run').click();
    await until('the run again', async () => (await page.locator('#run-state').textContent()).startsWith('run'));
    assert.ok(new Set(shown).size > 2, 'the start-up screen has more than two greys');
    const t0 = await page.locator('#vtime').textContent();
    await until('virtual time to move', async () => (await page.locator('#vtime').textContent()) !== t0);
    assert.equal(await page.locator('#speed-index').textContent(), '10', 'the wheel emulator starts at index 10');
  });

  test('holding the right button speeds the wheel up, one step and then repeats', async () => {
    const index = async () => Number(await page.locator('#speed-index').textContent());
    const before = await index();
    await page.locator('#button-right').dispatchEvent('pointerdown', { pointerId: 1 });
    // One step at once, another after the one-second hold delay, then one every 100 ms.
    await until('the speed index to repeat upwards', async () => (await index()) >= before + 4);
    await page.locator('#button-right').dispatchEvent('pointerup', { pointerId: 1 });
    const held = await index();
    await new Promise((r) => setTimeout(r, 500));
    assert.ok((await index()) <= held + 1, 'released: no more steps');
  });

  const lcdText = async (x, y, size, n) => (await api(sim.url, `/api/lcd/text?x=${x}&y=${y}&size=${size}&n=${n}`)).json?.text;
  const pressKey = async (k) => {
    await page.locator(`.key[data-key="${k}"]`).click();
    await page.waitForTimeout(400);
  };

  test('clicking key 1 and typing 75 shows the weight page with 75', async () => {
    await pressKey('1');
    await until('the weight page', async () => (await lcdText(177, 104, 1, 12)) === 'Config. Peso', 30000);
    await page.keyboard.press('7');
    await page.waitForTimeout(600);
    await page.keyboard.press('5');
    await until('75 kg', async () => (await lcdText(113, 139, 4, 3)) === ' 75', 30000);
    await pressKey('F');
    await until('the menu', async () => (await lcdText(177, 104, 1, 13)) === 'Configuracion', 30000);
  });

  test('the serial terminal completes the date dialog and the LCD shows the new time', async () => {
    await pressKey('2');
    await waitTerminal(page, 'Introduzca nueva fecha');
    // Each answer once its prompt is there, as a person would type them.
    const prompts = ['Dia: ', 'Mes: ', 'digitos): ', 'semana: ', 'Hora: ', 'Minuto: ', 'Segundo: '];
    const answers = ['5', '7', '21', '3', '8', '4', '30'];
    for (let i = 0; i < answers.length; i++) {
      await waitTerminal(page, prompts[i]);
      await page.fill('#serial-input', answers[i]);
      await page.press('#serial-input', 'Enter');
    }
    await until('the new time', async () => (await lcdText(38, 64, 2, 2)) === '08' && (await lcdText(78, 64, 2, 2)) === '04', 30000);
    assert.equal(await lcdText(10, 104, 1, 2), '05');
    assert.equal(await lcdText(60, 104, 1, 2), '21');
  });

  test('the screenshot button downloads the LCD as PNG', async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#shot')]);
    assert.match(download.suggestedFilename(), /^kivo-lcd-\d+ms\.png$/);
    const chunks = [];
    for await (const chunk of await download.createReadStream()) chunks.push(chunk);
    const bytes = Buffer.concat(chunks);
    assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
    assert.equal(bytes.readUInt32BE(16), 320);
    assert.equal(bytes.readUInt32BE(20), 240);
  });

});

describe('the page driving the test panel image', () => {
  let opened, sim, browser, page;
  before(async () => {
    opened = await openPage('web_panel.elf', { terminal: 'ready 5', driver: true });
    ({ sim, browser, page } = opened);
  });
  after(async () => { await opened?.close(); });

  test('a key held with the mouse is down until released, and shows on the LCD, LEDs and segments', async () => {
    const seqBefore = await page.locator('#lcd').getAttribute('data-seq');
    const key = page.locator('.key[data-key="7"]');
    await key.scrollIntoViewIfNeeded();
    const box = await key.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitTerminal(page, 'key down 7');
    await page.waitForTimeout(300);
    assert.ok(!(await terminalText(page)).includes('key up 7'), 'the key stays down while held');
    await until('the segments', async () => (await page.locator('#segments').getAttribute('data-pattern')) === '7');
    await until('the left LED', async () => page.locator('#led-left.on').count());
    await until('a new frame', async () => (await page.locator('#lcd').getAttribute('data-seq')) !== seqBefore);
    await page.mouse.up();
    await waitTerminal(page, 'key up 7');
  });

  test('a quick tap reaches the board as a press and then a release, however the requests are delayed', async () => {
    // The press is held up on its way; the release must not overtake it.
    let pressAnswered = false, releaseAfterPress;
    await page.route('**/api/key', async (route) => {
      const body = route.request().postDataJSON();
      if (body.down) {
        await new Promise((r) => setTimeout(r, 400));
        const response = await route.fetch();
        pressAnswered = true;
        await route.fulfill({ response });
      } else {
        releaseAfterPress = pressAnswered;
        await route.continue();
      }
    });
    try {
      await page.keyboard.press('9');
      await waitTerminal(page, 'key down 9\n');
      await waitTerminal(page, 'key up 9\n');
      assert.equal(releaseAfterPress, true, 'the release was sent once the press was answered');
    } finally {
      await page.unroute('**/api/key');
    }
  });

  test('keyboard keys 0-9 and a-f press the keypad', async () => {
    for (const [typed, code] of [['a', 10], ['3', 3], ['f', 15]]) {
      await page.keyboard.down(typed);
      await waitTerminal(page, `key down ${code}\n`);
      await page.keyboard.up(typed);
      await waitTerminal(page, `key up ${code}\n`);
    }
  });

  test('the push buttons raise and lower the speed index, by mouse and by arrow key', async () => {
    const index = () => page.locator('#speed-index').textContent();
    assert.equal(await index(), '5');
    await page.locator('#button-right').dispatchEvent('pointerdown', { pointerId: 1 });
    await until('speed index 6', async () => (await index()) === '6');
    await page.locator('#button-right').dispatchEvent('pointerup', { pointerId: 1 });
    await page.keyboard.down('ArrowLeft');
    await until('speed index 5', async () => (await index()) === '5');
    await page.keyboard.down('ArrowLeft');  // a repeat while held is no second press
    await page.keyboard.up('ArrowLeft');
    await page.keyboard.down('ArrowLeft');
    await until('speed index 4', async () => (await index()) === '4');
    await page.keyboard.up('ArrowLeft');
  });

  test('the serial line sends what is typed with a line feed', async () => {
    await page.fill('#serial-input', 'hello board');
    await page.press('#serial-input', 'Enter');
    await waitTerminal(page, 'line hello board\n');
    assert.equal(await page.inputValue('#serial-input'), '');
  });

  test('a fatal error of the firmware shows on the page', async () => {
    await withPage('web_panel.elf', { terminal: 'ready', driver: true }, async ({ page: p }) => {
      await p.fill('#serial-input', 'swi');
      await p.press('#serial-input', 'Enter');
      await until('the fatal message', async () => {
        const banner = p.locator('#stopped');
        return (await banner.isVisible()) && /fatal error: \S/.test(await banner.textContent());
      });
    });
  });

  test('a second page only watches, and drives once the first has gone', async () => {
    const second = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await second.goto(sim.url);
    await waitRole(second, 'watching');
    await waitTerminal(second, 'line hello board');  // it gets the output so far
    const refused = await second.evaluate(() =>
      fetch('/api/key', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ key: '1', down: true }) }).then((r) => r.status));
    assert.equal(refused, 403);
    await page.fill('#serial-input', 'from the driver');
    await page.press('#serial-input', 'Enter');
    await waitTerminal(second, 'line from the driver');
    await page.close();
    await waitRole(second, 'driving', 15000);
    await second.fill('#serial-input', 'now me');
    await second.press('#serial-input', 'Enter');
    await waitTerminal(second, 'line now me');
    page = second;
  });
});

describe('pacing, on an image whose core idles', () => {
  test('pause holds virtual time; real time, 10x and max give their ratios', async () => {
    await withPage('idle.elf', { terminal: 'idle' }, async ({ page }) => {
      const ratio = () => page.locator('#ratio').textContent().then(parseFloat);
      await until('a ratio near 1', async () => Math.abs((await ratio()) - 1) < 0.1);
      await page.click('#run');
      await until('the pause', async () => (await page.locator('#run-state').textContent()) === 'pause');
      const paused = await page.locator('#vtime').textContent();
      await page.waitForTimeout(600);
      assert.equal(await page.locator('#vtime').textContent(), paused);
      await page.check('input[value="10x"]');
      await page.click('#run');
      await until('a ratio near 10', async () => Math.abs((await ratio()) - 10) < 1);
      await page.check('input[value=max]');
      await until('a ratio far above 10', async () => (await ratio()) > 100);
      assert.equal(await page.locator('#run-state').textContent(), 'run, max');
    });
  });
});

describe('the page when the emulator stops', () => {
  test('says why instead of showing a frozen picture', async () => {
    await withPage('guest_error.elf', {}, async ({ sim, page }) => {
      await until('the stop message', async () => {
        const banner = page.locator('#stopped');
        return (await banner.isVisible()) && (await banner.textContent()).includes('The emulator has stopped');
      });
      assert.equal(await page.locator('#run-state').textContent(), 'stopped');
      const { status, json } = await api(sim.url, '/api/key', { key: '1', down: true });
      assert.equal(status, 409);
      assert.match(json.error, /stopped/);
    });
  });
});

describe('the page for a new user', () => {
  test('on a phone the whole keypad fits, a tap presses a key, and the console stays clean', async () => {
    const errors = [];
    const prepare = (page) => {
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      page.on('pageerror', (e) => errors.push(String(e)));
    };
    const pageOptions = { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true };
    await withPage('web_panel.elf', { pageOptions, prepare, terminal: 'ready' }, async ({ sim, page }) => {
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'no sideways scrolling');
      for (const key of ['0', '3', 'C', 'F']) {
        const box = await page.locator(`.key[data-key="${key}"]`).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 390 && box.width >= 40, `key ${key}: ${JSON.stringify(box)}`);
      }
      const lcd = await page.locator('#lcd').boundingBox();
      assert.ok(lcd.x + lcd.width <= 390 && lcd.height > 0.7 * lcd.width, `the LCD keeps its shape: ${JSON.stringify(lcd)}`);
      await page.locator('.key[data-key="7"]').tap();
      await until('segments showing key 7', async () => (await api(sim.url, '/api/state')).json.segments === 7);
      assert.deepEqual(errors, []);
    });
  });

  test('what the user types is echoed apart from what the firmware sends', async () => {
    await withPage('web_panel.elf', { pageOptions: LAPTOP, terminal: 'ready' }, async ({ page }) => {
      await page.fill('#serial-input', 'echo me');
      await page.press('#serial-input', 'Enter');
      await waitTerminal(page, 'line echo me\n');
      assert.deepEqual(await page.locator('#terminal .typed').allTextContents(), ['echo me\n']);
      const firmware = await page.evaluate(() => [...document.getElementById('terminal').childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(''));
      assert.ok(firmware.includes('line echo me') && !firmware.includes('\necho me\n'), firmware);
    });
  });

  test('when the simulator ends, the page says it is gone and greys its controls out', async () => {
    await withPage('web_panel.elf', { pageOptions: LAPTOP, driver: true }, async ({ sim, page }) => {
      assert.equal(await page.locator('#gone').isVisible(), false);
      await sim.stop();
      await until('the gone banner', async () => page.locator('#gone').isVisible());
      assert.match(await page.locator('#role').textContent(), /gone/);
      assert.equal(await page.locator('.key[data-key="1"]').isDisabled(), true);
      assert.equal(await page.locator('#run').isDisabled(), true);
      assert.equal(await page.locator('#reconnect').isVisible(), true);
    });
  });

  test('once the run has stopped, its controls are disabled', async () => {
    await withPage('idle.elf', { args: ['--until', '1s'], pageOptions: LAPTOP }, async ({ page }) => {
      await until('the stop banner', async () => page.locator('#stopped').isVisible());
      assert.equal(await page.locator('#run').isDisabled(), true);
      assert.equal(await page.locator('input[name=speed]').first().isDisabled(), true);
      assert.equal(await page.locator('.key[data-key="1"]').isDisabled(), true);
    });
  });

  test('the speed field sets the index by pressing the buttons, and Reset starts from power-on', async () => {
    await withPage('kivo.elf', { pageOptions: LAPTOP, terminal: 'Kivo Firmware', driver: true }, async ({ sim, page }) => {
      // The push buttons are read once the wheel emulator has started, late in the boot (about a
      // second of virtual time): presses before it change nothing, and the presser gives up after
      // three. On a loaded machine the page can be ready before that.
      await until('the wheel emulator at its first index', async () => (await api(sim.url, '/api/state')).json.speed_index === 10, 30000);
      await page.fill('#speed-set', '20');
      await page.locator('#speed-form button').click();
      await until('speed index 20 in the state', async () => (await api(sim.url, '/api/state')).json.speed_index === 20);
      await until('speed index 20 on the page', async () => (await page.locator('#speed-index').textContent()) === '20');
      await page.waitForTimeout(500);
      assert.equal((await api(sim.url, '/api/state')).json.speed_index, 20, 'the presses stop at the index');

      const before = (await api(sim.url, '/api/state')).json.virtual_ms;
      await page.locator('#reset').click();
      const after = await until('the board to start again', async () => {
        const s = (await api(sim.url, '/api/state')).json;
        return s.virtual_ms < before && s.speed_index === 10 && s;
      });
      assert.equal(after.state, 'run');
      await until('the banner a second time', async () =>
        (await terminalText(page)).split('Kivo Firmware 0.01').length === 3);
    });
  });

  test('Reset brings back a run that has stopped', async () => {
    await withPage('idle.elf', { args: ['--until', '1s'], pageOptions: LAPTOP }, async ({ page }) => {
      await until('the stop banner', async () => page.locator('#stopped').isVisible());
      assert.equal(await page.locator('#reset').isDisabled(), false);
      await page.locator('#reset').click();
      await until('the page to show the board running again', async () => !(await page.locator('#stopped').isVisible()));
      assert.equal(await page.locator('#run').isDisabled(), false);
      await until('the stop banner again at the end time', async () => page.locator('#stopped').isVisible());
    });
  });
});
