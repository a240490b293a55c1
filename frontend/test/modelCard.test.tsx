import { afterEach, describe, expect, it, vi } from 'vitest';
import { ModelCard } from '../src/components/model-card/ModelCard';
import { formatModelSize, getQuantizationLabel, isLegacyModel, languageSummary } from '../src/components/model-card/display';
import { i18n } from '../src/i18n/runtime';
import { render, click, type RenderedElement } from './renderElement';
import { model } from './models';

const t = i18n.t.bind(i18n);
let shown: RenderedElement | undefined;
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
});

describe('model display', () => {
  it.each([
    [undefined, 'Unknown size'],
    [0, 'Unknown size'],
    [Number.NaN, 'Unknown size'],
    [-5, 'Unknown size'],
    [75.5, '75.5 MB'],
    [487, '487 MB'],
    [1023.4, '1,023 MB'],
    [1536, '1.5 GB'],
    [15360, '15 GB'],
  ])('size %s MB reads "%s"', (size, text) => {
    expect(formatModelSize(size, t, 'en')).toBe(text);
  });

  it.each([
    ['model-q4_k_m.gguf', 'Q4_K_M'],
    ['ggml-model.Q8_0.GGUF', 'Q8_0'],
    ['x_IQ2_XS.gguf', 'IQ2_XS'],
    ['weights-bf16.gguf', 'BF16'],
    ['weights-f32.gguf', 'F32'],
    ['plain.gguf', undefined],
    ['model-q4_k_m.bin', undefined],
  ])('%s has the quantisation label %s', (file, label) => {
    expect(getQuantizationLabel(file)).toBe(label);
  });

  it('legacy means a URL source outside our presets; languages are summarised after normalising', () => {
    const url = { Url: { url: 'https://example.test/m.bin', sha256: null } };
    expect(isLegacyModel(model('old', { source: url }))).toBe(true);
    expect(isLegacyModel(model('orvak-hinglish-fast', { source: url }))).toBe(false);
    expect(isLegacyModel(model('hub'))).toBe(false);
    expect(languageSummary(['en', 'en-US'], t)?.text).toBe('English only');
    expect(languageSummary(['nb', 'no-NO', 'de'], t)?.text).toBe('2 languages');
    expect(languageSummary(['xx'], t)?.text).toBe('xx only');
    expect(languageSummary([], t)).toBeUndefined();
  });
});

describe('ModelCard', () => {
  it('a custom model without scores says it is not officially supported, shows no bars, and no delete while downloadable', async () => {
    const onDelete = vi.fn();
    shown = await render(<ModelCard model={model('mine', { is_custom: true, description: 'x' })} onDelete={onDelete} />);
    expect(shown.text()).toContain('Not officially supported');
    expect(shown.text()).toContain('Unknown size');
    expect(shown.container.querySelector('.model-card__scores')).toBeNull();
    expect(shown.container.querySelector('.model-card__delete')).toBeNull();
  });

  it('the English display name wins over the back end name; a custom model still shows its fixed text', async () => {
    shown = await render(<ModelCard model={model('parakeet-tdt-0.6b-v3', { name: 'p3', description: 'raw' })} />);
    expect(shown.text()).toContain('Parakeet V3');
    expect(shown.text()).toContain('Fast and accurate');
  });

  it('downloading shows percent, speed and a cancel that does not reach the card', async () => {
    const onCancel = vi.fn();
    const onSelect = vi.fn();
    shown = await render(
      <ModelCard model={model('small')} status="downloading" downloadProgress={41.6} downloadSpeed={2.345} onCancel={onCancel} onSelect={onSelect} />,
    );
    expect(shown.text()).toContain('Downloading 42%');
    expect(shown.text()).toContain('2.3 MB/s');
    await click(shown.container.querySelector('[aria-label="Cancel download"]'));
    expect(onCancel).toHaveBeenCalledWith('small');
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('a download that stopped part way shows how far it got, and Resume downloads without reaching the card twice', async () => {
    const onDownload = vi.fn();
    const partly = model('small', { size_mb: 60, partial_size: 14.4 * 1_048_576 });
    shown = await render(<ModelCard model={partly} status="downloadable" onDownload={onDownload} />);
    expect(shown.text()).toContain('Partly downloaded: 24% (14.4 MB of 60 MB)');
    const resume = [...shown.container.querySelectorAll('button')].find((b) => b.textContent === 'Resume')!;
    await click(resume);
    expect(onDownload).toHaveBeenCalledTimes(1);
    expect(onDownload).toHaveBeenCalledWith('small');
    // Without a known size it says how much is there; while it downloads, or once it failed,
    // the progress or the failure speaks instead.
    await shown.rerender(<ModelCard model={{ ...partly, size_mb: 0 }} status="downloadable" onDownload={onDownload} />);
    expect(shown.text()).toContain('Partly downloaded: 14.4 MB');
    await shown.rerender(<ModelCard model={partly} status="downloading" downloadProgress={30} />);
    expect(shown.container.querySelector('.model-card__partial')).toBeNull();
    await shown.rerender(<ModelCard model={partly} status="downloadable" downloadError="x" onDownload={onDownload} />);
    expect(shown.container.querySelector('.model-card__partial')).toBeNull();
  });

  const CHECKSUM = 'checksum mismatch: the downloaded data of model.bin has SHA-256 ab, the hub announced cd; it was deleted, try again';
  it.each([
    ['en', 3, undefined, 'Download interrupted. Retrying (3 tries left)'],
    ['en', 1, 'range error: range 0-9 ended after 4 of 10 bytes', 'Download interrupted. Retrying (1 try left)'],
    ['fr', 3, undefined, 'Téléchargement interrompu. Nouvel essai (3 essais restants)'],
    ['fr', 1, undefined, 'Téléchargement interrompu. Nouvel essai (1 essai restant)'],
    ['en', 1, CHECKSUM, 'The data did not match its checksum. Retrying (1 try left)'],
    ['de', 1, CHECKSUM, 'Die Daten stimmten nicht mit der Prüfsumme überein. Neuer Versuch (noch 1 Versuch)'],
  ])('while a download is retried the card says so in %s, with %i tries left after %s', async (language, left, error, text) => {
    await i18n.changeLanguage(language);
    try {
      shown = await render(<ModelCard model={model('small')} status="downloading" downloadProgress={24} downloadRetry={{ tries_left: left, error }} />);
      expect(shown.text()).toContain(text);
      expect(shown.text()).not.toContain('24');
    } finally {
      await shown?.unmount();
      shown = undefined;
      await i18n.changeLanguage('en');
    }
  });

  it('a click on a downloadable card downloads, on an available one selects, on a disabled one nothing', async () => {
    const onDownload = vi.fn();
    const onSelect = vi.fn();
    shown = await render(<ModelCard model={model('a')} onDownload={onDownload} onSelect={onSelect} />);
    await click(shown.container.querySelector('[data-model-id="a"]'));
    await shown.rerender(<ModelCard model={model('a')} status="available" onDownload={onDownload} onSelect={onSelect} />);
    await click(shown.container.querySelector('[data-model-id="a"]'));
    await shown.rerender(<ModelCard model={model('a')} status="available" disabled onDownload={onDownload} onSelect={onSelect} />);
    await click(shown.container.querySelector('[data-model-id="a"]'));
    expect(onDownload).toHaveBeenCalledTimes(1);
    expect(onSelect).toHaveBeenCalledTimes(1);
  });
});
