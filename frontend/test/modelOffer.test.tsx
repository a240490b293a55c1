import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ModelCard } from '../src/components/model-card/ModelCard';
import { downloadFailureKey } from '../src/components/model-card/failure';
import { modelOffer, usableFirst } from '../src/components/model-card/offer';
import { ModelOnboarding } from '../src/onboarding/ModelOnboarding';
import { useModelStore } from '../src/stores/models/modelStore';
import { FakeBridge } from './fakeBridge';
import { model } from './models';
import { click, render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn() }));

const WHISPER = { HuggingFace: { repo_id: 'ggerganov/whisper.cpp', revision: 'main' } };
const CATALOG = { HuggingFace: { repo_id: 'tilvo-computer/canary-180m-flash-gguf', revision: 'main' } };
const RELEASE = { Url: { url: 'https://example.test/orvak-hinglish-fast-q8_0.gguf', sha256: null } };

let bridge: FakeBridge;
let shown: RenderedElement | undefined;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('get_app_dir_path', { resolve: '/home/u/.local/share/orvak' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
});

describe('what this build offers', () => {
  it.each([
    ['a Whisper row of the hub', { source: WHISPER, filename: 'ggml-small.bin' }, { downloadable: true, runnable: true, block: undefined, folderByHand: false }],
    ['a Whisper row on disk', { source: WHISPER, filename: 'ggml-small.bin', is_downloaded: true }, { downloadable: false, runnable: true, block: undefined, folderByHand: false }],
    ['a catalog GGUF row', { source: CATALOG, filename: 'canary-180m-flash-Q8_0.gguf' }, { downloadable: false, runnable: false, block: 'ggufNotSupported', folderByHand: false }],
    ['a preset GGUF file from a release', { source: RELEASE, filename: 'orvak-hinglish-fast-q8_0.gguf' }, { downloadable: false, runnable: false, block: 'ggufNotSupported', folderByHand: false }],
    ['a GGUF file on disk', { source: 'Local', filename: 'mine.GGUF', is_downloaded: true, is_custom: true }, { downloadable: false, runnable: false, block: 'ggufNotSupported', folderByHand: false }],
    ['an in-process row without its folder', { source: 'Local', filename: 'parakeet-tdt-0.6b-v3-int8', is_directory: true, engine_type: 'Parakeet' }, { downloadable: false, runnable: true, block: 'noDownloadSource', folderByHand: true }],
    ['an in-process folder put there by hand', { source: 'Local', filename: 'moonshine-base', is_directory: true, engine_type: 'Moonshine', is_downloaded: true }, { downloadable: false, runnable: true, block: undefined, folderByHand: false }],
    ['a Whisper-format row without a source', { source: 'Local', filename: 'breeze-asr-q5_k.bin' }, { downloadable: false, runnable: true, block: 'noDownloadSource', folderByHand: false }],
    ['a custom file of the models folder', { source: 'Local', filename: 'mine.bin', is_downloaded: true, is_custom: true }, { downloadable: false, runnable: true, block: undefined, folderByHand: false }],
  ] as const)('%s', (_, fields, expected) => {
    expect(modelOffer(model('m', fields))).toEqual(expected);
  });

  it('usable models come first, each part in the given order', () => {
    const list = [
      model('gguf', { filename: 'a.gguf' }),
      model('small', { source: WHISPER }),
      model('parakeet', { source: 'Local', is_directory: true, engine_type: 'Parakeet' }),
      model('turbo', { source: WHISPER }),
    ];
    expect(usableFirst(list).map((m) => m.id)).toEqual(['small', 'turbo', 'gguf', 'parakeet']);
  });

  it.each([
    ['Hugging Face download failed after 4 attempt(s): no host reachable: https://huggingface.co did not answer (x)', 'unreachable'],
    ['Hugging Face download failed after 4 attempt(s): not found on the hub: a.bin is not in o/r at revision main', 'notFound'],
    ['Hugging Face download failed after 4 attempt(s): checksum mismatch: the downloaded data has SHA-256 1', 'checksum'],
    ['Download verification failed for model x: file is corrupt. Please retry.', 'checksum'],
    ['Hugging Face download failed after 1 attempt(s): disk full: not enough free space', 'diskFull'],
    ['Hugging Face download failed after 4 attempt(s): range error: transfer closed with 1900000 bytes remaining to read', 'interrupted'],
    ['Hugging Face download failed after 2 attempt(s): transfer stalled: no progress for 60s', 'interrupted'],
    ['transfer stalled: no data for 60s', 'interrupted'],
    ['Hugging Face download failed after 4 attempt(s): range error: range 0-1 answered with HTTP 503 Service Unavailable', 'other'],
    ['server returned HTTP 503 Service Unavailable', 'other'],
  ])('the message "%s" is a %s failure', (message, key) => {
    expect(downloadFailureKey(message)).toBe(key);
  });
});

