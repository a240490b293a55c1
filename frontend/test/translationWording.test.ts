// @vitest-environment node
// Word choices of the catalogue that a native reader notices: each language says one thing
// with one word, addresses the user one way within a text, and names the features as the
// application means them.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { flatten } from '../scripts/check-translations.mjs';

const texts = (code: string): Map<string, string> =>
  flatten(JSON.parse(readFileSync(join(__dirname, '..', 'src', 'i18n', 'locales', code, 'translation.json'), 'utf8')));
const english = texts('en');

/** The tray labels the back end shows in English in this language (the catalogue mirrors them
 *  unchanged): no word choice of the language. */
const trayInEnglish = (key: string, text: string) => key.startsWith('tray.') && text === english.get(key);

/** The keys of `code` whose text breaks `broken(text, englishText)`. */
const offenders = (code: string, broken: (text: string, source: string) => boolean) =>
  [...texts(code)]
    .filter(([key, text]) => !trayInEnglish(key, text) && broken(text, english.get(key) ?? ''))
    .map(([key]) => key);

const count = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].length;

describe('Arabic', () => {
  // Vowel marks and the shadda vary in writing; the words are read without them.
  const bare = (text: string) => text.replace(/[\u064B-\u0652]/g, '');
  const COPY_ROOT = /نسو?خ/g; // نسخ, النسخ, منسوخ, لنسخه
  const TRANSCRIBE_ROOT = /فرغ|فريغ/;
  const speaksOfTranscripts = (source: string) => /transcri/i.test(source);
  const copies = (source: string) => count(source, /\bcop(y|ied|ying)\b/gi);

  it('writes transcription with تفريغ نصي and the transcript as النص المُفرَّغ', () => {
    expect(offenders('ar', (text, source) => speaksOfTranscripts(source) && !TRANSCRIBE_ROOT.test(bare(text)))).toEqual([]);
  });

  it('keeps نسخ for copying alone', () => {
    expect(offenders('ar', (text, source) => count(bare(text), COPY_ROOT) > copies(source) && /transcri/i.test(source))).toEqual([]);
    expect(offenders('ar', (text, source) => copies(source) > 0 && count(bare(text), COPY_ROOT) === 0)).toEqual([]);
  });

  it('unloads a model from memory rather than cancelling a download', () => {
    expect(offenders('ar', (text, source) => /\bunload/i.test(source) && /تحميل/.test(text))).toEqual([]);
  });
});

describe('Bulgarian', () => {
  // A text that opens with the familiar imperative (Показвай, Стартирай) goes on in that
  // register: no polite pronoun or verb form after it.
  const familiarStart = /^[А-Я][а-я]*й(?![а-я])/;
  // The polite pronouns, and a polite verb after a conjunction ("когато влезете", "за да
  // откривате"); plural nouns share the verbs' endings, hence the conjunction.
  const polite =
    /(?<![А-Яа-я])(ви|вас|ваш[а-я]*|Вие|Вас|Ви|Ваш[а-я]*)(?![А-Яа-я])|(?<![А-Яа-я])(да|когато|ако|докато|щом)\s+(се\s+)?[а-я]+(ете|ите|ате|яте)(?![А-Яа-я])/;
  it('does not mix the familiar and the polite address in one text', () => {
    expect(offenders('bg', (text) => familiarStart.test(text) && polite.test(text))).toEqual([]);
  });

  it('calls the Output group something other than an exit', () => {
    expect(texts('bg').get('settings.advanced.groups.output')).not.toMatch(/Изход/);
    expect(offenders('bg', (text, source) => /^Output$/.test(source) && /Изход/.test(text))).toEqual([]);
  });
});

describe('Hebrew', () => {
  it('does not leave "after" without what it comes after', () => {
    expect(offenders('he', (text) => /לאחר(?=\s*$|\s+ב)/.test(text.trim()))).toEqual([]);
  });
});

describe('Simplified Chinese', () => {
  it('calls filler words 填充词, not catchphrases', () => {
    expect(offenders('zh', (text, source) => /filler/i.test(source) && !text.includes('填充词'))).toEqual([]);
    expect(offenders('zh', (text) => text.includes('口头禅'))).toEqual([]);
  });

  it('addresses the user as 你 throughout', () => {
    expect(offenders('zh', (text) => text.includes('您'))).toEqual([]);
  });
});

describe('Indonesian', () => {
  it('takes a model out of memory instead of dismantling it', () => {
    expect(offenders('id', (text) => /\bBongkar\b/i.test(text))).toEqual([]);
    expect(offenders('id', (text, source) => /^Unload Model$/.test(source) && !/Memori/.test(text))).toEqual([]);
  });
});
