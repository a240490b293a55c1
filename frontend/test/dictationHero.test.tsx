import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DictationHero } from '../src/pages/dictation/DictationPage';
import { useSettingsStore, type SettingsRecord } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { render, type RenderedElement } from './renderElement';

describe('Dictation page header', () => {
  let page: RenderedElement | undefined;
  beforeEach(() => {
    const bridge = new FakeBridge().install();
    bridge.answers.set('get_available_models', { resolve: [] });
    bridge.answers.set('get_current_model', { resolve: '' });
  });
  afterEach(async () => {
    await page?.unmount();
    page = undefined;
  });

  it.each([
    ['no binding', undefined, 'No shortcut set yet. Pick one below.', 0],
    ['an empty binding', '', 'No shortcut set yet. Pick one below.', 0],
    ['a binding', 'ctrl+space', '', 2],
  ])('with %s', async (_, keys, none, caps) => {
    const bindings = keys === undefined ? {} : { transcribe: { id: 'transcribe', current_binding: keys, default_binding: 'ctrl+space' } };
    useSettingsStore.setState({ settings: { bindings, shortcut_activation: 'toggle' } as unknown as SettingsRecord });
    page = await render(<DictationHero />);
    expect(page.container.querySelector('.dictation-hero__none')?.textContent ?? '').toBe(none);
    expect(page.container.querySelectorAll('.dictation-hero__key')).toHaveLength(caps);
  });
});
