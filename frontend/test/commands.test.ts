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
    const exported = JSON.parse(readFileSync(`${workspace}/${bindingsFile()}`, 'utf8'));
    const { commands: declared } = readBindings(exported);
    const forms = Object.fromEntries(declared.map((c: { name: string; form: string }) => [c.name, c.form]));
    expect(commandForms).toEqual(forms);
    expect(Object.keys(commands)).toEqual(declared.map((c: { method: string }) => c.method));
    if (bindingsFile() === 'bindings.json') {
      const counts = { result: 0, value: 0, nothing: 0 } as Record<string, number>;
      for (const form of Object.values(forms)) counts[form as string] += 1;
      expect(counts).toEqual({ result: 129, value: 27, nothing: 11 });
    }
  });

  it('is current with the export', () => {
    const exported = JSON.parse(readFileSync(`${workspace}/${bindingsFile()}`, 'utf8'));
    expect(readFileSync(`${workspace}/src/lib/commands.ts`, 'utf8')).toBe(generate(exported));
  });
});

function bindingsFile(): string {
  try {
    readFileSync(`${workspace}/bindings.json`);
    return 'bindings.json';
  } catch {
    return 'test/fixtures/bindings.sample.json';
  }
}
