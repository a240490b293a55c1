export { useSettingsStore, createSettingsStore, DEFAULT_AUDIO_DEVICE } from './settingsStore';
export type { SettingsRecord, SettingsState } from './settingsStore';
export { useSettings } from './useSettings';
export { settingHandlers } from './handlers';
