// A model card's one-language label names the language in the interface language.
import { describe, expect, it } from 'vitest';
import { languageSummary } from '../src/components/model-card/display';
import { i18n } from '../src/i18n/runtime';
import { languageNameIn } from '../src/speech/languages';

describe('a model card in the interface language', () => {
  it.each([
    ['en', ['en'], 'English only'],
    ['en', ['ru'], 'Russian only'],
    ['fr', ['en', 'en-US'], 'Anglais uniquement'],
    ['fr', ['ru'], 'Russe uniquement'],
    ['fr', ['jw'], 'Javanais uniquement'],
    ['de', ['ru'], 'Nur Russisch'],
    ['es', ['en'], 'Solo inglés'],
    ['ru', ['en'], 'Только английский'],
    ['ja', ['en'], '英語のみ'],
    ['zh', ['ru'], '仅限俄语'],
    ['zh-TW', ['ru'], '僅限俄文'],
  ])('in %s, a model for %j reads "%s"', async (language, codes, text) => {
    await i18n.changeLanguage(language);
    try {
      expect(languageSummary(codes, i18n.t.bind(i18n), language)?.text).toBe(text);
    } finally {
      await i18n.changeLanguage('en');
    }
  });

  it('a code the system does not name keeps the table label, else the code', () => {
    expect(languageNameIn('xx', 'fr')).toBe('xx');
    expect(languageNameIn('zh', 'en')).toBe('Chinese (Mandarin)');
    expect(languageNameIn('zh', 'fr')).toBe('chinois');
  });
});
