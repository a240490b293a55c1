// How a model is named and described on screen: size text, quantisation label, legacy test,
// shown name and description, and the language summary.
import type { TFunction } from 'i18next';
import type { ModelInfo } from '../../lib/commands';
import { languageNameIn, normalizeLanguageCode } from '../../speech/languages';

export type CardStatus =
  | 'downloadable'
  | 'available'
  | 'active'
  | 'switching'
  | 'downloading'
  | 'verifying'
  | 'extracting'
  /** This build cannot obtain or run the model: greyed, with the reason. */
  | 'unavailable';

/** Size in megabytes as text in the page locale; a size that is absent, not finite or not above
 *  0 is unknown. */
export function formatModelSize(sizeMb: number | null | undefined, t: TFunction, locale?: string): string {
  if (typeof sizeMb !== 'number' || !Number.isFinite(sizeMb) || sizeMb <= 0) return t('modelSelector.unknownSize');
  const format = (value: number, decimals: number) =>
    new Intl.NumberFormat(locale, { maximumFractionDigits: decimals, minimumFractionDigits: 0 }).format(value);
  if (sizeMb >= 1024) {
    const gb = sizeMb / 1024;
    return `${format(gb, gb < 10 ? 1 : 0)} GB`;
  }
  return `${format(sizeMb, sizeMb < 100 ? 1 : 0)} MB`;
}

const QUANTISATION = /[._-]((?:IQ\d+_[A-Z0-9]+)|(?:Q\d+(?:_[A-Z0-9]+)*)|BF16|F16|F32)\.gguf$/i;

export function getQuantizationLabel(filename: string): string | undefined {
  return QUANTISATION.exec(filename)?.[1].toUpperCase();
}

/** A URL-sourced model that is not one of our own presets. */
export function isLegacyModel(model: Pick<ModelInfo, 'id' | 'source'>): boolean {
  return typeof model.source === 'object' && model.source !== null && 'Url' in model.source && !model.id.startsWith('orvak-');
}

export function modelDisplayName(model: ModelInfo, t: TFunction): string {
  return t(`onboarding.models.${model.id}.name`, { defaultValue: model.name });
}

/** A catalog model's entry: every quantisation of it is listed under its own id ("repo/file"),
 *  while the catalog describes the repository once. */
function catalogEntryId(model: ModelInfo): string | undefined {
  const source = model.source;
  return typeof source === 'object' && source !== null && 'HuggingFace' in source ? source.HuggingFace.repo_id : undefined;
}

export function modelDisplayDescription(model: ModelInfo, t: TFunction): string {
  if (model.is_custom) return t('modelSelector.notOfficiallySupported');
  const keys = [`onboarding.models.${model.id}.description`];
  const entry = catalogEntryId(model);
  if (entry && entry !== model.id) keys.push(`onboarding.models.${entry}.description`);
  return t(keys, { defaultValue: model.description });
}

/** "English only" for one language (named in the interface language `locale`), "N languages"
 *  for more; nothing without languages. */
export function languageSummary(codes: readonly string[], t: TFunction, locale = 'en'): { text: string; count: number } | undefined {
  const unique = [...new Set(codes.map(normalizeLanguageCode))];
  if (unique.length === 0) return undefined;
  if (unique.length === 1) {
    const language = languageNameIn(unique[0], locale);
    const text = t('modelSelector.languageOnly', { language });
    // Many languages write their names in lower case ("anglais"); one that opens the label
    // starts it as a sentence.
    const opens = locale.split('-', 1)[0] !== 'en' && text.startsWith(language);
    return { text: opens ? text.charAt(0).toLocaleUpperCase(locale) + text.slice(1) : text, count: 1 };
  }
  return { text: t('modelSelector.languageCount', { total: unique.length }), count: unique.length };
}
