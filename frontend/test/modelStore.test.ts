import { beforeEach, describe, expect, it, vi } from 'vitest';
import { showError } from '../src/lib/toast';
import { nextDownloadStats } from '../src/stores/models/downloadStats';
import { createModelStore } from '../src/stores/models/modelStore';
import { showCard } from '../src/stores/models/shownCards';
import { cardStatus, groupModels } from '../src/pages/models/modelList';
import { FakeBridge } from './fakeBridge';
import { model } from './models';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn() }));

const MB = 1_048_576;

let bridge: FakeBridge;
let clock: number;
let store: ReturnType<typeof createModelStore>;

beforeEach(async () => {
  bridge = new FakeBridge().install();
  clock = 10_000;
  store = createModelStore({ now: () => clock });
  vi.mocked(showError).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  bridge.answers.set('get_available_models', { resolve: [model('small'), model('tiny', { is_downloaded: true })] });
  bridge.answers.set('get_current_model', { resolve: 'tiny' });
  await store.getState().initialize();
});

const progress = (downloaded: number, kept = 0) =>
  bridge.fire('model-download-progress', { model_id: 'small', downloaded, total: 100 * MB, percentage: downloaded / MB, kept });

describe('start', () => {
  it('a change while the first lists are on their way asks for them again, and the newer answer stays', async () => {
    const fresh = createModelStore({ now: () => clock });
    const asked = bridge.argsOf('get_available_models').length;
    bridge.hold('get_available_models');
    const started = fresh.getState().initialize();
    await vi.waitFor(() => expect(bridge.argsOf('get_available_models')).toHaveLength(asked + 1));
    // The model's load ends (it now says which languages it takes) before the first answer.
    const loaded = model('live', { supported_languages: ['en', 'de'], supports_language_selection: true });
    bridge.answers.set('get_available_models', { resolve: [loaded] });
    bridge.fire('model-state-changed', { event_type: 'loading_completed', model_id: 'live' });
    await vi.waitFor(() => expect(fresh.getState().models).toEqual([loaded]));
    bridge.release('get_available_models', { resolve: [model('live')] });
    await started;
    expect(fresh.getState().models).toEqual([loaded]);
    expect(fresh.getState().initialized).toBe(true);
  });

  it('a later request that fails leaves the earlier good lists in place', async () => {
    const fresh = createModelStore({ now: () => clock });
    const asked = bridge.argsOf('get_available_models').length;
    bridge.hold('get_available_models');
    const started = fresh.getState().initialize();
    await vi.waitFor(() => expect(bridge.argsOf('get_available_models')).toHaveLength(asked + 1));
    bridge.answers.set('get_available_models', { reject: 'channel closed' });
    bridge.fire('models-updated', null);
    await vi.waitFor(() => expect(bridge.argsOf('get_available_models').length).toBeGreaterThan(asked + 1));
    bridge.release('get_available_models', { resolve: [model('live')] });
    await started;
    expect(fresh.getState().models).toEqual([model('live')]);
  });
});

describe('download speed', () => {
  it('progress 100 ms apart changes the speed once per half second: first plain, then smoothed 80/20', () => {
    const speeds: number[] = [];
    for (let i = 0; i <= 12; i++) {
      clock = 10_000 + i * 100;
      progress(i * 0.2 * MB); // 2 MB/s
      speeds.push(store.getState().downloadStats.small.speed);
    }
    // Measured at 600 ms (first 0.5 s passed) and at 1200 ms.
    expect(speeds.slice(0, 6)).toEqual([0, 0, 0, 0, 0, 0]);
    expect(speeds[6]).toBeCloseTo(2);
    expect(new Set(speeds.slice(6, 12)).size).toBe(1);
    expect(speeds[12]).toBeCloseTo(2);
    // The smoothing: a burst after a known speed moves only a fifth of the way.
    const stats = { startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 2 };
    expect(nextDownloadStats(stats, 12 * MB, 1000).speed).toBeCloseTo(0.8 * 2 + 0.2 * 12);
    expect(store.getState().downloadProgress.small.percentage).toBeCloseTo(2.4);
  });

  it('a resumed download counts only the bytes of this attempt, and a new attempt measures afresh', () => {
    // 60 MB were on disk before; the hub sends 2 MB/s.
    for (let i = 0; i <= 6; i++) {
      clock = 10_000 + i * 100;
      progress(60 * MB + i * 0.2 * MB, 60 * MB);
    }
    expect(store.getState().downloadStats.small.speed).toBeCloseTo(2);
    // The next attempt starts from what its map kept (less than the last count): no burst, no
    // drop to a falling count, a fresh measurement.
    clock = 20_000;
    progress(61 * MB, 61 * MB);
    expect(store.getState().downloadStats.small).toMatchObject({ speed: 0, totalDownloaded: 61 * MB, kept: 61 * MB });
    clock = 20_600;
    progress(62.5 * MB, 61 * MB);
    expect(store.getState().downloadStats.small.speed).toBeCloseTo(2.5);
  });

  it('falling byte counts give speed 0, never negative', () => {
    const stats = nextDownloadStats({ startTime: 0, lastUpdate: 0, totalDownloaded: 50 * MB, speed: 0 }, 10 * MB, 1000);
    expect(stats.speed).toBe(0);
    expect(stats.totalDownloaded).toBe(10 * MB);
  });
});

