import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { commandForms, commands } from '../src/lib/commands';
import { FakeBridge, type Answer } from './fakeBridge';
// @ts-expect-error the generator is plain JavaScript
import { generate, readBindings } from '../scripts/generate-commands.mjs';

const workspace = resolve(__dirname, '..');

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
});

const binding = { id: 'transcribe', name: 'Transcribe', description: 'd', default_binding: 'ctrl+space', current_binding: 'ctrl+space' };
const bridgeFailure = new Error('the bridge is gone');

type Call = (c: typeof commands) => Promise<unknown>;
// (what the page calls, the command and argument object sent, the back end's answer, the outcome)
const cases: [string, Call, string, unknown, Answer, { value: unknown } | { rejects: unknown }][] = [
  ['result ok', (c) => c.resetBinding('transcribe'), 'reset_binding', { id: 'transcribe' },
    { resolve: { success: true, binding, error: null } },
    { value: { status: 'ok', data: { success: true, binding, error: null } } }],
  ['result error', (c) => c.resetBinding('nope'), 'reset_binding', { id: 'nope' },
    { reject: "Binding with id 'nope' not found" },
    { value: { status: 'error', error: "Binding with id 'nope' not found" } }],
  ['result without a value', (c) => c.changePostProcessApiKeySetting('openai', 'sk-1'), 'change_post_process_api_key_setting',
    { providerId: 'openai', apiKey: 'sk-1' }, { resolve: null }, { value: { status: 'ok', data: null } }],
  ['result, the bridge itself fails', (c) => c.getAppSettings(), 'get_app_settings', undefined,
    { reject: bridgeFailure }, { rejects: bridgeFailure }],
  ['value', (c) => c.isPortable(), 'is_portable', undefined, { resolve: true }, { value: true }],
  ['value fails', (c) => c.notetakerStatus(), 'notetaker_status', undefined, { reject: 'no notetaker' }, { rejects: 'no notetaker' }],
  ['nothing', (c) => c.dictationCardFit(240), 'dictation_card_fit', { height: 240 }, { resolve: null }, { value: undefined }],
  ['nothing fails', (c) => c.cancelOperation(), 'cancel_operation', undefined, { reject: 'busy' }, { rejects: 'busy' }],
];

describe('command client', () => {
  it.each(cases)('%s', async (_name, call, cmd, args, answer, outcome) => {
    bridge.answers.set(cmd, answer);
    const pending = call(commands);
    if ('rejects' in outcome) await expect(pending).rejects.toBe(outcome.rejects);
    else await expect(pending).resolves.toEqual(outcome.value);
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it('answers in the form the export declares for every command', () => {
    const { commands: declared } = readBindings(exported());
    const forms = Object.fromEntries(declared.map((c: { name: string; form: string }) => [c.name, c.form]));
    expect(commandForms).toEqual(forms);
    expect(Object.keys(commands)).toEqual(declared.map((c: { method: string }) => c.method));
    const byForm = (form: string) => Object.keys(forms).filter((name) => forms[name] === form).sort();
    // The back end declares three of the value commands without a result: they answer null
    // either way, and a failure rejects either way.
    const value = VALUE_COMMANDS.filter((name) => !DECLARED_WITHOUT_RESULT.includes(name));
    expect(byForm('value')).toEqual([...value].sort());
    expect(byForm('nothing')).toEqual([...NOTHING_COMMANDS, ...DECLARED_WITHOUT_RESULT].sort());
    expect(byForm('result').length).toBe(130);
    expect(declared.length).toBe(175);
  });

  it('names methods in camelCase and sends the back end parameter keys in order', () => {
    expect(Object.keys(commands)).toEqual(expect.arrayContaining(['getAppSettings', 'startTilvoKeysRecording', 'initializeInputSimulator']));
    bridge.answers.set('notetaker_join_and_start', { resolve: null });
    bridge.answers.set('get_history_entries', { resolve: null });
    void commands.notetakerJoinAndStart('ev-1', true);
    void commands.getHistoryEntries(null, 20);
    expect(bridge.calls.map((c) => JSON.stringify(c.args))).toEqual(['{"eventId":"ev-1","join":true}', '{"cursor":null,"limit":20}']);
  });

  it('writes each documented variant with its documentation above it', () => {
    const text: string = generate({
      commands: [],
      types: [{ name: 'Source', kind: 'enum', doc: '', variants: [
        { name: 'Url', doc: ' A download.\n Second line.', fields: [{ name: 'url', type: 'string', doc: '' }] },
        { name: 'Local', doc: ' On disk.', fields: null },
        { name: 'Plain', doc: '', fields: null },
      ] }],
    });
    expect(text).toContain(
      'export type Source =\n  /**\n   * A download.\n   * Second line.\n   */\n  | { Url: {\n      url: string;\n    } }\n' +
        '  /** On disk. */\n  | "Local"\n  | "Plain";',
    );
    const current = readFileSync(`${workspace}/src/lib/commands.ts`, 'utf8');
    expect(current).toContain('  /** Finalizing or post-processing — show a spinner. */\n  | "working"');
  });

  it('is current with the export', () => {
    expect(readFileSync(`${workspace}/src/lib/commands.ts`, 'utf8')).toBe(generate(exported()));
  });
});

function exported(): unknown {
  return JSON.parse(readFileSync(`${workspace}/bindings.json`, 'utf8'));
}

// The commands whose answer is their bare value, and those that answer nothing.
const VALUE_COMMANDS = [
  'get_available_typing_tools', 'notetaker_get_settings', 'notetaker_status', 'notetaker_pause', 'notetaker_resume',
  'perf_snapshot', 'notetaker_summary_available', 'notetaker_upcoming', 'notetaker_refresh_calendar', 'notetaker_calendar_errors',
  'notetaker_popup_data', 'notetaker_dismiss_popup', 'notetaker_open_main', 'notetaker_live_state',
  'notetaker_toggle_panel', 'notetaker_import', 'notetaker_wispr_pending', 'notetaker_data_dir', 'dictation_card_text', 'overlay_state',
  'get_keyboard_implementation', 'get_shortcut_service_status', 'get_desktop_shortcuts', 'get_text_delivery_status', 'get_available_accelerators', 'get_secure_input_status', 'is_portable',
  'is_update_checks_locked', 'check_apple_intelligence_available', 'get_windows_microphone_permission_status',
  'check_custom_sounds', 'is_recording', 'tray_host_present',
];
const DECLARED_WITHOUT_RESULT = ['notetaker_dismiss_popup', 'notetaker_open_main', 'notetaker_toggle_panel'];
const NOTHING_COMMANDS = [
  'notetaker_keep_recording', 'notetaker_show_panel', 'notetaker_hide_panel', 'notetaker_widget_expand',
  'dictation_card_close', 'dictation_card_fit', 'overlay_drag_start', 'cancel_operation', 'quit_application', 'finish_recording',
  'play_test_sound', 'set_model_unload_timeout',
];
