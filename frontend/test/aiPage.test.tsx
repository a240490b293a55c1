import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { AiPage } from '../src/pages/ai/AiPage';
import { deriveAi, modelOptions } from '../src/pages/ai/aiSettings';
import { canUpdatePrompt } from '../src/pages/ai/PostProcessingSettingsPrompts';
import { useSettingsStore, type SettingsRecord } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));

const provider = (id: string, base_url = `https://${id}.example/v1`) => ({ id, label: id.toUpperCase(), base_url });
const record = (over: Record<string, unknown> = {}) =>
  ({
    post_process_providers: [provider('openai'), provider('groq'), provider('custom', 'http://localhost:11434/v1')],
    post_process_provider_id: 'openai',
    post_process_api_keys: { openai: '', groq: 'gsk-stored', custom: '' },
    post_process_models: { openai: '', groq: 'llama', custom: '' },
    post_process_enabled: true,
    post_process_prompts: [{ id: 'p1', name: 'Clean', prompt: 'Clean: ${output}' }],
    post_process_selected_prompt_id: 'p1',
    bindings: {},
    ...over,
  }) as unknown as SettingsRecord;

describe('derived values', () => {
  it.each([
    ['openai without a key', {}, { providerId: 'openai', configured: false, canSummarise: false }],
    ['openai with a blank key', { post_process_api_keys: { openai: '   ' } }, { configured: false }],
    ['groq with key and model', { post_process_provider_id: 'groq' }, { configured: true, canSummarise: true, model: 'llama' }],
    ['custom with a base URL and no key', { post_process_provider_id: 'custom' }, { configured: true, canSummarise: false }],
    ['an unknown chosen id falls back to the first provider', { post_process_provider_id: 'gone' }, { providerId: 'gone', configured: false }],
    ['no chosen provider takes the first', { post_process_provider_id: '' }, { providerId: 'openai' }],
  ])('%s', (_, over, expected) => {
    expect(deriveAi(record(over), {})).toMatchObject(expected);
  });

  it('model options: fetched names, then the current model, trimmed, without blanks or repeats', () => {
    expect(modelOptions([' a ', 'b', '', 'a'], 'c')).toEqual(['a', 'b', 'c']);
    expect(modelOptions(['a', 'b'], ' b ')).toEqual(['a', 'b']);
  });

  it.each([
    ['unchanged', 'Clean', 'Clean: ${output}', false],
    ['only white space at the ends of the text', 'Clean', '  Clean: ${output}\n', false],
    ['a new name', 'Tidy', 'Clean: ${output}', true],
    ['a new text', 'Clean', 'Tidy: ${output}', true],
    ['an empty name', ' ', 'Tidy', false],
  ])('"Update Prompt" with %s: %s', (_, name, text, enabled) => {
    expect(canUpdatePrompt({ id: 'p1', name: 'Clean', prompt: 'Clean: ${output}' }, name, text)).toBe(enabled);
  });
});

