// The AI section: the provider with its key, base URL and model; what the model is used for;
// the clean-up shortcut; and the clean-up prompts.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { PageHeader } from '../../components/settings/PageHeader';
import { useNotetakerSettings } from '../../lib/hooks';
import { ShortcutInput } from '../../components/shortcut';
import { NtSection, NtSettingsRow, NtSwitch } from '../../notetaker/kit';
import { useSettingsStore } from '../../stores/settings/settingsStore';
import { useSettings } from '../../stores/settings/useSettings';
import { cleanupMissing, deriveAi, isConfigured, CUSTOM_PROVIDER, type AiDerived } from './aiSettings';
import { ApiKeyField, BaseUrlField, ModelSelect, ProviderSelect, RefreshModels } from './ApiFields';
import { PostProcessingSettingsPrompts } from './PostProcessingSettingsPrompts';
import './ai.css';

const CLEANUP_BINDING = 'transcribe_with_post_process';

export function PostProcessingSettingsApi({ ai }: { ai: AiDerived }) {
  const { t } = useTranslation();
  const store = useSettings();
  const { providerId } = ai;
  const fetching = store.isUpdating(`post_process_models_fetch:${providerId}`);
  // The page opens with the list of a provider that can be asked: once, as soon as the
  // settings are there (choosing a provider fetches its own list).
  const askedOnOpen = useRef(false);
  const loaded = store.settings !== null;
  useEffect(() => {
    if (!loaded || askedOnOpen.current) return;
    askedOnOpen.current = true;
    if (ai.configured && store.postProcessModelOptions[providerId] === undefined) void store.fetchPostProcessModels(providerId);
  }, [loaded, ai.configured, providerId, store]);

  const chooseProvider = async (id: string) => {
    await store.setPostProcessProvider(id);
    const next = deriveAi(useSettingsStore.getState().settings, {});
    if (next.providerId === id && isConfigured(id, next.baseUrl, next.apiKey)) void store.fetchPostProcessModels(id);
  };

  return (
    <>
      <NtSettingsRow title={t('settings.postProcessing.api.provider.title')} description={t('settings.postProcessing.api.provider.description')}>
        <ProviderSelect providers={ai.providers} value={providerId} onChange={(id) => void chooseProvider(id)} />
      </NtSettingsRow>
      {providerId === CUSTOM_PROVIDER ? (
        <NtSettingsRow title={t('settings.postProcessing.api.baseUrl.title')} description={t('settings.postProcessing.api.baseUrl.description')}>
          <BaseUrlField
            value={ai.baseUrl}
            disabled={store.isUpdating(`post_process_base_url:${providerId}`)}
            onCommit={(url) => void store.updatePostProcessBaseUrl(providerId, url)}
          />
        </NtSettingsRow>
      ) : null}
      <NtSettingsRow title={t('settings.postProcessing.api.apiKey.title')} description={t('settings.postProcessing.api.apiKey.description')}>
        <ApiKeyField
          value={ai.apiKey}
          disabled={store.isUpdating(`post_process_api_key:${providerId}`)}
          onCommit={(key) => void store.updatePostProcessApiKey(providerId, key)}
        />
      </NtSettingsRow>
      <NtSettingsRow
        stacked
        title={t('settings.postProcessing.api.model.title')}
        description={
          providerId === CUSTOM_PROVIDER
            ? t('settings.postProcessing.api.model.descriptionCustom')
            : t('settings.postProcessing.api.model.descriptionDefault')
        }
      >
        <div className="ai-model-row">
          <ModelSelect
            value={ai.model}
            options={ai.modelOptions}
            loading={fetching}
            disabled={store.isUpdating(`post_process_model:${providerId}`)}
            onChange={(model) => void store.updatePostProcessModel(providerId, model)}
          />
          <RefreshModels fetching={fetching} onRefresh={() => void store.fetchPostProcessModels(providerId)} />
        </div>
      </NtSettingsRow>
    </>
  );
}

export function AiPage() {
  const { t } = useTranslation();
  const { settings, postProcessModelOptions, updateSetting, isUpdating } = useSettings();
  const notetaker = useNotetakerSettings();
  const ai = deriveAi(settings, postProcessModelOptions);
  const cleanupOn = settings?.post_process_enabled === true && ai.configured;
  const summariesOn = notetaker.settings?.auto_summary === true && ai.canSummarise;
  const missing = cleanupMissing(ai, settings?.post_process_enabled === true);
  const cleanupText = !ai.configured
    ? t('settings.postProcessing.use.needsKey')
    : missing === null
      ? t('settings.postProcessing.use.cleanup.description')
      : (
          <span className="ai-missing" role="status">
            {t(missing === 'model' ? 'settings.postProcessing.use.cleanup.needsModel' : 'settings.postProcessing.use.cleanup.needsPrompt')}
          </span>
        );
  const summariesText = ai.canSummarise
    ? t('settings.postProcessing.use.summaries.description')
    : t(ai.configured ? 'settings.postProcessing.use.needsModel' : 'settings.postProcessing.use.needsKey');

  return (
    <div className="ai-page">
      <PageHeader title={t('sidebar.ai')} subtitle={t('pages.ai.subtitle')} />
      <NtSection title={t('settings.postProcessing.groups.providerAndKey')} description={t('settings.postProcessing.groups.providerAndKeyDescription')}>
        <PostProcessingSettingsApi ai={ai} />
      </NtSection>
      <NtSection title={t('settings.postProcessing.groups.useFor')}>
        <NtSettingsRow
          title={t('settings.postProcessing.use.cleanup.title')}
          description={cleanupText}
        >
          <NtSwitch
            label={t('settings.postProcessing.use.cleanup.title')}
            checked={cleanupOn}
            disabled={!ai.configured || isUpdating('post_process_enabled')}
            onChange={(on) => void updateSetting('post_process_enabled', on)}
          />
        </NtSettingsRow>
        <NtSettingsRow
          title={t('settings.postProcessing.use.summaries.title')}
          description={summariesText}
        >
          <NtSwitch
            label={t('settings.postProcessing.use.summaries.title')}
            checked={summariesOn}
            disabled={!ai.canSummarise || notetaker.settings === null}
            onChange={(on) => void notetaker.save({ auto_summary: on })}
          />
        </NtSettingsRow>
      </NtSection>
      {cleanupOn ? (
        <>
          <NtSection title={t('settings.postProcessing.groups.hotkey')}>
            <ShortcutInput shortcutId={CLEANUP_BINDING} grouped />
          </NtSection>
          <NtSection title={t('settings.postProcessing.groups.prompt')}>
            <PostProcessingSettingsPrompts />
          </NtSection>
        </>
      ) : null}
    </div>
  );
}
