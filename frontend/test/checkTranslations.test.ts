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

  it('finds texts whose placeholders differ from English', () => {
    const german = check.flatten({
      theme: { toggle: 'Thema: {{current}}. Klicken für {{nächstes}}.' },
      items_few: '{{count}} Dinge',
      items: 'Dinge: {{count}} {{extra}}',
      stray: 'x',
    });
    expect(check.checkPlaceholders('de', german, english)).toEqual([
      'de: theme.toggle has the placeholders {current,nächstes} where English has {current,next}',
      'de: items has placeholders {extra} that no English form has',
      'de: stray has no English text',
    ]);
  });

  it('reads the back end\'s tray table and finds a language that shows another tray text', () => {
    const table = check.readTrayTable(
      readFileSync(new URL('../../src/tray_i18n/tray_labels.h', import.meta.url), 'utf8'),
      readFileSync(new URL('../../src/tray_i18n/tray_labels.cpp', import.meta.url), 'utf8'),
    );
    expect(table.get('de').cancel).toBe('Abbrechen');
    expect(table.get('de').open_orvak).toBe('');
    const en = Object.fromEntries(Object.entries(table.get('en')).map(([f, t]) => [f.replace(/_(\w)/g, (_: string, c: string) => c.toUpperCase()), t]));
    const resources = { en: { tray: en }, de: { tray: { cancel: 'Abbrechen', checkUpdates: 'Nach Updates suchen...' } } };
    expect(check.checkTray(resources, table)).toEqual([
      'tray: de shows "Settings..." for settings, the tray menu "Einstellungen..."',
    ]);
  });
});
