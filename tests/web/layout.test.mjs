// The page's look in the states a user meets (running, halted by the debugger, the simulator
// gone), on a laptop's screen and a phone's: measured in the browser, and each state written as a
// screenshot to the folder KIVO_WEB_SCREENSHOTS names (ctest gives build/.../web-screenshots), so
// that a person can look at the pictures.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { withPage, until, waitTerminal } from './harness.mjs';

const SHOTS = process.env.KIVO_WEB_SCREENSHOTS;
if (SHOTS) mkdirSync(SHOTS, { recursive: true });
const shoot = async (page, name) => { if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true }); };

const SIZES = [
  { name: 'laptop', pageOptions: { viewport: { width: 1280, height: 800 } } },
  { name: 'phone', pageOptions: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true } },
];

// The page's own ground: the banners say what happened, the rest of the page keeps its colours.
const ground = (page) => page.evaluate(() => {
  const style = getComputedStyle(document.body);
  return { background: style.backgroundColor, weight: style.fontWeight, color: style.color };
});
const PLAIN = { background: 'rgb(32, 36, 42)', weight: '400', color: 'rgb(232, 232, 232)' };
const text = (page, id) => page.locator(id).textContent();

describe('the page at a laptop\'s and a phone\'s width', () => {
  for (const { name, pageOptions } of SIZES) {
    test(`${name}: running, the table of keys is readable and nothing but the banner changes colour`, async () => {
      await withPage('kivo.elf', { pageOptions, terminal: 'listo para rodar' }, async ({ page }) => {
        assert.deepEqual(await ground(page), PLAIN);
        await shoot(page, `${name}-running`);
        if (name === 'phone') {
          // A dialog a key opens is answered on the terminal: it follows the keypad at once.
          const keypad = await page.locator('#keypad').boundingBox();
          const terminal = await page.locator('#terminal').boundingBox();
          const gap = terminal.y - (keypad.y + keypad.height);
          assert.ok(gap >= 0 && gap < 120, `the terminal starts ${gap} px below the keypad`);
          assert.equal(await page.locator('#legend').isVisible(), false, 'the table of keys starts folded');
          await page.locator('#legend-box summary').tap();
        }
        const cell = page.locator('#legend td').first();
        assert.ok(await cell.isVisible());
        const px = await cell.evaluate((td) => parseFloat(getComputedStyle(td).fontSize));
        const body = await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
        assert.ok(px >= body, `a key in the table is ${px} px high, the page's text ${body} px`);
        await shoot(page, `${name}-keys`);
      });
    });

    test(`${name}: halted by the debugger, the banner says so and the status shows no speed`, async () => {
      await withPage('kivo.elf', { args: ['--gdb', '0'], pageOptions }, async ({ page }) => {
        await until('the halted banner', async () => page.locator('#halted').isVisible());
        assert.equal(await text(page, '#run-state'), 'halted by the debugger');
        assert.equal(await text(page, '#ratio'), '—');
        assert.deepEqual(await ground(page), PLAIN);
        const banner = await page.locator('#halted').evaluate((el) => getComputedStyle(el).backgroundColor);
        assert.notEqual(banner, PLAIN.background);
        await shoot(page, `${name}-halted`);
      });
    });

    test(`${name}: with the simulator gone, the banner says so and the status claims no run`, async () => {
      await withPage('kivo.elf', { pageOptions, driver: true }, async ({ sim, page }) => {
        await waitTerminal(page, 'listo para rodar');
        await until('a speed ratio', async () => /x$/.test(await text(page, '#ratio')));
        await sim.stop();
        await until('the gone banner', async () => page.locator('#gone').isVisible());
        assert.doesNotMatch(await text(page, '#run-state'), /run|realtime/);
        assert.equal(await text(page, '#ratio'), '—');
        assert.deepEqual(await ground(page), PLAIN);
        await shoot(page, `${name}-gone`);
      });
    });
  }
});
