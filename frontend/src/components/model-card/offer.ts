// What this build can do with a listed model, by the same rules as the back end's
// src/managers/model/model_offer.cpp (keep the two alike): whether its engine can load the
// file, whether a download of it can succeed, and why a model that is neither usable is shown
// greyed.
import type { ModelInfo } from '../../lib/commands';

export type OfferBlock = 'ggufNotSupported' | 'noDownloadSource';

export interface ModelOffer {
  runnable: boolean;
  /** Not on disk, and a download of it can succeed here. */
  downloadable: boolean;
  /** Why the card is greyed; absent when the model is usable. */
  block?: OfferBlock;
  /** A missing in-process engine folder: the card says where to put it by hand. */
  folderByHand: boolean;
}

type OfferFields = Pick<ModelInfo, 'filename' | 'source' | 'is_downloaded' | 'is_directory' | 'engine_type'>;

export const isGgufFile = (filename: string) => /\.gguf$/i.test(filename);

export function modelOffer(model: OfferFields): ModelOffer {
  if (isGgufFile(model.filename)) return { runnable: false, downloadable: false, block: 'ggufNotSupported', folderByHand: false };
  if (model.is_downloaded) return { runnable: true, downloadable: false, folderByHand: false };
  if (model.source === 'Local')
    return {
      runnable: true,
      downloadable: false,
      block: 'noDownloadSource',
      folderByHand: model.is_directory && model.engine_type !== 'MurmexCore',
    };
  return { runnable: true, downloadable: true, folderByHand: false };
}

/** Downloaded and runnable, or downloadable: a card the user can pick. */
export const isUsable = (model: OfferFields) => modelOffer(model).block === undefined;

/** The list with the usable models first, each part in the given (the back end's) order. */
export function usableFirst<T extends OfferFields>(models: readonly T[]): T[] {
  return [...models.filter(isUsable), ...models.filter((m) => !isUsable(m))];
}
