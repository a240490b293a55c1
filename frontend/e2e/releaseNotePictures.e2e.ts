// The release notes' two pictures, drawn by Orvak's own pages in the real WebKitGTK windows: the
// streaming recording pill with live words (800 x 250) and the main window's shortcut-behaviour
// menu open (1022 x 480). Each check draws its picture at its size into the screenshots; with
// ORVAK_RELEASE_PICTURES=1 it writes it over the shipped one in public/release-notes/ instead.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { openSection, startPastOnboarding } from './mainSetup';
import { cropPng, pngSize } from './pngCrop';

const SUITE = 'release-notes';
const PUBLIC = new URL('../public/release-notes/', import.meta.url).pathname;

function picturePath(shipped: string, check: string): string {
  const path = process.env.ORVAK_RELEASE_PICTURES ? join(PUBLIC, shipped) : screenshotPath(SUITE, check);
  mkdirSync(dirname(path), { recursive: true });
  return path;
}

let app: Orvak;

/** Waits until the window's finite animations and transitions have ended. */
const settled = (label: string) =>
  waitFor(
    () =>
      app.eval<boolean>(
        label,
        "return document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);",
      ),
    `the animations of ${label}`,
  );

beforeAll(async () => {
  app = await startPastOnboarding();
});

afterAll(async () => {
  await app?.stop();
});

describe('release-note pictures', () => {
  it('the streaming pill, 800 x 250', async () => {
    // The pill's card is 112 px high: the page zoom makes it the picture's height.
    await app.openWindow('release_pill', '/src/overlay/index.html', { width: 800, height: 250, zoom: 250 / 112 });
    await app.waitForPage('release_pill');
    const inPill = <T>(body: string) => app.eval<T>('release_pill', body);
    await inPill(`document.documentElement.style.background = '#e9e4dc';
      await Promise.race([document.fonts.ready, new Promise((r) => setTimeout(r, 5000))]);`);
    await app.invoke('main', 'shell_emit', { event: 'show-overlay', payload: 'streaming' });
    await app.invoke('main', 'shell_emit', { event: 'recording-ready', payload: null });
    await app.invoke('main', 'shell_emit', { event: 'mic-level', payload: 0.55 });
    await app.invoke('main', 'shell_emit', {
      event: 'stream-text-event',
      payload: { committed: 'Let’s move the design review to Thursday and ', tentative: 'ask Ana to bring the' },
    });
    await waitFor(
      () => inPill<boolean>("return (document.querySelector('.stream-text')?.textContent ?? '').includes('ask Ana');").catch(() => false),
      'the live words',
    );
    // The card opens to its full width with a transition.
    await waitFor(
      () => inPill<boolean>("const p = document.querySelector('.pill--card-open'); return !!p && Math.round(p.getBoundingClientRect().width) === 340;"),
      'the open card',
    );
    // In the middle of the picture, as it floats over a desktop.
    await inPill("document.querySelector('.overlay-root').style.alignItems = 'center';");
    await settled('release_pill');
    const shot = (await app.snapshot('release_pill', picturePath('0.9.0/overlay.png', 'overlay'))) as { width: number; height: number };
    expect([shot.width, shot.height]).toEqual([800, 250]);
  });

  it('the shortcut-behaviour menu, 1022 x 480', async () => {
    await openSection(app, 'general');
    const inMain = <T>(body: string) => app.eval<T>('main', body);
    // The dropdown of the row titled "Shortcut Behavior".
    const trigger = `[...document.querySelectorAll('.dropdown')].find((d) => {
        let row = d.parentElement;
        while (row && !row.textContent.includes('Shortcut Behavior')) row = row.parentElement;
        return row && row.textContent.length < 400;
      })?.querySelector('.dropdown__button')`;
    await waitFor(() => inMain<boolean>(`return !!(${trigger});`).catch(() => false), 'the behaviour dropdown');
    await inMain(`const b = ${trigger}; b.scrollIntoView({ block: 'center' }); b.click();`);
    await waitFor(() => inMain<boolean>("return !!document.querySelector('.activation-menu');"), 'the open menu');
    await inMain('await Promise.race([document.fonts.ready, new Promise((r) => setTimeout(r, 5000))]);');
    await settled('main');
    // The picture's rectangle: the row's right end and the whole menu, within the window.
    const box = await inMain<{ left: number; top: number; scale: number; width: number; height: number }>(`
      const row = (${trigger}).getBoundingClientRect();
      const menu = document.querySelector('.activation-menu').getBoundingClientRect();
      const scale = devicePixelRatio;
      const width = innerWidth * scale, height = innerHeight * scale;
      const right = Math.min(width, Math.round((Math.max(row.right, menu.right) + 32) * scale));
      const top = Math.max(0, Math.min(height - 480, Math.round((Math.min(row.top, menu.top) - 120) * scale)));
      return { left: right - 1022, top, scale, width, height };`);
    expect(box.left).toBeGreaterThanOrEqual(0);
    const whole = screenshotPath(SUITE, 'shortcut-behavior-window');
    await app.snapshot('main', whole);
    const path = picturePath('0.9.7/shortcut-behavior.png', 'shortcut-behavior');
    cropPng(whole, path, box.left, box.top, 1022, 480);
    expect(pngSize(path)).toEqual({ width: 1022, height: 480 });
  });
});
