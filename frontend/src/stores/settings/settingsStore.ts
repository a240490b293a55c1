// The main window's copy of the back end's settings record. A change shows at once and goes to
// the setting's own command; when the back end refuses it (an error answer or a failed call) the
// remembered value of that one setting comes back.
import { create } from 'zustand';
import { commands, type AppSettings, type AudioDevice, type CustomSounds } from '../../lib/commands';
import { listen } from '../../lib/events';
import { newestAnswer } from '../../lib/newestAnswer';
import { invokeResult } from '../../lib/transport';
import { showError } from '../../lib/toast';
import { handlerArgument, LOCAL_ONLY_SETTINGS, settingHandlers } from './handlers';

export type SettingsRecord = AppSettings & Record<string, unknown>;

export const DEFAULT_AUDIO_DEVICE: AudioDevice = { index: 'default', name: 'Default', is_default: true, description: 'Default' };

export interface SettingsState {
  settings: SettingsRecord | null;
  defaultSettings: SettingsRecord | null;
  isLoading: boolean;
  isUpdating: Record<string, true>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  postProcessModelOptions: Record<string, string[]>;
  updateChecksLocked: boolean | null;

  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  playTestSound(kind: 'start' | 'stop'): Promise<void>;
  checkCustomSounds(): Promise<void>;
  loadDefaultSettings(): Promise<void>;
  loadUpdateChecksLocked(): Promise<void>;
  getSetting(name: string): unknown;
  isUpdatingKey(key: string): boolean;
  /** Answers whether the back end stored the change. */
  updateSetting(name: string, value: unknown): Promise<boolean>;
  resetSetting(name: string): Promise<void>;
  updateBinding(id: string, keys: string): Promise<void>;
  resetBinding(id: string): Promise<void>;
  setPostProcessProvider(providerId: string): Promise<void>;
  updatePostProcessBaseUrl(providerId: string, url: string): Promise<void>;
  updatePostProcessApiKey(providerId: string, key: string): Promise<void>;
  updatePostProcessModel(providerId: string, model: string): Promise<void>;
  updatePostProcessSetting(field: 'base_url' | 'api_key' | 'model', providerId: string, value: string): Promise<void>;
  fetchPostProcessModels(providerId: string): Promise<string[]>;
  setPostProcessModelOptions(providerId: string, list: string[]): void;
}

/** Fields a stored record may lack that the screens always show. */
function withFills(record: AppSettings): SettingsRecord {
  const filled = { ...record } as SettingsRecord;
  filled.always_on_microphone ??= false;
  filled.selected_microphone ??= 'Default';
  filled.clamshell_microphone ??= 'Default';
  filled.selected_output_device ??= 'Default';
  return filled;
}

function deviceList(answer: AudioDevice[]): AudioDevice[] {
  return [DEFAULT_AUDIO_DEVICE, ...answer.filter((d) => d.name !== 'Default' && d.name !== 'default')];
}

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...map };
  delete next[key];
  return next;
};

