// The list editors keep what the user typed until the back end has stored the list.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { showError } from '../src/lib/toast';
import { CustomWordsEditor, DictionaryEditor } from '../src/pages/advanced/ListEditors';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { render } from './renderElement';
import { flush } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), toast: vi.fn() }));

let bridge: FakeBridge;

async function type(input: HTMLInputElement, text: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(button: Element) {
  await act(async () => (button as HTMLButtonElement).click());
  await flush();
}

const field = (host: HTMLElement, name: string) => host.querySelector(`[data-field=${name}]`) as HTMLInputElement;
const addButton = (host: HTMLElement) => host.querySelector('button.btn') as HTMLButtonElement;

beforeEach(async () => {
  bridge = new FakeBridge().install();
  bridge.answers.set('get_app_settings', { resolve: { custom_words: ['Orvak'], word_replacements: [{ from: 'gonna', to: 'going to' }] } });
  await useSettingsStore.getState().refreshSettings();
  vi.mocked(showError).mockClear();
});

describe('custom words', () => {
  it('a refused save keeps the word in the field and the old list, with the error shown', async () => {
    bridge.answers.set('update_custom_words', { reject: 'disk full' });
    const { container: host } = await render(<CustomWordsEditor />);
    await type(field(host, 'custom-word'), '"Kubernetes"');
    await click(addButton(host));
    expect(bridge.argsOf('update_custom_words')).toEqual([{ words: ['Orvak', 'Kubernetes'] }]);
    expect(field(host, 'custom-word').value).toBe('"Kubernetes"');
    expect(useSettingsStore.getState().settings?.custom_words).toEqual(['Orvak']);
    expect(showError).toHaveBeenCalledWith('disk full');
  });

  it('a stored save clears the field; a duplicate is refused on the page and keeps the text', async () => {
    bridge.answers.set('update_custom_words', { resolve: null });
    const { container: host } = await render(<CustomWordsEditor />);
    await type(field(host, 'custom-word'), 'Kubernetes');
    await click(addButton(host));
    expect(field(host, 'custom-word').value).toBe('');
    await type(field(host, 'custom-word'), '  Orvak ');
    await click(addButton(host));
    expect(showError).toHaveBeenCalledWith('"Orvak" already exists');
    expect(field(host, 'custom-word').value).toBe('  Orvak ');
    expect(bridge.argsOf('update_custom_words')).toHaveLength(1);
  });

  it('Add is disabled for a word of 51 characters', async () => {
    const { container: host } = await render(<CustomWordsEditor />);
    await type(field(host, 'custom-word'), 'x'.repeat(51));
    expect(addButton(host).disabled).toBe(true);
    await type(field(host, 'custom-word'), 'x'.repeat(50));
    expect(addButton(host).disabled).toBe(false);
  });
});

describe('dictionary', () => {
  it('a refused save keeps both phrases; a stored one clears them', async () => {
    bridge.answers.set('update_word_replacements', { reject: 'Dictionary entries are limited to 80 characters' });
    const { container: host } = await render(<DictionaryEditor />);
    await type(field(host, 'rule-from'), 'kal vorend');
    await type(field(host, 'rule-to'), 'Kalvorend');
    await click(addButton(host));
    expect(field(host, 'rule-from').value).toBe('kal vorend');
    expect(field(host, 'rule-to').value).toBe('Kalvorend');
    bridge.answers.set('update_word_replacements', { resolve: null });
    await click(addButton(host));
    expect(field(host, 'rule-from').value).toBe('');
    expect(useSettingsStore.getState().settings?.word_replacements).toEqual([
      { from: 'gonna', to: 'going to' },
      { from: 'kal vorend', to: 'Kalvorend' },
    ]);
  });

  it('a phrase over 80 characters shows the limit and disables Add', async () => {
    const { container: host } = await render(<DictionaryEditor />);
    await type(field(host, 'rule-from'), 'p'.repeat(81));
    expect(host.textContent).toContain('Keep each phrase under 80 characters');
    expect(addButton(host).disabled).toBe(true);
  });
});
