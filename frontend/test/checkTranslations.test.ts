// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import * as check from '../scripts/check-translations.mjs';

const english = check.flatten({
  theme: { options: { dark: 'Dark' }, toggle: 'Theme: {{current}}. Click for {{next}}.' },
  items_one: 'One item',
  items_other: '{{count}} items',
  tray: { cancel: 'Cancel', quit: 'Quit' },
});

describe('translation checks', () => {
  it('finds keys the code uses that English lacks, plural and built keys included', () => {
    const code = "t('theme.toggle'); t('items', { count }); t(`theme.options.${v}`); t('theme.nope'); t(`nope.${v}`)";
    expect(check.checkUsedKeys([['a.tsx', code]], english)).toEqual([
      'a.tsx: the key theme.nope is not in the English resource',
      'a.tsx: the key group nope.… is not in the English resource',
    ]);
  });

  // A small English resource: every language carries all of it, plural keys by its own
  // categories.
  const source = check.flatten({
    theme: { toggle: 'Theme: {{current}}. Click for {{next}}.' },
    credit: { line: 'Made by <author>Orvak</author>, see <site>the site</site>.' },
    blocked_one: 'One app blocks',
    blocked_other: '{{count}} apps block {{name}}',
    later: 'Later',
  });
  const german = {
    theme: { toggle: 'Thema: {{current}}. Klicken für {{next}}.' },
    credit: { line: 'Von <author>Orvak</author>, siehe <site>die Seite</site>.' },
    blocked_one: 'Eine App blockiert',
    blocked_other: '{{count}} Apps blockieren {{name}}',
    later: 'Später',
  };

  it('takes every English key for each language, plural keys by its own categories', () => {
    expect([...check.expectedKeys('de', source).keys()].sort()).toEqual(
      ['blocked_one', 'blocked_other', 'credit.line', 'later', 'theme.toggle'],
    );
    expect([...check.expectedKeys('ru', source).entries()].filter(([k]) => k.startsWith('blocked'))).toEqual([
      ['blocked_one', 'One app blocks'],
      ['blocked_few', '{{count}} apps block {{name}}'],
      ['blocked_many', '{{count}} apps block {{name}}'],
      ['blocked_other', '{{count}} apps block {{name}}'],
    ]);
    expect([...check.expectedKeys('ja', source).keys()].sort()).toEqual(['blocked_other', 'credit.line', 'later', 'theme.toggle']);
    expect(check.checkLanguage('de', check.flatten(german), source)).toEqual([]);
  });

  it('finds each kind of fault in a small broken catalogue', () => {
    // Each case starts from a catalogue that is right for its language (German above, or the
    // English texts of the language's key set) and changes one text.
    const right = (code: string) => (code === 'de' ? check.flatten(german) : new Map(check.expectedKeys(code, source)));
    const cases: [string, string, string, string | undefined, string[]][] = [
      ['a missing key', 'de', 'theme.toggle', undefined, ['de: theme.toggle is missing']],
      ['a missing text of any group', 'fr', 'later', undefined, ['fr: later is missing']],
      ['a key English does not have', 'de', 'stray', 'x', ['de: stray has no English text']],
      ['a plural category German does not have', 'de', 'blocked_few', '{{count}} Apps', ['de: blocked_few has the plural category few, which de does not have']],
      ['a category Japanese does not have', 'ja', 'blocked_one', '1 個', ['ja: blocked_one has the plural category one, which ja does not have']],
      ['a missing category of a plural key', 'ru', 'blocked_many', undefined, ['ru: blocked_many is missing (the plural category many of ru)']],
      ['a missing category of French', 'fr', 'blocked_many', undefined, ['fr: blocked_many is missing (the plural category many of fr)']],
      [
        'a renamed placeholder',
        'de',
        'theme.toggle',
        'Thema: {{current}}. Klicken für {{nächstes}}.',
        ['de: theme.toggle has the placeholders {current,nächstes} where English has {current,next}'],
      ],
      [
        'a dropped placeholder of a plural form',
        'de',
        'blocked_other',
        '{{count}} Apps blockieren',
        ['de: blocked_other has the placeholders {count} where English has {count,name}'],
      ],
      ['an added placeholder', 'de', 'blocked_one', 'Eine App blockiert {{extra}}', ['de: blocked_one has the placeholders {extra} where English has {}']],
      [
        'a tag that differs',
        'de',
        'credit.line',
        'Von <author>Orvak</author>, siehe <link>die Seite</link>.',
        ['de: credit.line has the tags </author> </link> <author> <link> where English has </author> </site> <author> <site>'],
      ],
      ['a tag left out', 'ar', 'credit.line', 'من Orvak', ['ar: credit.line has the tags none where English has </author> </site> <author> <site>']],
      ['an empty text', 'de', 'theme.toggle', '', ['de: theme.toggle is empty']],
    ];
    for (const [what, code, key, text, errors] of cases) {
      const texts = right(code);
      expect(check.checkLanguage(code, texts, source), `${what}, unchanged`).toEqual([]);
      if (text === undefined) texts.delete(key);
      else texts.set(key, text);
      expect(check.checkLanguage(code, texts, source), what).toEqual(errors);
    }
  });

  it('a plural form may leave out the count; the tags may move within the sentence', () => {
    const moved = check.flatten(german);
    moved.set('blocked_one', 'Eine einzige App blockiert');
    moved.set('credit.line', '<site>Die Seite</site> von <author>Orvak</author>.');
    expect(check.checkLanguage('de', moved, source)).toEqual([]);
  });

  it('reads the back end\'s tray table and finds a language that shows another tray text', () => {
    const table = check.readTrayTable(
      readFileSync(new URL('../../src/tray_i18n/tray_labels.h', import.meta.url), 'utf8'),
      readFileSync(new URL('../../src/tray_i18n/tray_labels.cpp', import.meta.url), 'utf8'),
    );
    expect(table.get('de').cancel).toBe('Abbrechen');
    expect(table.get('de').open_orvak).toBe('');
    const en = Object.fromEntries(Object.entries(table.get('en')).map(([f, t]) => [f.replace(/_(\w)/g, (_: string, c: string) => c.toUpperCase()), t]));
    const german = { cancel: 'Abbrechen', checkUpdates: 'Nach Updates suchen...', copyLastTranscript: table.get('de').copy_last_transcript, model: table.get('de').model, quit: table.get('de').quit, unloadModel: table.get('de').unload_model };
    const resources = { en: { tray: en }, de: { tray: german } };
    expect(check.checkTray(resources, table)).toEqual([
      'tray: de shows "Settings..." for settings, the tray menu "Einstellungen..."',
    ]);
  });
});