describe('download lifecycle', () => {
  it('a reload before the first progress event keeps a download started here', async () => {
    const started = deferredAnswer();
    bridge.answers.set('download_model', started);
    const download = store.getState().downloadModel('small');
    await store.getState().loadModels();
    expect(store.getState().downloadingModels).toEqual({ small: true });
    started.release({ resolve: null });
    expect(await download).toBe(true);
  });

  it('a refused start removes the marks at once', async () => {
    bridge.answers.set('download_model', { reject: 'already downloading' });
    expect(await store.getState().downloadModel('small')).toBe(false);
    expect(store.getState()).toMatchObject({ downloadingModels: {}, downloadProgress: {}, downloadStats: {} });
  });

  it('verification, completion, failure and cancellation follow the events', async () => {
    bridge.answers.set('download_model', { resolve: null });
    await store.getState().downloadModel('small');
    progress(MB);
    bridge.fire('model-verification-started', 'small');
    expect(store.getState().verifyingModels).toEqual({ small: true });
    bridge.answers.set('get_available_models', { resolve: [model('small', { is_downloaded: true })] });
    bridge.fire('model-download-complete', 'small');
    expect(store.getState()).toMatchObject({ downloadingModels: {}, verifyingModels: {}, downloadProgress: {}, downloadStats: {} });
    await vi.waitFor(() => expect(store.getState().models[0].is_downloaded).toBe(true));

    await store.getState().downloadModel('small');
    bridge.fire('model-download-failed', { model_id: 'small', error: 'Connection reset' });
    expect(store.getState().error).toBe('Connection reset');
    expect(store.getState().downloadErrors).toEqual({ small: 'Connection reset' });
    // No card of the model is on screen: one toast in the interface's language, naming it.
    expect(showError).toHaveBeenCalledWith('Download failed: the connection was cut. Try again to go on from where it stopped.', 'Whisper Small');
    expect(store.getState().downloadingModels).toEqual({});

    bridge.fire('model-extraction-started', 'small');
    bridge.fire('model-extraction-failed', { model_id: 'small', error: 'bad archive' });
    expect(store.getState().extractingModels).toEqual({});
    expect(store.getState().error).toBe('Failed to extract model: bad archive');
    expect(showError).toHaveBeenCalledTimes(1);
  });

  it('a downloading card stays with the downloaded models at every step, up to the list read after completion', async () => {
    const section = () => (groupModels(store.getState().models, store.getState()).downloaded.some((m) => m.id === 'small') ? 'downloaded' : 'available');
    const seen: string[] = [];
    const unsubscribe = store.subscribe(() => seen.push(section()));
    try {
      bridge.answers.set('download_model', { resolve: null });
      await store.getState().downloadModel('small');
      progress(MB);
      bridge.fire('model-verification-started', 'small');
      bridge.fire('model-verification-completed', 'small');
      bridge.hold('get_available_models');
      const asked = bridge.argsOf('get_available_models').length;
      bridge.fire('model-download-complete', 'small');
      await vi.waitFor(() => expect(bridge.argsOf('get_available_models')).toHaveLength(asked + 1));
      const listed = [model('small', { is_downloaded: true, description: 'listed' }), model('tiny', { is_downloaded: true })];
      bridge.release('get_available_models', { resolve: listed });
      await vi.waitFor(() => expect(store.getState().models).toEqual(listed));
      expect(seen.length).toBeGreaterThan(3);
      expect(new Set(seen)).toEqual(new Set(['downloaded']));
      expect(cardStatus(store.getState().models[0], store.getState(), null)).toBe('available');
    } finally {
      unsubscribe();
    }
  });

  it('a failure that a card on screen shows makes no toast; the list is read again for what was kept', async () => {
    const hide = showCard('small');
    try {
      bridge.answers.set('download_model', { resolve: null });
      await store.getState().downloadModel('small');
      bridge.answers.set('get_available_models', { resolve: [model('small', { partial_size: 5 * MB })] });
      bridge.fire('model-download-failed', { model_id: 'small', error: 'no host reachable: x' });
      expect(showError).not.toHaveBeenCalled();
      expect(store.getState().downloadErrors).toEqual({ small: 'no host reachable: x' });
      await vi.waitFor(() => expect(store.getState().models[0].partial_size).toBe(5 * MB));
    } finally {
      hide();
    }
  });

  it('a retry marks the download until the next attempt fetches bytes of its own', async () => {
    bridge.answers.set('download_model', { resolve: null });
    await store.getState().downloadModel('small');
    progress(24 * MB);
    const retry = { model_id: 'small', attempt: 2, max_attempts: 4, tries_left: 3, delay_ms: 2000, error: 'range error: x' };
    bridge.fire('model-download-retrying', retry);
    expect(store.getState().downloadRetries).toEqual({ small: retry });
    progress(24 * MB, 24 * MB); // the attempt's start: what was kept, nothing new yet
    expect(store.getState().downloadRetries).toEqual({ small: retry });
    progress(25 * MB, 24 * MB);
    expect(store.getState().downloadRetries).toEqual({});
    bridge.fire('model-download-retrying', { ...retry, attempt: 3, tries_left: 2 });
    bridge.fire('model-download-cancelled', 'small');
    expect(store.getState().downloadRetries).toEqual({});
  });

  it('operations answer whether they worked and name the failure', async () => {
    bridge.answers.set('set_active_model', { reject: 'Model not downloaded' });
    expect(await store.getState().selectModel('small')).toBe(false);
    expect(store.getState()).toMatchObject({ error: 'Failed to switch to model: Model not downloaded', currentModel: 'tiny' });
    bridge.answers.set('set_active_model', { resolve: null });
    expect(await store.getState().selectModel('small')).toBe(true);
    expect(store.getState()).toMatchObject({ error: null, currentModel: 'small' });
    bridge.answers.set('delete_model', { reject: 'busy' });
    expect(await store.getState().deleteModel('tiny')).toBe(false);
    expect(store.getState().error).toBe('Failed to delete model: busy');
    bridge.answers.set('cancel_download', { reject: 'nothing to cancel' });
    expect(await store.getState().cancelDownload('small')).toBe(false);
    expect(store.getState().error).toBe('Failed to cancel download: nothing to cancel');
  });
});

