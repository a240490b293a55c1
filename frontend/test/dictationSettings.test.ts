import { describe, expect, it } from 'vitest';
import { filterByLabel } from '../src/components/settings/SearchableList';
import { effectiveLanguage, languageOptions } from '../src/pages/dictation/languageChoice';
import { channelOptions, shownChannel, shownDevice } from '../src/components/sound';

describe('language row', () => {
  it.each([
    ['fr', ['en'], false, 'en'],
    ['pt-BR', ['pt', 'en'], false, 'pt'],
    ['nb', [], true, 'no'],
    ['auto', ['en', 'de'], true, 'auto'],
    ['auto', ['de', 'fr'], false, 'de'],
    ['de', ['en', 'de'], false, 'de'],
  ])('stored %s with model languages %j (detects: %s) shows %s', (stored, supported, detects, shown) => {
    expect(effectiveLanguage(stored, supported, detects)).toBe(shown);
  });

  it('a model without a language list offers the whole table; a list offers its languages in table order', () => {
    const all = languageOptions([], true);
    expect(all).toHaveLength(102);
    expect(all[0].value).toBe('auto');
    expect(languageOptions(['fil'], false).map((l) => l.label)).toEqual(['Filipino (Tagalog)']);
    expect(languageOptions(['en', 'de'], true).map((l) => l.value)).toEqual(['auto', 'en', 'de']);
    expect(filterByLabel(all, 'NORW').map((l) => l.value)).toEqual(['no']);
  });
});

describe('sound rows', () => {
  it('a two-channel microphone offers the average and two channels; a stored channel it lacks shows the average', () => {
    const t = (key: string, v?: Record<string, unknown>) => (v ? `${key}:${v.n}` : key);
    expect(channelOptions(2, t).map((o) => o.value)).toEqual(['average', '0', '1']);
    expect(shownChannel(5, 2)).toBe('average');
    expect(shownChannel(null, 2)).toBe('average');
    expect(shownChannel(1, 2)).toBe('1');
  });
  it.each([
    [undefined, 'Default'],
    [null, 'Default'],
    ['default', 'Default'],
    ['Default', 'Default'],
    ['USB Mic', 'USB Mic'],
  ])('a stored device %s shows as %s', (stored, shown) => expect(shownDevice(stored)).toBe(shown));
});