describe('AI page', () => {
  let bridge: FakeBridge;
  let page: RenderedElement | undefined;

  const mount = async (over: Record<string, unknown> = {}) => {
    bridge.answers.set('get_app_settings', { resolve: record(over) });
    await useSettingsStore.getState().refreshSettings();
    page = await render(<AiPage />);
    await act(async () => {});
  };
  const switchNamed = (name: string) => document.querySelector<HTMLButtonElement>(`[role="switch"][aria-label="${name}"]`)!;
  const keyField = () => document.querySelector<HTMLInputElement>('.ai-field--key')!;
  const typeKey = async (value: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(keyField(), value);
      keyField().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const leave = () => act(async () => void keyField().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));

  beforeEach(() => {
    bridge = new FakeBridge().install();
    bridge.answers.set('notetaker_get_settings', { reject: 'not available' });
    for (const cmd of ['change_post_process_api_key_setting', 'set_post_process_provider']) bridge.answers.set(cmd, { resolve: null });
    bridge.answers.set('fetch_post_process_models', { resolve: ['m1'] });
    useSettingsStore.setState({ settings: null, isLoading: false, isUpdating: {}, postProcessModelOptions: {} });
  });
  afterEach(async () => {
    await page?.unmount();
    page = undefined;
  });

  it('without a key both switches are off and disabled, and the shortcut and prompt groups are absent', async () => {
    await mount();
    for (const name of ['Clean up dictation with AI', 'Write call summaries']) {
      expect(switchNamed(name).disabled).toBe(true);
      expect(switchNamed(name).getAttribute('aria-checked')).toBe('false');
    }
    expect(document.body.textContent!.split('Add a key first.').length - 1).toBe(2);
    expect(document.body.textContent).not.toContain('Selected Prompt');
    expect(keyField().type).toBe('password');
  });

  it('a key is saved once when the field is left, not again unchanged, and an emptied field saves an empty key', async () => {
    await mount();
    // The back end stores the key; the reload that follows brings it back.
    bridge.answers.set('change_post_process_api_key_setting', {
      run: (args) => {
        const { apiKey } = args as { apiKey: string };
        bridge.answers.set('get_app_settings', { resolve: record({ post_process_api_keys: { openai: apiKey } }) });
        return null;
      },
    });
    await typeKey(' sk-new ');
    await leave();
    await act(async () => {});
    await leave();
    await act(async () => {});
    await typeKey('');
    await leave();
    await act(async () => {});
    expect(bridge.argsOf('change_post_process_api_key_setting')).toEqual([
      { providerId: 'openai', apiKey: 'sk-new' },
      { providerId: 'openai', apiKey: '' },
    ]);
    expect(bridge.argsOf('fetch_post_process_models')).toEqual([]);
  });

  const rowText = (title: string) =>
    [...document.querySelectorAll('.nt-row')].find((row) => row.querySelector('.nt-row__title')?.textContent === title)!.querySelector('.nt-row__description')?.textContent;

  it.each([
    ['no prompt chosen', { post_process_selected_prompt_id: null }, 'Choose a prompt below. Until then, dictations are pasted without clean-up.'],
    ['a chosen prompt that is gone', { post_process_selected_prompt_id: 'gone' }, 'Choose a prompt below. Until then, dictations are pasted without clean-up.'],
    ['a chosen prompt without text', { post_process_prompts: [{ id: 'p1', name: 'Clean', prompt: '  ' }] }, 'Choose a prompt below. Until then, dictations are pasted without clean-up.'],
    ['no model', { post_process_models: { groq: ' ' } }, 'Choose a model above. Until then, dictations are pasted without clean-up.'],
    ['model and prompt chosen', {}, 'Fixes punctuation and filler words with the prompt below. Has its own shortcut.'],
    ['clean-up off and no prompt', { post_process_enabled: false, post_process_selected_prompt_id: null }, 'Fixes punctuation and filler words with the prompt below. Has its own shortcut.'],
  ])('the clean-up switch with a key and %s says so beside it', async (_, over, text) => {
    await mount({ post_process_provider_id: 'groq', ...over });
    expect(rowText('Clean up dictation with AI')).toBe(text);
  });

  it('call summaries with a key but no model ask for the model, not for a key', async () => {
    await mount({ post_process_provider_id: 'groq', post_process_models: { groq: '' } });
    expect(rowText('Write call summaries')).toBe('Choose a model first.');
    expect(switchNamed('Write call summaries').disabled).toBe(true);
    expect(rowText('Clean up dictation with AI')).not.toContain('Add a key first.');
  });

  it('the page opened with a provider that has a key loads its model list once, without a click', async () => {
    await mount({ post_process_provider_id: 'groq' });
    await act(async () => {});
    expect(bridge.argsOf('fetch_post_process_models')).toEqual([{ providerId: 'groq' }]);
    expect(useSettingsStore.getState().postProcessModelOptions.groq).toEqual(['m1']);
    await page!.unmount();
    page = await render(<AiPage />);
    await act(async () => {});
    expect(bridge.argsOf('fetch_post_process_models')).toHaveLength(1);
  });

  it('choosing a provider with a stored key fetches its models; one without does not', async () => {
    await mount();
    const select = document.querySelector<HTMLSelectElement>('.ai-field--provider select')!;
    const choose = (id: string, stored: Record<string, unknown>) =>
      act(async () => {
        bridge.answers.set('get_app_settings', { resolve: record(stored) });
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(select, id);
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
    await choose('groq', { post_process_provider_id: 'groq' });
    await act(async () => {});
    expect(bridge.argsOf('fetch_post_process_models')).toEqual([{ providerId: 'groq' }]);
    await choose('openai', { post_process_provider_id: 'openai' });
    await act(async () => {});
    expect(bridge.argsOf('set_post_process_provider')).toEqual([{ providerId: 'groq' }, { providerId: 'openai' }]);
    expect(bridge.argsOf('fetch_post_process_models')).toHaveLength(1);
  });
});
