import { describe, expect, it } from 'vitest';
import { cardStatus, filterModels, groupModels, NO_FILTERS } from '../src/pages/models/modelList';
import { model } from './models';

const url = { Url: { url: 'https://example.test/m.bin', sha256: null } };
const LIST = [
  model('parakeet', { name: 'Parakeet V3', description: 'Fast', supported_languages: ['en', 'de'], supports_translation: false }),
  model('legacy-down', { source: url, is_downloaded: true }),
  model('legacy-away', { source: url }),
  model('custom', { is_custom: true, is_downloaded: true }),
  model('tagalog', { supported_languages: ['fil'], is_downloaded: true }),
  model('norsk', { supported_languages: ['nb-NO'], supports_streaming: true }),
  model('bokmal', { supported_languages: ['nb'], supports_translation: true, description: 'has PARAKEET inside' }),
];
const ids = (list: { id: string }[]) => list.map((m) => m.id);
const marks = { downloadingModels: {}, verifyingModels: {}, extractingModels: {}, currentModel: 'tagalog' };

describe('Models page list', () => {
  it.each([
    ['no filter (a legacy model only when downloaded)', {}, ['parakeet', 'legacy-down', 'custom', 'tagalog', 'norsk', 'bokmal']],
    ['Tagalog keeps models listing fil', { language: 'tl' }, ['tagalog']],
    ['Norwegian keeps nb and nb-NO', { language: 'no' }, ['norsk', 'bokmal']],
    ['streaming', { streaming: true }, ['norsk']],
    ['translation', { translation: true }, ['bokmal']],
    ['a trimmed search in any case, over name and description', { search: '  parakeet ' }, ['parakeet', 'bokmal']],
    ['everything on and nothing matching', { search: 'x', language: 'de', streaming: true, translation: true }, []],
  ])('%s', (_, filters, expected) => {
    expect(ids(filterModels(LIST, { ...NO_FILTERS, ...filters }))).toEqual(expected);
  });

  it('the downloaded group puts the active model first and custom models last; downloading counts as local', () => {
    const groups = groupModels(LIST, { ...marks, downloadingModels: { norsk: true } });
    expect(ids(groups.downloaded)).toEqual(['tagalog', 'legacy-down', 'norsk', 'custom']);
    expect(ids(groups.available)).toEqual(['parakeet', 'legacy-away', 'bokmal']);
  });

  it.each([
    [{ extractingModels: { norsk: true }, verifyingModels: { norsk: true }, downloadingModels: { norsk: true } }, 'norsk', null, 'extracting'],
    [{ verifyingModels: { norsk: true }, downloadingModels: { norsk: true } }, 'norsk', null, 'verifying'],
    [{ downloadingModels: { norsk: true } }, 'norsk', 'norsk', 'downloading'],
    [{}, 'custom', 'custom', 'switching'],
    [{}, 'tagalog', null, 'active'],
    [{}, 'custom', null, 'available'],
    [{}, 'norsk', null, 'downloadable'],
  ])('status with %o of %s (switching to %s) is %s', (extra, id, switching, status) => {
    expect(cardStatus(LIST.find((m) => m.id === id)!, { ...marks, ...extra }, switching)).toBe(status);
  });
});
