import { describe, expect, it } from 'vitest';
import { FILTER_LANGUAGES, getLanguageLabel, LANGUAGES, normalizeLanguageCode, supportsLanguage } from '../src/speech/languages';

describe('speech language table', () => {
  it('has 102 rows starting with automatic detection; the filter drops only that row', () => {
    expect(LANGUAGES).toHaveLength(102);
    expect(LANGUAGES[0]).toEqual({ value: 'auto', label: 'Auto Detect' });
    expect(FILTER_LANGUAGES).toHaveLength(101);
    expect(new Set(LANGUAGES.map((l) => l.value)).size).toBe(102);
  });

  it.each([
    ['en-US', 'en', 'English'],
    ['nb', 'no', 'Norwegian'],
    ['nb-NO', 'no', 'Norwegian'],
    ['fil', 'tl', 'Filipino (Tagalog)'],
    ['yue', 'yue', 'Cantonese'],
    ['xx', 'xx', undefined],
  ])('%s normalises to %s and is named %s', (code, normal, label) => {
    expect(normalizeLanguageCode(code)).toBe(normal);
    expect(getLanguageLabel(code)).toBe(label);
  });

  it('a model listing nb-NO supports Norwegian, one listing fil supports Tagalog', () => {
    expect(supportsLanguage(['nb-NO'], 'no')).toBe(true);
    expect(supportsLanguage(['fil'], 'tl')).toBe(true);
    expect(supportsLanguage(['en'], 'de')).toBe(false);
  });
});
