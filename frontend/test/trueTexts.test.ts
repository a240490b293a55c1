// @vitest-environment node
// Texts that must be true of this installation in every language: the overlay's default works
// on Linux, and Orvak is updated in its clone, not by a package manager.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { flatten } from '../scripts/check-translations.mjs';

const locales = join(__dirname, '..', 'src', 'i18n', 'locales');
const texts = (code: string): Map<string, string> => flatten(JSON.parse(readFileSync(join(locales, code, 'translation.json'), 'utf8')));
const codes = readdirSync(locales);

describe('texts true of a Linux clone', () => {
  it.each(codes)('%s: the overlay description recommends no style for Linux', (code) => {
    const description = texts(code).get('settings.advanced.overlay.description');
    expect(description).toBeDefined();
    expect(description).not.toMatch(/Linux/);
  });

  it('the overlay description names Live as the default', () => {
    expect(texts('en').get('settings.advanced.overlay.description')).toMatch(/ Live is the default\.$/);
    expect(texts('fr').get('settings.advanced.overlay.description')).toMatch(/« En direct » est le réglage par défaut\.$/);
  });

  it.each(codes)('%s: no update text points to a package manager', (code) => {
    const footer = [...texts(code)].filter(([key]) => key.startsWith('footer.'));
    expect(footer.filter(([key]) => key === 'footer.updatesFromPackageManager')).toEqual([]);
    expect(texts(code).get('footer.updatesFromClone') ?? texts('en').get('footer.updatesFromClone')).toMatch(/git pull.*scripts\/run/);
  });
});
