// The model step: the user picks a first speech model; a downloaded one is made active at
// once, a downloadable one as soon as its download has completed. Models this build cannot
// obtain or run come last, under "Show all", greyed with the reason. The cards to download carry
// the "Recommended" badge as the Models page's do; the ones already here do not, as there.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown } from 'lucide-react';
import { ModelCard } from '../components/model-card/ModelCard';
import type { CardStatus } from '../components/model-card/display';
import type { ModelInfo } from '../lib/commands';
import { showError } from '../lib/toast';
import { useModelStore, useModelView } from '../stores/models/modelStore';
import { onboardingGroups } from './modelGroups';
import { OnboardingMark } from './OnboardingMark';

export function ModelOnboarding({ onModelSelected, preview = false }: { onModelSelected: () => void; preview?: boolean }) {
  const { t } = useTranslation();
  const store = useModelView();
  const [pending, setPending] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const selecting = useRef(false);
  const selected = useRef(onModelSelected);
  selected.current = onModelSelected;

  useEffect(() => {
    if (preview) return;
    if (!pending) {
      selecting.current = false;
      return;
    }
    const model = store.models.find((m) => m.id === pending);
    const busy = store.downloadingModels[pending] || store.verifyingModels[pending] || store.extractingModels[pending];
    if (!model?.is_downloaded || busy || selecting.current) return;
    selecting.current = true;
    void useModelStore
      .getState()
      .selectModel(pending)
      .then((ok) => {
        if (ok) selected.current();
        else {
          showError(t('onboarding.errors.selectModel'));
          selecting.current = false;
          setPending(null);
        }
      });
  }, [pending, store.models, store.downloadingModels, store.verifyingModels, store.extractingModels, preview, t]);

  const groups = onboardingGroups(store.models);
  const pick = (model: ModelInfo) => {
    if (preview || pending) return;
    setPending(model.id);
    if (model.is_downloaded) return;
    void useModelStore
      .getState()
      .downloadModel(model.id)
      .then((started) => {
        if (!started) setPending(null);
      });
  };
  const cancel = async (id: string) => {
    if (preview) return;
    if (await useModelStore.getState().cancelDownload(id)) setPending(null);
  };
  const downloadStatus = (id: string): CardStatus =>
    store.extractingModels[id]
      ? 'extracting'
      : store.verifyingModels[id]
        ? 'verifying'
        : store.downloadingModels[id]
          ? 'downloading'
          : 'downloadable';
  const downloadable = (model: ModelInfo, featured: boolean) => (
    <ModelCard
      key={model.id}
      model={model}
      variant={featured ? 'featured' : 'default'}
      status={downloadStatus(model.id)}
      disabled={pending !== null}
      downloadProgress={store.downloadProgress[model.id]?.percentage}
      downloadSpeed={store.downloadStats[model.id]?.speed}
      downloadError={store.downloadErrors[model.id]}
      downloadRetry={store.downloadRetries[model.id]}
      onDownload={() => pick(model)}
      onSelect={() => pick(model)}
      onCancel={(id) => void cancel(id)}
    />
  );
  const recommended = groups.topPicks.length + groups.otherRecommended.length;
  const showRest = showAll || recommended === 0;
  const more = groups.rest.length + groups.unavailable.length;

  return (
    <div className="onboarding onboarding--models" data-onboarding-step="model">
      <div className="onboarding__top">
        <OnboardingMark size={48} />
        <h1 className="nt-display">{t('onboarding.models.title')}</h1>
      </div>
      <div className="onboarding__column">
        {groups.compatible.length > 0 ? (
          <>
            <h2 className="caption-heading">{t('onboarding.models.compatible')}</h2>
            {groups.compatible.map((model) => (
              <ModelCard
                key={model.id}
                model={model}
                status={pending === model.id ? 'switching' : 'available'}
                disabled={pending !== null}
                showRecommended={false}
                onSelect={() => pick(model)}
              />
            ))}
          </>
        ) : null}
        {groups.downloadable.length + groups.unavailable.length > 0 ? (
          <>
            <h2 className="caption-heading">{t('onboarding.models.available')}</h2>
            {groups.topPicks.map((m) => downloadable(m, true))}
            {groups.otherRecommended.map((m) => downloadable(m, false))}
            {recommended > 0 && more > 0 ? (
              <button type="button" className="onboarding__show-all" onClick={() => setShowAll(!showAll)}>
                {showAll
                  ? t('onboarding.models.showFewer')
                  : t('onboarding.models.showAll', { total: groups.downloadable.length + groups.unavailable.length })}
                <ChevronDown size={14} className={`dropdown__chevron${showAll ? ' dropdown__chevron--open' : ''}`} aria-hidden />
              </button>
            ) : null}
            {showRest ? groups.rest.map((m) => downloadable(m, false)) : null}
            {showRest
              ? groups.unavailable.map((m) => (
                  <ModelCard key={m.id} model={m} status="unavailable" disabled={pending !== null} />
                ))
              : null}
          </>
        ) : null}
      </div>
    </div>
  );
}
