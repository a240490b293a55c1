// The model step's groups, in the back end's order (it sorts the list). Only models this build
// can download and run are offered for download; the others are listed greyed, last.
import type { ModelInfo } from '../lib/commands';
import { isLegacyModel } from '../components/model-card/display';
import { isUsable } from '../components/model-card/offer';

export interface OnboardingGroups {
  compatible: ModelInfo[];
  downloadable: ModelInfo[];
  topPicks: ModelInfo[];
  otherRecommended: ModelInfo[];
  rest: ModelInfo[];
  /** Not obtainable or not runnable here: shown greyed with the reason. */
  unavailable: ModelInfo[];
}

export function onboardingGroups(models: readonly ModelInfo[]): OnboardingGroups {
  const listed = models.filter((m) => !isLegacyModel(m) || m.is_downloaded);
  const downloadable = listed.filter((m) => !m.is_downloaded && isUsable(m));
  const recommended = downloadable.filter((m) => m.is_recommended);
  return {
    compatible: listed.filter((m) => m.is_downloaded && isUsable(m)),
    downloadable,
    topPicks: recommended.slice(0, 2),
    otherRecommended: recommended.slice(2),
    rest: downloadable.filter((m) => !m.is_recommended),
    unavailable: listed.filter((m) => !isUsable(m)),
  };
}
