// The six pages in the real WebKitGTK windows of a running orvak: each loads under its label
// with its title, the main page knows its platform before it renders, commands and events go
// both ways, on a desktop with its default settings entry animations run, the three fonts load
// from /fonts/ and the notetaker pages have a 14 px root and the main page 16 px, and the theme
// starts from storage and follows the settings.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, PAGES, screenshotPath, waitFor } from './harness';
import { READ_ENTRY_ANIMATIONS } from './pageReads';

const SUITE = 'foundation';
const NOTETAKER_PAGES = ['dictation_card', 'notetaker_panel', 'notetaker_popup', 'notetaker_widget'];

let app: Orvak;

beforeAll(async () => {
  app = await Orvak.start();
  await app.openAllPages();
});

afterAll(async () => {
  await app?.stop();
});

const shot = (label: string, check: string) => app.snapshot(label, screenshotPath(SUITE, check));

describe('pages', () => {
  it.each(PAGES)('%s loads %s with the title %s', async (label, page, title) => {
    await app.waitForPage(label);
    const seen = await app.eval(label, `return { title: document.title, label: window.orvak.label,
      path: location.pathname, lang: document.documentElement.lang, dir: document.documentElement.dir };`);
    const path = page === '/' ? ['/', '/index.html'] : [page];
    expect(seen).toMatchObject({ title, label, lang: 'en', dir: 'ltr' });
    expect(path).toContain((seen as { path: string }).path);
    await shot(label, `page-${label}`);
  });

  it('the main page has data-platform="linux" before its root renders', async () => {
    await app.initScript(
      'main',
      `new MutationObserver((_, observer) => {
         const root = document.getElementById('root');
         if (root && root.firstChild) {
           window.__platformAtRender = document.documentElement.getAttribute('data-platform');
           observer.disconnect();
         }
       }).observe(document, { childList: true, subtree: true });`,
    );
    await waitFor(() => app.eval<boolean>('main', 'return window.__platformAtRender !== undefined;'), 'the first render');
    expect(await app.eval('main', 'return window.__platformAtRender;')).toBe('linux');
    await shot('main', 'platform-before-render');
  });
});

describe('commands and events', () => {
  it('get_app_settings answers the settings', async () => {
    const settings = await app.eval<Record<string, unknown>>('main', "return await window.orvak.invoke('get_app_settings');");
    expect(settings).toHaveProperty('theme');
    expect(settings).toHaveProperty('bindings');
  });

  it('a back-end event reaches the pages', async () => {
    await app.eval('notetaker_panel', `window.__changed = 0;
      window.orvak.listen('settings-changed', () => { window.__changed += 1; });`);
    await app.invoke('main', 'change_start_hidden_setting', { enabled: false });
    await waitFor(() => app.eval<boolean>('notetaker_panel', 'return window.__changed > 0;'), 'settings-changed');
  });

  it('shell_emit carries an event from one page to another', async () => {
    await app.eval('notetaker_widget', `window.__sections = [];
      window.orvak.listen('orvak-open-section', (e) => window.__sections.push(e.payload));`);
    await app.invoke('main', 'shell_emit', {
      event: 'orvak-open-section',
      payload: 'models',
      target: { kind: 'AnyLabel', label: 'notetaker_widget' },
    });
    await waitFor(() => app.eval<boolean>('notetaker_widget', 'return window.__sections.length > 0;'), 'the section event');
    expect(await app.eval('notetaker_widget', 'return window.__sections;')).toEqual(['models']);
  });
});

