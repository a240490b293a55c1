// A catalog model's description on its card is in the interface language: the English resource
// holds the catalog's own text, every other language its translation.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { modelDisplayDescription } from '../src/components/model-card/display';
import { LOCALE_CODES } from '../src/i18n/resources';
import { i18n } from '../src/i18n/runtime';
import { model } from './models';

interface CatalogModel {
  id: string;
  description: string;
}
// The tests run from the front end's folder.
const catalog = JSON.parse(readFileSync(resolve(process.cwd(), '../src/catalog/catalog.json'), 'utf8')) as {
  models: CatalogModel[];
};
const described = catalog.models.filter((m) => m.description.trim() !== '');

async function shownIn(language: string, entry: CatalogModel): Promise<string> {
  await i18n.changeLanguage(language);
  try {
    // As the back end lists a catalog model: one id per quantisation file, the entry as its source.
    const listed = model(`${entry.id}/model-Q8_0.gguf`, {
      description: entry.description,
      source: { HuggingFace: { repo_id: entry.id, revision: 'main' } },
    });
    return modelDisplayDescription(listed, i18n.t.bind(i18n));
  } finally {
    await i18n.changeLanguage('en');
  }
}

describe('catalog model descriptions', () => {
  it('the catalog describes models whose ids hold dots and slashes', () => {
    expect(described.some((m) => m.id.includes('.') && m.id.includes('/'))).toBe(true);
  });

  it.each(described.map((m) => [m.id, m] as const))('%s reads as the catalog says in English', async (_id, entry) => {
    expect(await shownIn('en', entry)).toBe(entry.description);
  });

  it.each(LOCALE_CODES.filter((code) => code !== 'en'))('in %s every described model has its own text', async (language) => {
    for (const entry of described) {
      const text = await shownIn(language, entry);
      expect(text.trim(), entry.id).not.toBe('');
      expect(text, `${language} ${entry.id}`).not.toBe(entry.description);
    }
  });

  it('German and Japanese read their words', async () => {
    const v2 = described.find((m) => m.id.endsWith('/parakeet-tdt-0.6b-v2-gguf'))!;
    expect(await shownIn('de', v2)).toBe('Nur Englisch. Das beste Modell für Englischsprachige');
    expect(await shownIn('ja', v2)).toBe('英語のみ。英語話者に最適なモデル');
  });
});
