// The model step's groups, in the back end's order (it sorts the list).
import type { ModelInfo } from '../lib/commands';
import { isLegacyModel } from '../components/model-card/display';

export interface OnboardingGroups {
  compatible: ModelInfo[];
  downloadable: ModelInfo[];
  topPicks: ModelInfo[];
  otherRecommended: ModelInfo[];
  rest: ModelInfo[];
}

export function onboardingGroups(models: readonly ModelInfo[]): OnboardingGroups {
  const downloadable = models.filter((m) => !m.is_downloaded && !isLegacyModel(m));
  const recommended = downloadable.filter((m) => m.is_recommended);
  return {
    compatible: models.filter((m) => m.is_downloaded),
    downloadable,
    topPicks: recommended.slice(0, 2),
    otherRecommended: recommended.slice(2),
    rest: downloadable.filter((m) => !m.is_recommended),
  };
}