// This file's application runs on a desktop with its default settings.
describe('the shared look on a desktop with its default settings', () => {
  it('entry animations run', async () => {
    const seen = await app.eval<{ names: Record<string, string>; reduce: boolean }>('main', READ_ENTRY_ANIMATIONS);
    expect(seen).toEqual({ names: { 'nt-in': 'nt-in', 'nt-scrim': 'nt-in', 'nt-rise': 'nt-rise', 'nt-fade': 'nt-in' }, reduce: false });
    await shot('main', 'animations-on');
  });

  it('the three fonts load from /fonts/, with their licences beside them', async () => {
    const seen = await app.eval<{ faces: string[]; served: [string, number, string | null][] }>(
      'main',
      `await Promise.all(['16px Montserrat', 'italic 16px Montserrat', '16px "Instrument Serif"'].map((f) => document.fonts.load(f)));
       const faces = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '') + ' ' + f.style).sort();
       const served = [];
       for (const path of ['/fonts/Montserrat-Variable.woff2', '/fonts/Montserrat-Italic-Variable.woff2',
                           '/fonts/InstrumentSerif-Regular.woff2', '/fonts/OFL.txt', '/fonts/OFL-InstrumentSerif.txt']) {
         const answer = await fetch(path);
         const body = await answer.arrayBuffer();
         served.push([path, body.byteLength > 1000 ? 1 : 0, answer.headers.get('content-type')]);
       }
       return { faces, served };`,
    );
    expect(seen.faces).toEqual(['Instrument Serif normal', 'Montserrat italic', 'Montserrat normal']);
    expect(seen.served.map(([path, full]) => [path, full])).toEqual([
      ['/fonts/Montserrat-Variable.woff2', 1],
      ['/fonts/Montserrat-Italic-Variable.woff2', 1],
      ['/fonts/InstrumentSerif-Regular.woff2', 1],
      ['/fonts/OFL.txt', 1],
      ['/fonts/OFL-InstrumentSerif.txt', 1],
    ]);
    const family = await app.eval('main', "return getComputedStyle(document.querySelector('#root > *')).fontFamily;");
    expect(String(family)).toMatch(/^"?Montserrat"?,/);
    await shot('main', 'fonts-loaded');
  });

  it('the notetaker pages have a 14 px root and the main page 16 px', async () => {
    const rootSize = "return getComputedStyle(document.documentElement).fontSize;";
    expect(await app.eval('main', rootSize)).toBe('16px');
    for (const label of NOTETAKER_PAGES) {
      expect(await app.eval(label, rootSize), label).toBe('14px');
      await shot(label, `root-size-${label}`);
    }
  });
});

describe('theme', () => {
  it('a stored "dark" shows dark first, then the settings\' "light", and stores "light"', async () => {
    await app.invoke('main', 'change_theme_setting', { theme: 'light' });
    await waitFor(
      () => app.eval<boolean>('main', "return localStorage.getItem('tilvo.theme') === 'light';"),
      'the light theme stored',
    );
    // The stored "dark" is written at the start of the next document, before its scripts: set
    // from the old document, a late "theme-changed" or settings reload there could still write
    // "light" over it before the reload. Once only, so later reloads keep what they stored.
    // Records every value the attribute takes from the start of the next document on: each
    // change on its own (two changes in one task reach the observer together; a record's old
    // value is what the change before it set), and across documents, should the shell load the
    // page once more (a page that answered late on a busy machine is reloaded).
    await app.initScript(
      'main',
      `if (!sessionStorage.getItem('__storedDarkOnce')) {
         sessionStorage.setItem('__storedDarkOnce', '1');
         localStorage.setItem('tilvo.theme', 'dark');
       }
       const root = document.documentElement;
       new MutationObserver((records) => {
         const seen = JSON.parse(sessionStorage.getItem('__themes') || '[]');
         records.forEach((r, i) => seen.push(i + 1 < records.length ? records[i + 1].oldValue : root.getAttribute('data-theme')));
         sessionStorage.setItem('__themes', JSON.stringify(seen));
       }).observe(root, { attributes: true, attributeOldValue: true, attributeFilter: ['data-theme'] });`,
    );
    await waitFor(
      () => app.eval<boolean>('main', "return document.documentElement.getAttribute('data-theme') === 'light';"),
      'the light theme',
    );
    const themes = await app.eval<string[]>('main', "return JSON.parse(sessionStorage.getItem('__themes') || '[]');");
    expect(themes[0]).toBe('dark');
    expect(themes[themes.length - 1]).toBe('light');
    expect(await app.eval('main', "return localStorage.getItem('tilvo.theme');")).toBe('light');
    await shot('main', 'theme-light-after-settings');
  });

  it('the dictation card stays dark after "theme-changed" to light while the panel turns light', async () => {
    await app.invoke('main', 'change_theme_setting', { theme: 'dark' });
    await waitFor(() => app.eval<boolean>('notetaker_panel', "return document.documentElement.dataset.theme === 'dark';"), 'dark');
    await app.invoke('main', 'change_theme_setting', { theme: 'light' });
    await waitFor(() => app.eval<boolean>('notetaker_panel', "return document.documentElement.dataset.theme === 'light';"), 'light');
    const read = `const root = document.documentElement;
      return { dark: root.classList.contains('nt-dark'), theme: root.dataset.theme ?? null,
               background: getComputedStyle(root).backgroundColor };`;
    const card = await app.eval<{ dark: boolean; background: string }>('dictation_card', read);
    const panel = await app.eval<{ dark: boolean; background: string }>('notetaker_panel', read);
    expect(card.dark).toBe(true);
    expect(panel.dark).toBe(false);
    expect(card.background).not.toBe(panel.background);
    await shot('dictation_card', 'card-stays-dark');
    await shot('notetaker_panel', 'panel-turns-light');
  });
});
