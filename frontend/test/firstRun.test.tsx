// The first run: the model step's cards carry the "Recommended" badge as the Models page's do,
// and the Home page after the first download greets a newcomer, not a returning user.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ModelOnboarding } from '../src/onboarding/ModelOnboarding';
import { ModelsPage } from '../src/pages/models/ModelsPage';
import { useModelStore } from '../src/stores/models/modelStore';
import { FakeBridge } from './fakeBridge';
import { model } from './models';
import { click, render, type RenderedElement } from './renderElement';
import { flush } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), toast: vi.fn(), Toaster: () => null }));
// The Home page as the frame renders it, with what it was told.
const home = vi.hoisted(() => ({ firstVisit: [] as (boolean | undefined)[] }));
vi.mock('../src/pages/home/HomePage', async (original) => {
  const real = await original<typeof import('../src/pages/home/HomePage')>();
  return {
    ...real,
    HomePage: (props: { firstVisit?: boolean }) => {
      home.firstVisit.push(props.firstVisit);
      return <p data-home>home</p>;
    },
  };
});

const WHISPER = { HuggingFace: { repo_id: 'ggerganov/whisper.cpp', revision: 'main' } };
const LIST = [
  model('small', { source: WHISPER, filename: 'ggml-small.bin', is_recommended: true }),
  model('turbo', { source: WHISPER, filename: 'ggml-large-v3-turbo.bin', is_recommended: true }),
  model('base', { source: WHISPER, filename: 'ggml-base.bin' }),
];

// One bridge for the file: the model store subscribes to its events once.
const bridge = new FakeBridge().install();
let shown: RenderedElement | undefined;
const badged = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>('[data-model-id]')]
    .filter((card) => [...card.querySelectorAll('.badge, [class*=badge]')].some((b) => b.textContent === 'Recommended'))
    .map((card) => card.dataset.modelId);

beforeEach(async () => {
  bridge.answers.set('get_available_models', { resolve: LIST });
  bridge.answers.set('get_current_model', { resolve: '' });
  bridge.answers.set('get_app_dir_path', { resolve: '/home/u/.local/share/orvak' });
  home.firstVisit = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await useModelStore.getState().initialize();
  await useModelStore.getState().loadModels();
});
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
});

describe('the model step', () => {
  it('badges the same rows as the Models page', async () => {
    shown = await render(<ModelsPage />);
    await flush();
    const onModelsPage = badged(shown.container);
    expect(onModelsPage).toEqual(['small', 'turbo']);
    await shown.unmount();
    shown = await render(<ModelOnboarding onModelSelected={() => {}} />);
    await flush();
    await click(shown.container.querySelector('.onboarding__show-all'));
    expect(badged(shown.container)).toEqual(onModelsPage);
  });
});

describe('the Home page after onboarding', () => {
  it('is a first visit after the first download, and a return on a later start', async () => {
    bridge.answers.set('get_app_settings', { resolve: { onboarding_completed: false } });
    const { App } = await import('../src/main/App');
    shown = await render(<App />);
    await flush();
    const step = () => shown!.container.querySelector<HTMLElement>('.main-window')?.dataset.step;
    await vi.waitFor(() => expect(step()).toBe('model'));

    bridge.answers.set('download_model', { resolve: null });
    bridge.answers.set('set_active_model', { resolve: null });
    await click(shown.container.querySelector('[data-model-id="small"]'));
    bridge.answers.set('get_available_models', { resolve: LIST.map((m) => (m.id === 'small' ? { ...m, is_downloaded: true } : m)) });
    await act(async () => bridge.fire('model-download-complete', 'small'));
    await vi.waitFor(() => expect(step()).toBe('done'));
    expect(bridge.argsOf('set_active_model')).toEqual([{ modelId: 'small' }]);
    expect(home.firstVisit.at(-1)).toBe(true);
    await shown.unmount();

    bridge.answers.set('get_app_settings', { resolve: { onboarding_completed: true } });
    home.firstVisit = [];
    shown = await render(<App />);
    await vi.waitFor(() => expect(step()).toBe('done'));
    expect(home.firstVisit.at(-1)).toBe(false);
  });
});