export function createSettingsStore() {
  return create<SettingsState>()((set, get) => {
    const mark = (key: string) => set((s) => ({ isUpdating: { ...s.isUpdating, [key]: true } }));
    const unmark = (key: string) => set((s) => ({ isUpdating: without(s.isUpdating, key) }));
    // Each local change is numbered, so that a record asked for before it cannot undo it.
    let changes = 0;
    const changedAt = new Map<string, number>();
    const records = newestAnswer();
    const patch = (name: string, value: unknown) => {
      changedAt.set(name, ++changes);
      set((s) => (s.settings ? { settings: { ...s.settings, [name]: value } } : {}));
    };
    const emptyOptions = (providerId: string) =>
      set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: [] } }));
    const loadDevices = async (
      read: () => ReturnType<typeof commands.getAvailableMicrophones>,
      field: 'audioDevices' | 'outputDevices',
      failure: string,
    ) => {
      try {
        const answer = await read();
        set({ [field]: answer.status === 'ok' ? deviceList(answer.data) : [DEFAULT_AUDIO_DEVICE] });
      } catch (error) {
        console.error(failure, error);
        set({ [field]: [DEFAULT_AUDIO_DEVICE] });
      }
    };
    let initializing: Promise<void> | undefined;

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [],
      outputDevices: [],
      customSounds: { start: false, stop: false },
      postProcessModelOptions: {},
      updateChecksLocked: null,

      initialize() {
        initializing ??= (async () => {
          // Listening first: a change while the record is fetched asks for it again instead of
          // being missed. A subscription that fails costs only the updates it would bring: the
          // record is read all the same, so no screen waits on "loading" for good.
          const subscribed = await Promise.allSettled([
            listen('model-state-changed', () => void get().refreshSettings()),
            listen('theme-changed', () => void get().refreshSettings()),
            listen<{ setting?: string } | null>('settings-changed', (event) => {
              void get().refreshSettings();
              if (event.payload?.setting === 'selected_microphone') void get().refreshAudioDevices();
            }),
          ]);
          for (const result of subscribed)
            if (result.status === 'rejected') console.error('Failed to subscribe to settings events:', result.reason);
          const s = get();
          await Promise.all([s.loadDefaultSettings(), s.refreshSettings(), s.checkCustomSounds(), s.loadUpdateChecksLocked()]);
        })().catch((error) => console.error('Failed to load settings:', error));
        return initializing;
      },

      async refreshSettings() {
        const asked = changes;
        const request = records.ask();
        try {
          const answer = await commands.getAppSettings();
          if (records.isStale(request)) return;
          if (answer.status === 'ok') {
            records.take(request);
            // A setting changed here while the record was on its way keeps the newer value.
            set((s) => {
              const record = withFills(answer.data);
              for (const [name, at] of changedAt) if (at > asked && s.settings && name in s.settings) record[name] = s.settings[name];
              return { settings: record, isLoading: false };
            });
          } else {
            console.error('Failed to load settings:', answer.error);
            set({ isLoading: false });
          }
        } catch (error) {
          console.error('Failed to load settings:', error);
          set({ isLoading: false });
        }
      },

      refreshAudioDevices: () => loadDevices(commands.getAvailableMicrophones, 'audioDevices', 'Failed to load audio devices:'),
      refreshOutputDevices: () =>
        loadDevices(commands.getAvailableOutputDevices, 'outputDevices', 'Failed to load output devices:'),

      async playTestSound(kind) {
        try {
          await commands.playTestSound(kind);
        } catch (error) {
          console.error('Failed to play test sound:', error);
        }
      },

      async checkCustomSounds() {
        try {
          set({ customSounds: await commands.checkCustomSounds() });
        } catch (error) {
          console.error('Failed to check custom sounds:', error);
        }
      },

      async loadDefaultSettings() {
        try {
          const answer = await commands.getDefaultSettings();
          if (answer.status === 'ok') set({ defaultSettings: answer.data as SettingsRecord });
          else console.error('Failed to load default settings:', answer.error);
        } catch (error) {
          console.error('Failed to load default settings:', error);
        }
      },

      async loadUpdateChecksLocked() {
        try {
          set({ updateChecksLocked: await commands.isUpdateChecksLocked() });
        } catch (error) {
          console.error('Failed to check update checks lock state:', error);
          set({ updateChecksLocked: false });
        }
      },

      getSetting: (name) => get().settings?.[name],
      isUpdatingKey: (key) => get().isUpdating[key] === true,

      async updateSetting(name, value) {
        const previous = get().settings?.[name];
        mark(name);
        patch(name, value);
        const handler = settingHandlers[name];
        try {
          if (!handler) {
            if (!LOCAL_ONLY_SETTINGS.has(name)) console.warn(`No handler for setting: ${name}`);
            return true;
          }
          const answer = await invokeResult<unknown>(handler.command, { [handler.argument]: handlerArgument(handler, value) });
          if (answer.status === 'ok') return true;
          // A refusal is a failed change, not a saved one: the old value comes back and the
          // user reads why.
          console.error(`Failed to update setting ${name}:`, answer.error);
          showError(answer.error);
        } catch (error) {
          console.error(`Failed to update setting ${name}:`, error);
        } finally {
          unmark(name);
        }
        patch(name, previous);
        return false;
      },

      async resetSetting(name) {
        const defaults = get().defaultSettings;
        if (!defaults || !(name in defaults) || defaults[name] === undefined) return;
        await get().updateSetting(name, defaults[name]);
      },

      async updateBinding(id, keys) {
        const key = `binding_${id}`;
        const bindingOf = () => get().settings?.bindings?.[id];
        const previous = bindingOf()?.current_binding;
        const setKeys = (value: string) =>
          set((s) => {
            const binding = s.settings?.bindings?.[id];
            if (!s.settings || !binding) return {};
            return {
              settings: { ...s.settings, bindings: { ...s.settings.bindings, [id]: { ...binding, current_binding: value } } },
            };
          });
        mark(key);
        setKeys(keys);
        try {
          const answer = await commands.changeBinding(id, keys);
          if (answer.status === 'error') throw new Error(answer.error);
          if (!answer.data.success) throw new Error(answer.data.error || 'Failed to update binding');
        } catch (error) {
          console.error(`Failed to update binding ${id}:`, error);
          if (previous !== undefined) setKeys(previous);
          throw error;
        } finally {
          unmark(key);
        }
      },

      async resetBinding(id) {
        const key = `binding_${id}`;
        mark(key);
        try {
          // A refusal comes as an answer, not an exception: it is logged all the same.
          const answer = await commands.resetBinding(id);
          if (answer.status === 'error') console.error(`Failed to reset binding ${id}:`, answer.error);
          else if (!answer.data.success) console.error(`Failed to reset binding ${id}:`, answer.data.error || 'refused');
          await get().refreshSettings();
        } catch (error) {
          console.error(`Failed to reset binding ${id}:`, error);
        } finally {
          unmark(key);
        }
      },

      async setPostProcessProvider(providerId) {
        const key = 'post_process_provider_id';
        const previous = get().settings?.post_process_provider_id;
        mark(key);
        patch(key, providerId);
        emptyOptions(providerId);
        try {
          await commands.setPostProcessProvider(providerId);
          await get().refreshSettings();
        } catch (error) {
          console.error('Failed to set post-process provider:', error);
          if (previous !== undefined) patch(key, previous);
        } finally {
          unmark(key);
        }
      },

      async updatePostProcessBaseUrl(providerId, url) {
        const key = `post_process_base_url:${providerId}`;
        mark(key);
        try {
          const stored = await commands.changePostProcessBaseUrlSetting(providerId, url);
          if (stored.status === 'error') {
            console.error('Failed to persist base URL:', stored.error);
            return;
          }
          const cleared = await commands.changePostProcessModelSetting(providerId, '');
          if (cleared.status === 'error') {
            console.error('Failed to reset model setting:', cleared.error);
            return;
          }
          emptyOptions(providerId);
          await get().refreshSettings();
        } catch (error) {
          console.error('Failed to update base URL:', error);
        } finally {
          unmark(key);
        }
      },

      async updatePostProcessApiKey(providerId, apiKey) {
        emptyOptions(providerId);
        await get().updatePostProcessSetting('api_key', providerId, apiKey);
      },

      updatePostProcessModel: (providerId, model) => get().updatePostProcessSetting('model', providerId, model),

      async updatePostProcessSetting(field, providerId, value) {
        const key = `post_process_${field}:${providerId}`;
        mark(key);
        try {
          if (field === 'base_url') await commands.changePostProcessBaseUrlSetting(providerId, value);
          else if (field === 'api_key') await commands.changePostProcessApiKeySetting(providerId, value);
          else await commands.changePostProcessModelSetting(providerId, value);
          await get().refreshSettings();
        } catch (error) {
          console.error(`Failed to update post-process ${field}:`, error);
        } finally {
          unmark(key);
        }
      },

      async fetchPostProcessModels(providerId) {
        const key = `post_process_models_fetch:${providerId}`;
        mark(key);
        try {
          const answer = await commands.fetchPostProcessModels(providerId);
          if (answer.status === 'ok') {
            get().setPostProcessModelOptions(providerId, answer.data);
            return answer.data;
          }
          console.error('Failed to fetch models:', answer.error);
        } catch (error) {
          console.error('Failed to fetch models:', error);
        } finally {
          unmark(key);
        }
        return [];
      },

      setPostProcessModelOptions: (providerId, list) =>
        set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [providerId]: list } })),
    };
  });
}

export const useSettingsStore = createSettingsStore();