describe('greyed and failed cards', () => {
  it('a greyed in-process card says why and where its folder goes, and a click does nothing', async () => {
    const onDownload = vi.fn();
    const onSelect = vi.fn();
    const parakeet = model('parakeet-tdt-0.6b-v3', { source: 'Local', filename: 'parakeet-tdt-0.6b-v3-int8', is_directory: true, engine_type: 'Parakeet' });
    shown = await render(<ModelCard model={parakeet} status="unavailable" onDownload={onDownload} onSelect={onSelect} />);
    await vi.waitFor(() => expect(shown!.text()).toContain('/home/u/.local/share/orvak/models/parakeet-tdt-0.6b-v3-int8'));
    const card = shown.container.querySelector('[data-model-id="parakeet-tdt-0.6b-v3"]')!;
    expect(card.getAttribute('aria-disabled')).toBe('true');
    expect(card.getAttribute('role')).toBeNull();
    expect(shown.text()).toContain("No download source is known for this model. To use it, put the model's folder here by hand:");
    await click(card);
    expect(onDownload).not.toHaveBeenCalled();
    expect(onSelect).not.toHaveBeenCalled();

    await shown.rerender(<ModelCard model={model('g', { filename: 'g-Q8_0.gguf' })} status="unavailable" />);
    expect(shown.text()).toContain('This build cannot run GGUF models.');
    expect(shown.text()).not.toContain('by hand');
  });

  it('a failed download keeps its message on the card and Try again downloads once more', async () => {
    const onDownload = vi.fn();
    const error = 'Hugging Face download failed after 4 attempt(s): not found on the hub: ggml-small.bin is not in ggerganov/whisper.cpp';
    shown = await render(<ModelCard model={model('small', { source: WHISPER })} status="downloadable" downloadError={error} onDownload={onDownload} />);
    const failure = shown.container.querySelector('[role="alert"]')!;
    expect(failure.textContent).toContain('Download failed: the file was not found on the model hub.');
    // One line; the back end's message only on request.
    expect(failure.textContent).not.toContain(error);
    const details = [...failure.querySelectorAll('button')].find((b) => b.textContent === 'Details')!;
    expect(details.getAttribute('aria-expanded')).toBe('false');
    await click(details);
    expect(failure.textContent).toContain(error);
    expect(onDownload).not.toHaveBeenCalled();
    const hide = [...failure.querySelectorAll('button')].find((b) => b.textContent === 'Hide details')!;
    await click(hide);
    expect(failure.textContent).not.toContain(error);
    const retry = [...shown.container.querySelectorAll('button')].find((b) => b.textContent === 'Try again')!;
    await click(retry);
    expect(onDownload).toHaveBeenCalledTimes(1);
  });
});

describe('the first-run model step', () => {
  const LIST = [
    model('orvak-hinglish-fast', { source: RELEASE, filename: 'orvak-hinglish-fast-q8_0.gguf' }),
    model('tilvo-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf', { source: CATALOG, filename: 'canary-180m-flash-Q8_0.gguf' }),
    model('small', { source: WHISPER, filename: 'ggml-small.bin', is_recommended: true }),
    model('large', { source: WHISPER, filename: 'ggml-large-v3-q5_0.bin' }),
    model('parakeet-tdt-0.6b-v3', { source: 'Local', filename: 'parakeet-tdt-0.6b-v3-int8', is_directory: true, engine_type: 'Parakeet' }),
  ];

  it('puts Whisper Small first and enabled, greys the rest under Show all, and a failed download can be tried again', async () => {
    bridge.answers.set('get_available_models', { resolve: LIST });
    bridge.answers.set('get_current_model', { resolve: '' });
    await useModelStore.getState().initialize();
    shown = await render(<ModelOnboarding onModelSelected={() => {}} />);
    const cards = () => [...shown!.container.querySelectorAll<HTMLElement>('[data-model-id]')];
    const status = () => cards().map((c) => [c.dataset.modelId, c.dataset.status]);
    expect(status()).toEqual([['small', 'downloadable']]);
    expect(cards()[0].classList.contains('model-card--featured')).toBe(true);

    const toggle = shown.container.querySelector('.onboarding__show-all')!;
    expect(toggle.textContent).toContain('Show all 5 models');
    await click(toggle);
    expect(status()).toEqual([
      ['small', 'downloadable'],
      ['large', 'downloadable'],
      ['orvak-hinglish-fast', 'unavailable'],
      ['tilvo-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf', 'unavailable'],
      ['parakeet-tdt-0.6b-v3', 'unavailable'],
    ]);
    const reasons = cards().map((c) => c.querySelector('[data-offer-block]')?.getAttribute('data-offer-block') ?? null);
    expect(reasons).toEqual([null, null, 'ggufNotSupported', 'ggufNotSupported', 'noDownloadSource']);

    // No host: the command fails after the back end has sent its event; the card is no longer
    // downloading, shows what failed and downloads again from Try again.
    const error = 'Hugging Face download failed after 4 attempt(s): no host reachable: https://huggingface.co did not answer';
    bridge.answers.set('download_model', {
      run: () => {
        bridge.fire('model-download-failed', { model_id: 'small', error });
        return Promise.reject(error);
      },
    });
    await click(cards()[0]);
    await vi.waitFor(() => expect(cards()[0].querySelector('[role="alert"]')).not.toBeNull());
    expect(cards()[0].dataset.status).toBe('downloadable');
    expect(cards()[0].textContent).toContain('Download failed: no host could be reached. Check the internet connection, then try again.');
    expect(useModelStore.getState().downloadingModels).toEqual({});
    bridge.answers.set('download_model', { resolve: null });
    const retry = [...cards()[0].querySelectorAll('button')].find((b) => b.textContent === 'Try again')!;
    await click(retry);
    expect(bridge.argsOf('download_model')).toEqual([{ modelId: 'small' }, { modelId: 'small' }]);
    expect(cards()[0].querySelector('[role="alert"]')).toBeNull();
  });
});
