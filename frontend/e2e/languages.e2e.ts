// The interface languages in the real windows. A German profile on a German desktop (LC_ALL
// de_DE.UTF-8) shows the main window's sidebar and its Home, Dictation, History, Models, Notes,
// Advanced and About pages, and every other window, without one English text that the German
// catalogue translates; Japanese the same. Choosing Arabic on the About page
// then turns every window right to left at once, and English turns them back.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { expectedKeys, flatten } from '../scripts/check-translations.mjs';
import { Orvak, PAGES, windowChecks } from './harness';
import { openSection, startPastOnboarding } from './mainSetup';

const SUITE = 'languages';
const catalogue = (code: string) =>
  flatten(JSON.parse(readFileSync(new URL(`../src/i18n/locales/${code}/translation.json`, import.meta.url), 'utf8'))) as Map<string, string>;

const NUMERIC = /^(count|total|max|n|percent|percentage|progress|seconds|minutes|hours)$/;

/** The English texts a page in `code` must not show: those of the keys the language carries,
 *  where its text differs. The tray group is the back end's and shows on no page. */
function untranslatedEnglish(code: string): { exact: Set<string>; patterns: RegExp[] } {
  const english = catalogue('en');
  const translated = catalogue(code);
  const carried = expectedKeys(code, english) as Map<string, string>;
  const exact = new Set<string>();
  const patterns: RegExp[] = [];
  for (const [key, text] of carried) {
    if (key.startsWith('tray.') || translated.get(key) === text || text.trim() === '') continue;
    // Rich texts reach the page split at their tags; they are left to the catalogue check.
    if (/<\/?[a-zA-Z0-9]+\s*\/?>/.test(text)) continue;
    if (/\{\{[^}]+\}\}/.test(text)) {
      // A number stands for a number; any other value for some text. A text that is little
      // more than its values says too little to be told from data.
      const literal = text.replace(/\{\{[^}]+\}\}/g, '').trim();
      if (literal.length < 4) continue;
      const source = text
        .split(/(\{\{[^}]+\}\})/)
        .map((part) => {
          const name = part.match(/^\{\{\s*([^}\s]+)\s*\}\}$/)?.[1];
          if (name === undefined) return part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
          return NUMERIC.test(name) ? '[\\d.,%\\s]+' : '.+?';
        })
        .join('');
      patterns.push(new RegExp(`^${source.trim()}$`));
    } else exact.add(text.trim());
  }
  return { exact, patterns };
}

// Every text the page shows: its visible text runs and the labels, titles and placeholders of
// its elements.
const SHOWN_TEXTS = `
  const shown = (el) => !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    if (text && shown(n.parentElement)) out.push(text);
  }
  for (const el of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
    if (!shown(el)) continue;
    for (const name of ['aria-label', 'title', 'placeholder']) {
      const value = el.getAttribute(name)?.trim();
      if (value) out.push(value);
    }
  }
  return out;
`;

let app: Orvak;
const { inPage, until, shot } = windowChecks(() => app, SUITE);

beforeAll(async () => {
  app = await startPastOnboarding(
    (dataDir) => writeFileSync(join(dataDir, 'settings_store.json'), JSON.stringify({ settings: { app_language: 'de' } })),
    { LC_ALL: 'de_DE.UTF-8', LANG: 'de_DE.UTF-8' },
  );
});

afterAll(async () => {
  await app?.stop();
});

/** The page's texts once two readings a moment apart agree (lists and answers have arrived). */
async function settledTexts(label: string): Promise<string[]> {
  let last = '';
  let texts: string[] = [];
  for (const deadline = Date.now() + 30_000; ; ) {
    texts = await inPage<string[]>(label, SHOWN_TEXTS);
    const now = JSON.stringify(texts);
    if (now === last) return texts;
    if (Date.now() > deadline) throw new Error(`the texts of ${label} kept changing`);
    last = now;
    await new Promise((r) => setTimeout(r, 400));
  }
}

describe.each([
  ['de', 'German'],
  ['ja', 'Japanese'],
])('%s', (code, name) => {
  it(`every window shows no English text that ${name} translates`, async () => {
    const { exact, patterns } = untranslatedEnglish(code);
    expect(exact.size).toBeGreaterThan(100);
    await app.invoke('main', 'change_app_language_setting', { language: code });
    await until('main', `return document.documentElement.lang === '${code}';`, `the ${name} document`);
    const english: string[] = [];
    const look = async (label: string, where: string) => {
      for (const text of await settledTexts(label))
        if (exact.has(text) || patterns.some((p) => p.test(text))) english.push(`${where}: ${text}`);
      await shot(label, `${code}-${where}`);
    };
    for (const section of ['home', 'general', 'history', 'models', 'notetaker', 'advanced', 'about']) {
      await openSection(app, section);
      await look('main', section);
    }
    await app.openAllPages();
    for (const [label] of PAGES) {
      if (label === 'main') continue;
      await until(label, `return document.documentElement.lang === '${code}';`, `${label} in ${name}`);
      await look(label, label);
    }
    // The profile's own language again, as the cases after this one expect it.
    await app.invoke('main', 'change_app_language_setting', { language: 'de' });
    await until('main', "return document.documentElement.lang === 'de';", 'the German document');
    expect([...new Set(english)]).toEqual([]);
  });
});

describe('Switching', () => {
  const choose = (code: string) =>
    inPage('main', `const el = document.querySelector('[data-setting="app_language"] select');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, ${JSON.stringify(code)});
      el.dispatchEvent(new Event('change', { bubbles: true }));`);
  const allPages = (dir: string, lang: string) =>
    Promise.all(
      PAGES.map(([label]) =>
        until(label, `return document.documentElement.dir === '${dir}' && document.documentElement.lang === '${lang}';`, `${label} in ${lang}`),
      ),
    );

  it('a language chosen on the About page applies in every window at once, right to left for Arabic', async () => {
    await app.openAllPages();
    await allPages('ltr', 'de');
    await openSection(app, 'about');
    await until('main', `return !!document.querySelector('[data-setting="app_language"] select');`, 'the language row');
    await choose('ar');
    await allPages('rtl', 'ar');
    expect((await app.invoke<Record<string, unknown>>('main', 'get_app_settings')).app_language).toBe('ar');
    expect(await inPage('main', "return document.querySelector('[data-setting=\"app_language\"] select').value;")).toBe('ar');
    await shot('main', 'ar-about');
    await choose('en');
    await allPages('ltr', 'en');
  });
});
