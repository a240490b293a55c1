// The catalogue: one resource per locale folder, built into the page's scripts so that every
// text is there before the first render. The folder name is the locale code.
import type { Resource, ResourceLanguage } from 'i18next';

const files = import.meta.glob<ResourceLanguage>('./locales/*/translation.json', { eager: true, import: 'default' });

export const translationResources: Resource = Object.fromEntries(
  Object.entries(files).map(([path, translation]) => [path.split('/')[2], { translation }]),
);

export const LOCALE_CODES: readonly string[] = Object.keys(translationResources);
