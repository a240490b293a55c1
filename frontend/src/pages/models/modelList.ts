// What the Models page lists and in which order: the filters, the two groups, a card's status.
import type { ModelInfo } from '../../lib/commands';
import { isLegacyModel, type CardStatus } from '../../components/model-card/display';
import { isUsable, usableFirst } from '../../components/model-card/offer';
import { supportsLanguage } from '../../speech/languages';

export interface ModelFilters {
  search: string;
  /** "all" or a language code. */
  language: string;
  streaming: boolean;
  translation: boolean;
}

export const NO_FILTERS: ModelFilters = { search: '', language: 'all', streaming: false, translation: false };

export interface StoreMarks {
  downloadingModels: Record<string, true>;
  verifyingModels: Record<string, true>;
  extractingModels: Record<string, true>;
  currentModel: string;
}

export function filterModels(models: readonly ModelInfo[], filters: ModelFilters): ModelInfo[] {
  const search = filters.search.trim().toLowerCase();
  return models.filter((m) => {
    if (isLegacyModel(m) && !m.is_downloaded) return false;
    if (filters.language !== 'all' && !supportsLanguage(m.supported_languages, filters.language)) return false;
    if (filters.streaming && !m.supports_streaming) return false;
    if (filters.translation && !m.supports_translation) return false;
    return !search || `${m.name} ${m.description}`.toLowerCase().includes(search);
  });
}

/** The downloaded group (current model first, catalog before custom, else the store's order)
 *  and the available group (the models this build can download and run first, each part in
 *  the store's order). */
export function groupModels(models: readonly ModelInfo[], marks: StoreMarks): { downloaded: ModelInfo[]; available: ModelInfo[] } {
  const isLocal = (m: ModelInfo) =>
    m.is_custom || m.is_downloaded || marks.downloadingModels[m.id] === true || marks.extractingModels[m.id] === true;
  const rank = (m: ModelInfo) => (m.id === marks.currentModel ? 0 : m.is_custom ? 2 : 1);
  // Array sort is stable: equal ranks keep the back end's display order.
  const downloaded = models.filter(isLocal).sort((a, b) => rank(a) - rank(b));
  return { downloaded, available: usableFirst(models.filter((m) => !isLocal(m))) };
}

export function cardStatus(model: ModelInfo, marks: StoreMarks, switchingTo: string | null): CardStatus {
  if (marks.extractingModels[model.id]) return 'extracting';
  if (marks.verifyingModels[model.id]) return 'verifying';
  if (marks.downloadingModels[model.id]) return 'downloading';
  if (switchingTo === model.id) return 'switching';
  if (!isUsable(model)) return 'unavailable';
  if (model.is_downloaded) return model.id === marks.currentModel ? 'active' : 'available';
  return 'downloadable';
}
