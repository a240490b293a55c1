// A screen's view of the settings store; the first use starts the store's loading.
import { useEffect } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useSettingsStore } from './settingsStore';

export function useSettings() {
  const state = useSettingsStore(
    useShallow((s) => ({
      settings: s.settings,
      isLoading: s.isLoading,
      isUpdatingMap: s.isUpdating,
      audioDevices: s.audioDevices,
      outputDevices: s.outputDevices,
      postProcessModelOptions: s.postProcessModelOptions,
      updateChecksLocked: s.updateChecksLocked,
      updateSetting: s.updateSetting,
      resetSetting: s.resetSetting,
      refreshSettings: s.refreshSettings,
      refreshAudioDevices: s.refreshAudioDevices,
      refreshOutputDevices: s.refreshOutputDevices,
      updateBinding: s.updateBinding,
      resetBinding: s.resetBinding,
      getSetting: s.getSetting,
      setPostProcessProvider: s.setPostProcessProvider,
      updatePostProcessBaseUrl: s.updatePostProcessBaseUrl,
      updatePostProcessApiKey: s.updatePostProcessApiKey,
      updatePostProcessModel: s.updatePostProcessModel,
      fetchPostProcessModels: s.fetchPostProcessModels,
    })),
  );
  const loading = state.isLoading;
  useEffect(() => {
    if (loading) void useSettingsStore.getState().initialize();
  }, [loading]);
  const { isUpdatingMap, ...rest } = state;
  return {
    ...rest,
    isUpdating: (key: string) => isUpdatingMap[key] === true,
    audioFeedbackEnabled: state.settings?.audio_feedback ?? false,
  };
}