describe('choosing the same model twice', () => {
  it('shares one switch while it runs and does not load a loaded model again', async () => {
    const pending = deferredAnswer();
    bridge.answers.set('set_active_model', pending);
    const first = store.getState().selectModel('small');
    const second = store.getState().selectModel('small');
    pending.release({ resolve: null });
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(bridge.argsOf('set_active_model')).toHaveLength(1);

    bridge.answers.set('get_model_load_status', { resolve: { is_loaded: true, current_model: 'small' } });
    expect(await store.getState().selectModel('small')).toBe(true);
    expect(bridge.argsOf('set_active_model')).toHaveLength(1);

    // Unloaded since: choosing it loads it again.
    bridge.answers.set('get_model_load_status', { resolve: { is_loaded: false, current_model: null } });
    bridge.answers.set('set_active_model', { resolve: null });
    expect(await store.getState().selectModel('small')).toBe(true);
    expect(bridge.argsOf('set_active_model')).toHaveLength(2);
  });
});

function deferredAnswer() {
  let release!: (answer: { resolve: unknown } | { reject: unknown }) => void;
  const done = new Promise<{ resolve: unknown } | { reject: unknown }>((r) => (release = r));
  return { run: () => done.then((a) => ('resolve' in a ? a.resolve : Promise.reject(a.reject))), release };
}
