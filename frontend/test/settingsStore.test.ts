import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { showError } from '../src/lib/toast';
import { settingHandlers } from '../src/stores/settings/handlers';
import { createSettingsStore, DEFAULT_AUDIO_DEVICE } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn() }));

const RECORD = {
  theme: 'light',
  debug_mode: false,
  start_hidden: false,
  selected_microphone: 'USB Mic',
  bindings: { transcribe: { id: 'transcribe', current_binding: 'ctrl+space', default_binding: 'ctrl+space' } },
};

let bridge: FakeBridge;
let store: ReturnType<typeof createSettingsStore>;

async function loaded(record: Record<string, unknown> = RECORD) {
  bridge.answers.set('get_app_settings', { resolve: record });
  await store.getState().refreshSettings();
}

/** An answer the test releases itself, to look at the state while the call runs. */
function deferred() {
  let release!: (answer: { resolve: unknown } | { reject: unknown }) => void;
  const done = new Promise<{ resolve: unknown } | { reject: unknown }>((r) => (release = r));
  return {
    run: () => done.then((a) => ('resolve' in a ? a.resolve : Promise.reject(a.reject))),
    release,
  };
}

beforeEach(() => {
  bridge = new FakeBridge().install();
  store = createSettingsStore();
  vi.mocked(showError).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('start', () => {
  it('a subscription to the settings events that fails still loads the record, and the other still follows', async () => {
    const listen = bridge.listen.bind(bridge);
    vi.spyOn(bridge, 'listen').mockImplementation((event, handler) => {
      if (event === 'settings-changed') throw new Error('no events');
      return listen(event, handler);
    });
    bridge.answers.set('get_app_settings', { resolve: RECORD });
    bridge.answers.set('get_default_settings', { resolve: RECORD });
    await store.getState().initialize();
    expect(store.getState().isLoading).toBe(false);
    expect(store.getState().settings?.selected_microphone).toBe('USB Mic');
    expect(console.error).toHaveBeenCalledWith('Failed to subscribe to settings events:', expect.any(Error));
    bridge.answers.set('get_app_settings', { resolve: { ...RECORD, theme: 'dark' } });
    bridge.fire('model-state-changed', null);
    await vi.waitFor(() => expect(store.getState().settings?.theme).toBe('dark'));
  });
});

describe('handler table', () => {
  const declared = new Map<string, string[]>(
    (JSON.parse(readFileSync(resolve(__dirname, '../bindings.json'), 'utf8')).commands as {
      name: string;
      arguments: { key: string }[];
    }[]).map((c) => [c.name, c.arguments.map((a) => a.key)]),
  );

  it.each(Object.entries(settingHandlers))('%s goes to a declared command with its one argument', (_, handler) => {
    expect(declared.get(handler.command)).toEqual([handler.argument]);
  });
});

describe('initialize', () => {
  it('a change while the first record is on its way asks for it again, and the newer record stays', async () => {
    for (const [cmd, value] of [
      ['get_default_settings', RECORD],
      ['check_custom_sounds', { start: false, stop: false }],
      ['is_update_checks_locked', false],
    ] as const)
      bridge.answers.set(cmd, { resolve: value });
    bridge.hold('get_app_settings');
    const started = store.getState().initialize();
    await vi.waitFor(() => expect(bridge.argsOf('get_app_settings')).toHaveLength(1));
    // Another window changes the language before the first answer.
    const newer = { ...RECORD, selected_language: 'de' };
    bridge.answers.set('get_app_settings', { resolve: newer });
    bridge.fire('settings-changed', { setting: 'selected_language' });
    await vi.waitFor(() => expect(store.getState().settings?.selected_language).toBe('de'));
    bridge.release('get_app_settings', { resolve: RECORD });
    await started;
    expect(store.getState().settings?.selected_language).toBe('de');
  });
});

describe('refreshSettings', () => {
  it('keeps a change made while the record was on its way', async () => {
    await loaded();
    const slow = deferred();
    bridge.answers.set('get_app_settings', slow);
    const refresh = store.getState().refreshSettings();
    bridge.answers.set('change_theme_setting', { resolve: null });
    expect(await store.getState().updateSetting('theme', 'dark')).toBe(true);
    slow.release({ resolve: { ...RECORD, debug_mode: true } });
    await refresh;
    expect(store.getState().settings?.theme).toBe('dark');
    expect(store.getState().settings?.debug_mode).toBe(true);
    // A later record is taken whole.
    await loaded({ ...RECORD, theme: 'system' });
    expect(store.getState().settings?.theme).toBe('system');
  });
});

describe('refreshSettings answering out of order', () => {
  it.each([
    ['the later answers first and well: the earlier is stale', { resolve: { ...RECORD, theme: 'dark' } }, 'dark'],
    ['the later fails: the earlier good record is taken', { reject: 'channel closed' }, 'system'],
  ] as const)('%s', async (_, later, theme) => {
    const first = deferred();
    bridge.answers.set('get_app_settings', first);
    const asked = store.getState().refreshSettings();
    bridge.answers.set('get_app_settings', later);
    await store.getState().refreshSettings();
    first.release({ resolve: { ...RECORD, theme: 'system' } });
    await asked;
    expect(store.getState().settings?.theme).toBe(theme);
    expect(store.getState().isLoading).toBe(false);
  });
});

describe('updateSetting', () => {
  it.each([
    ['an ok answer', { resolve: null }, 'dark', true, false],
    ['an error answer', { reject: 'Theme is locked' }, 'light', false, true],
    ['a failed call', { reject: new Error('channel closed') }, 'light', false, false],
  ] as const)('with %s shows the value at once and ends on %s', async (_, answer, final, stored, toasted) => {
    await loaded();
    const pending = deferred();
    bridge.answers.set('change_theme_setting', pending);
    const change = store.getState().updateSetting('theme', 'dark');
    await Promise.resolve();
    expect(store.getState().settings?.theme).toBe('dark');
    expect(store.getState().isUpdatingKey('theme')).toBe(true);

    pending.release(answer);
    expect(await change).toBe(stored);
    const after = store.getState();
    expect(after.settings?.theme).toBe(final);
    expect(after.settings?.debug_mode).toBe(false);
    expect(after.settings?.selected_microphone).toBe('USB Mic');
    expect(after.isUpdatingKey('theme')).toBe(false);
    expect(bridge.argsOf('change_theme_setting')).toEqual([{ theme: 'dark' }]);
    if (toasted) expect(showError).toHaveBeenCalledWith('Theme is locked');
    else expect(showError).not.toHaveBeenCalled();
  });

  it('a failure puts back only its own setting while another change goes through', async () => {
    await loaded();
    const theme = deferred();
    bridge.answers.set('change_theme_setting', theme);
    bridge.answers.set('change_debug_mode_setting', { resolve: null });
    const first = store.getState().updateSetting('theme', 'dark');
    await store.getState().updateSetting('debug_mode', true);
    theme.release({ reject: 'refused' });
    await first;
    expect(store.getState().settings).toMatchObject({ theme: 'light', debug_mode: true });
  });

  it.each([['selected_model'], ['bindings']])('%s changes only the local record, without a warning', async (name) => {
    await loaded();
    expect(await store.getState().updateSetting(name, 'x')).toBe(true);
    expect(store.getState().settings?.[name]).toBe('x');
    expect(bridge.calls.filter((c) => c.cmd !== 'get_app_settings')).toEqual([]);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it.each([
    ['selected_microphone', 'Default', 'set_selected_microphone', { deviceName: 'default' }],
    ['selected_microphone', null, 'set_selected_microphone', { deviceName: 'default' }],
    ['selected_output_device', 'Speakers', 'set_selected_output_device', { deviceName: 'Speakers' }],
    ['clamshell_microphone', 'Default', 'set_clamshell_microphone', { deviceName: 'default' }],
    ['selected_channel', undefined, 'set_selected_channel', { channel: null }],
  ])('%s = %s sends %s %o', async (name, value, command, args) => {
    await loaded();
    bridge.answers.set(command, { resolve: null });
    await store.getState().updateSetting(name, value);
    expect(bridge.argsOf(command)).toEqual([args]);
  });
});

describe('resetSetting', () => {
  it('sends a null default through the handler, and does nothing without defaults', async () => {
    await loaded();
    bridge.answers.set('set_selected_microphone', { resolve: null });
    await store.getState().resetSetting('selected_microphone');
    expect(bridge.argsOf('set_selected_microphone')).toEqual([]);

    bridge.answers.set('get_default_settings', { resolve: { selected_microphone: null, theme: 'system' } });
    await store.getState().loadDefaultSettings();
    await store.getState().resetSetting('selected_microphone');
    expect(bridge.argsOf('set_selected_microphone')).toEqual([{ deviceName: 'default' }]);
    expect(store.getState().settings?.selected_microphone).toBeNull();
  });
});

describe('updateBinding', () => {
  it.each([
    ['an error answer', { reject: 'Shortcut is taken' }, 'Shortcut is taken'],
    ['success false with a text', { resolve: { success: false, binding: null, error: 'Invalid key' } }, 'Invalid key'],
    ['success false without a text', { resolve: { success: false, binding: null, error: '' } }, 'Failed to update binding'],
  ])('fails with %s, restores the keys and passes the failure on', async (_, answer, text) => {
    await loaded();
    bridge.answers.set('change_binding', answer);
    await expect(store.getState().updateBinding('transcribe', 'alt+x')).rejects.toThrow(text);
    expect(store.getState().settings?.bindings?.transcribe?.current_binding).toBe('ctrl+space');
    expect(store.getState().isUpdatingKey('binding_transcribe')).toBe(false);
  });

  it('keeps the new keys on success', async () => {
    await loaded();
    bridge.answers.set('change_binding', { resolve: { success: true, binding: null, error: null } });
    await store.getState().updateBinding('transcribe', 'alt+x');
    expect(bridge.argsOf('change_binding')).toEqual([{ id: 'transcribe', binding: 'alt+x' }]);
    expect(store.getState().settings?.bindings?.transcribe?.current_binding).toBe('alt+x');
  });
});

describe('resetBinding', () => {
  it.each([
    ['an error answer', { reject: 'Shortcut is taken' }, 'Shortcut is taken'],
    ['success false with a text', { resolve: { success: false, binding: null, error: 'Invalid key' } }, 'Invalid key'],
  ])('logs a refusal given as %s and reloads the record', async (_, answer, text) => {
    await loaded();
    bridge.answers.set('reset_binding', answer);
    await store.getState().resetBinding('transcribe');
    expect(console.error).toHaveBeenCalledWith('Failed to reset binding transcribe:', text);
    expect(bridge.argsOf('get_app_settings')).toHaveLength(2);
    expect(store.getState().isUpdatingKey('binding_transcribe')).toBe(false);
  });

  it('logs nothing on success', async () => {
    await loaded();
    bridge.answers.set('reset_binding', { resolve: { success: true, binding: null, error: null } });
    await store.getState().resetBinding('transcribe');
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe('loading', () => {
  it('fills the absent device fields and keeps the old record on a failed reload', async () => {
    await loaded({ theme: 'dark' });
    expect(store.getState().settings).toMatchObject({
      always_on_microphone: false,
      selected_microphone: 'Default',
      clamshell_microphone: 'Default',
      selected_output_device: 'Default',
    });
    expect(store.getState().isLoading).toBe(false);
    bridge.answers.set('get_app_settings', { reject: 'store unreadable' });
    await store.getState().refreshSettings();
    expect(store.getState().settings?.theme).toBe('dark');
  });

  it('lists the default device once at the top, and alone when the list fails', async () => {
    bridge.answers.set('get_available_microphones', {
      resolve: [
        { index: '0', name: 'default', is_default: true },
        { index: '1', name: 'USB Mic', is_default: false },
        { index: '2', name: 'Default', is_default: false },
      ],
    });
    await store.getState().refreshAudioDevices();
    expect(store.getState().audioDevices).toEqual([DEFAULT_AUDIO_DEVICE, { index: '1', name: 'USB Mic', is_default: false }]);
    bridge.answers.set('get_available_output_devices', { reject: new Error('no server') });
    await store.getState().refreshOutputDevices();
    expect(store.getState().outputDevices).toEqual([DEFAULT_AUDIO_DEVICE]);
  });

  it('a settings-changed for the microphone reloads the record and the microphone list', async () => {
    for (const [cmd, value] of [
      ['get_app_settings', RECORD],
      ['get_default_settings', RECORD],
      ['check_custom_sounds', { start: true, stop: false }],
      ['is_update_checks_locked', false],
      ['get_available_microphones', []],
    ] as const)
      bridge.answers.set(cmd, { resolve: value });
    await store.getState().initialize();
    expect(store.getState().customSounds).toEqual({ start: true, stop: false });
    bridge.fire('settings-changed', { setting: 'selected_microphone' });
    await vi.waitFor(() => expect(bridge.argsOf('get_available_microphones')).toHaveLength(1));
    expect(bridge.argsOf('get_app_settings')).toHaveLength(2);
  });
});
