// Texts and numbers that stayed English in a German, French or Japanese window.
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { ModelCard } from '../src/components/model-card/ModelCard';
import { SoundThemeSelector, VolumeSlider } from '../src/components/sound/SoundSettings';
import { i18n } from '../src/i18n/runtime';
import { formatNumber } from '../src/lib/format';
import { ModelSelect, ProviderSelect } from '../src/pages/ai/ApiFields';
import { vramText } from '../src/pages/advanced/accelerators';
import { fixed } from '../src/pages/about/perfFormat';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { model } from './models';
import { click, render, type RenderedElement } from './renderElement';

let shown: RenderedElement | undefined;
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
  await i18n.changeLanguage('en');
});

const LANGUAGES = [
  ['de', '1,9 MB/s', 'Benutzerdefiniert', 'Eigene Klänge', 'Keine Optionen gefunden', '50 %'],
  ['fr', '1,9 Mo/s', 'Personnalisé', 'Personnalisé', 'Aucune option trouvée', '50 %'],
  ['ja', '1.9 MB/s', 'カスタム', 'カスタム', 'オプションが見つかりません', '50%'],
] as const;

describe('a window in another language', () => {
  it.each(LANGUAGES)('%s: the download speed is written in the locale\'s number form', async (language, speed) => {
    await i18n.changeLanguage(language);
    shown = await render(<ModelCard model={model('small')} status="downloading" downloadProgress={41.6} downloadSpeed={1.94} onCancel={() => {}} onSelect={() => {}} />);
    expect(shown.container.querySelector('.model-card__speed')?.textContent?.replace(/\u00a0|\u202f/g, ' ')).toBe(speed);
  });

  it.each(LANGUAGES)('%s: the own provider and the own sounds are named in the language', async (language, _speed, provider, sounds) => {
    await i18n.changeLanguage(language);
    new FakeBridge().install().answers.set('check_custom_sounds', { resolve: { start: true, stop: true } });
    shown = await render(
      <div>
        <ProviderSelect providers={[{ id: 'openai', label: 'OpenAI', base_url: '', allow_base_url_edit: false, models_endpoint: null, supports_structured_output: true }, { id: 'custom', label: 'Custom', base_url: '', allow_base_url_edit: true, models_endpoint: null, supports_structured_output: false }] as never} value="custom" onChange={() => {}} />
        <SoundThemeSelector />
      </div>,
    );
    await act(async () => {
      useSettingsStore.setState({ customSounds: { start: true, stop: true } });
    });
    const providerOptions = [...shown.container.querySelectorAll('option')].map((o) => o.textContent);
    expect(providerOptions).toEqual(['OpenAI', provider]);
    await click(shown.container.querySelector('.sound-theme .dropdown__button'));
    expect([...shown.container.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toContain(sounds);
  });

  it.each(LANGUAGES)('%s: an empty model list, and what a screen reader hears of it, say so in the language', async (language, _speed, _provider, _sounds, empty) => {
    await i18n.changeLanguage(language);
    shown = await render(<ModelSelect value="" options={[]} loading={false} onChange={() => {}} />);
    const input = shown.container.querySelector('input');
    await act(async () => {
      input?.focus();
      input?.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    });
    expect(shown.text()).toContain(empty);
    expect(shown.text()).not.toContain('No options');
    // What a screen reader hears about the list is in the language as well.
    expect(shown.text()).not.toMatch(/Use Up and Down|press Down to open|results? available/);
  });

  it.each(LANGUAGES)('%s: volume, memory and measurements use the locale\'s numbers', async (language, _s, _p, _so, _e, percent) => {
    await i18n.changeLanguage(language);
    useSettingsStore.setState({ settings: { audio_feedback_volume: 0.5 } as never, isLoading: false });
    shown = await render(<VolumeSlider />);
    expect(shown.text().replace(/\u00a0|\u202f/g, ' ')).toContain(percent);
    expect(vramText(1536, language)).toBe(`${formatNumber(1.5, language, 1)} GB`);
    expect(fixed(12.25, 1, '%', language)).toBe(`${formatNumber(12.25, language, 1)}%`);
  });
});

it('German writes decimals with a comma, and the copied report keeps its own form', () => {
  expect(vramText(1536, 'de')).toBe('1,5 GB');
  expect(fixed(1.5, 1)).toBe('1.5');
});
