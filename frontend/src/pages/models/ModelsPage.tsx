// The Models section: the models on this computer and those to download, with search,
// language, streaming and translation filters, a rescan, and per-card actions.
import { useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { ChevronDown, Globe, Languages, Loader2, Radio, RefreshCw, Search } from 'lucide-react';
import { ModelCard } from '../../components/model-card/ModelCard';
import { PageHeader } from '../../components/settings/PageHeader';
import { SearchableListMenu, useSearchableList } from '../../components/settings/SearchableList';
import type { ModelInfo } from '../../lib/commands';
import { askYesNo } from '../../main/shellServices';
import { FILTER_LANGUAGES, getLanguageLabel } from '../../speech/languages';
import { useModelStore, useModelView } from '../../stores/models/modelStore';
import { cardStatus, filterModels, groupModels, NO_FILTERS, type ModelFilters } from './modelList';

function FilterButton({ label, on, onToggle, children }: { label: string; on: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button type="button" className={`tool-button${on ? ' tool-button--on' : ''}`} title={label} aria-label={label} aria-pressed={on} onClick={onToggle}>
      {children}
    </button>
  );
}

function LanguageFilter({ value, onChange }: { value: string; onChange: (code: string) => void }) {
  const { t } = useTranslation();
  const list = useSearchableList(FILTER_LANGUAGES, onChange);
  const all = t('settings.models.filters.allLanguages');
  return (
    <div className="language-filter" ref={list.root}>
      <button type="button" className={`tool-button language-filter__button${value !== 'all' ? ' tool-button--on' : ''}`} onClick={list.toggle} aria-expanded={list.open}>
        <Globe size={14} aria-hidden />
        <span className="language-filter__label">{value === 'all' ? all : getLanguageLabel(value)}</span>
        <ChevronDown size={12} className={`dropdown__chevron${list.open ? ' dropdown__chevron--open' : ''}`} aria-hidden />
      </button>
      {list.open ? (
        <SearchableListMenu
          list={list}
          className="language-filter__menu"
          placeholder={t('settings.models.filters.searchLanguages')}
          emptyText={t('settings.models.filters.noLanguages')}
          selected={value}
          pinned={{ value: 'all', label: all }}
        />
      ) : null}
    </div>
  );
}

export function ModelsPage() {
  const { t } = useTranslation();
  const store = useModelView();
  const [filters, setFilters] = useState<ModelFilters>(NO_FILTERS);
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);
  const setFilter = <K extends keyof ModelFilters>(key: K, value: ModelFilters[K]) => setFilters((f) => ({ ...f, [key]: value }));

  const filtered = useMemo(() => filterModels(store.models, filters), [store.models, filters]);
  const groups = useMemo(() => groupModels(filtered, store), [filtered, store]);

  if (store.loading)
    return (
      <div className="page-spinner">
        <Loader2 className="spin" size={24} aria-hidden />
      </div>
    );

  const actions = useModelStore.getState();
  const select = async (id: string) => {
    setSwitchingTo(id);
    try {
      await actions.selectModel(id);
    } finally {
      setSwitchingTo(null);
    }
  };
  const cancel = async (id: string) => {
    if (!(await actions.cancelDownload(id))) console.error(`Failed to cancel download for ${id}:`, useModelStore.getState().error);
  };
  const remove = async (model: ModelInfo) => {
    const modelName = model.name || model.id;
    const message =
      model.id === store.currentModel
        ? t('settings.models.deleteActiveConfirm', { modelName })
        : t('settings.models.deleteConfirm', { modelName });
    try {
      if (!(await askYesNo(t('settings.models.deleteTitle'), message, 'warning'))) return;
      if (!(await actions.deleteModel(model.id))) console.error(`Failed to delete model ${model.id}:`, useModelStore.getState().error);
    } catch (error) {
      console.error(`Failed to delete model ${model.id}:`, error);
    }
  };
  const card = (model: ModelInfo, showRecommended: boolean) => (
    <ModelCard
      key={model.id}
      model={model}
      status={cardStatus(model, store, switchingTo)}
      showRecommended={showRecommended}
      downloadProgress={store.downloadProgress[model.id]?.percentage}
      downloadSpeed={store.downloadStats[model.id]?.speed}
      downloadError={store.downloadErrors[model.id]}
      downloadRetry={store.downloadRetries[model.id]}
      onSelect={(id) => void select(id)}
      onDownload={(id) => void actions.downloadModel(id)}
      onCancel={(id) => void cancel(id)}
      onDelete={() => void remove(model)}
    />
  );
  const rescanLabel = t('settings.models.rescan');
  const streamingLabel = t('settings.models.filters.streaming');
  const translationLabel = t('settings.models.filters.translation');

  return (
    <div className="models-page" data-page="models">
      <PageHeader title={t('sidebar.models')} subtitle={t('settings.models.description')} />
      <label className="models-page__search">
        <Search size={14} aria-hidden />
        <input
          className="field"
          placeholder={t('settings.models.searchPlaceholder')}
          value={filters.search}
          onChange={(e) => setFilter('search', e.target.value)}
        />
      </label>
      <div className="models-page__heading">
        <h2 className="caption-heading">{t('settings.models.downloaded')}</h2>
        <div className="models-page__tools">
          <button
            type="button"
            className="tool-button"
            title={rescanLabel}
            aria-label={rescanLabel}
            disabled={store.isRescanning}
            onClick={() => void actions.rescanLocalModels()}
          >
            <RefreshCw size={14} className={store.isRescanning ? 'spin' : undefined} aria-hidden />
          </button>
          <span className="models-page__divider" />
          <FilterButton label={streamingLabel} on={filters.streaming} onToggle={() => setFilter('streaming', !filters.streaming)}>
            <Radio size={14} aria-hidden />
          </FilterButton>
          <FilterButton label={translationLabel} on={filters.translation} onToggle={() => setFilter('translation', !filters.translation)}>
            <Languages size={14} aria-hidden />
          </FilterButton>
          <LanguageFilter value={filters.language} onChange={(code) => setFilter('language', code)} />
        </div>
      </div>
      <div className="models-page__group" data-group="downloaded">
        {groups.downloaded.map((m) => card(m, false))}
      </div>
      {groups.available.length > 0 ? (
        <>
          <h2 className="caption-heading">{t('settings.models.available')}</h2>
          <div className="models-page__group" data-group="available">
            {groups.available.map((m) => card(m, true))}
          </div>
        </>
      ) : null}
      {filtered.length === 0 ? <div className="models-page__empty">{t('settings.models.noMatch')}</div> : null}
    </div>
  );
}
