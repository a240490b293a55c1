import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { i18n } from '../src/i18n';
import { duration, fixed, perfReport, speed } from '../src/pages/about/perfFormat';
import { LOG_LIMIT, LogBuffer, logsAsText, levelTag, type LogRecord } from '../src/pages/debug/logBuffer';
import { useLiveLogs } from '../src/pages/debug/useLiveLogs';
import { DebugPage } from '../src/pages/debug/DebugPage';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { updateAction, updateButtonShown, updateLabel, type UpdateView } from '../src/update/updateLabel';
import { FALLBACK_RELEASE_PAGE, installerAddressFrom } from '../src/update/updater';
import { UP_TO_DATE_MS, UpdateButton } from '../src/update/UpdateButton';
import type { PerfSnapshot } from '../src/lib/commands';
import { FakeBridge } from './fakeBridge';
import { click, render } from './renderElement';

vi.mock('../src/lib/toast', () => ({ toast: vi.fn(), showError: vi.fn(), Toaster: () => null }));
const { toast } = await import('../src/lib/toast');

const t = i18n.t.bind(i18n);

describe('update button label', () => {
  const base: UpdateView = { enabled: true, checking: false, updateAvailable: false, installing: false, progress: 0, upToDate: false };
  it.each([
    ['not enabled', { enabled: false, checking: true }, 'Update Checking Disabled', null, false],
    ['downloading 5 %', { installing: true, updateAvailable: true, progress: 5 }, 'Downloading...   5%', null, true],
    ['downloading 45 %', { installing: true, updateAvailable: true, progress: 45 }, 'Downloading...  45%', null, true],
    ['installing at 100 %', { installing: true, updateAvailable: true, progress: 100 }, 'Installing...', null, true],
    ['no size reported', { installing: true, updateAvailable: true, progress: 0 }, 'Preparing...', null, true],
    ['checking', { checking: true }, 'Checking for updates...', null, true],
    ['up to date', { upToDate: true }, 'To update Orvak, run git pull in its clone, then scripts/run', 'check', true],
    ['update available', { updateAvailable: true }, 'Update available', 'install', true],
    ['nothing to report', {}, 'Check for updates', 'check', false],
  ] as const)('%s', (_, change, label, action, shown) => {
    const view = { ...base, ...change };
    expect(updateLabel(view, t)).toBe(label);
    expect(updateAction(view)).toBe(action);
    expect(updateButtonShown(view)).toBe(shown);
  });

  it('takes the installer for this processor from the raw record on Windows only', () => {
    const raw = { platforms: { 'windows-x86_64-nsis': { url: 'https://dl/orvak.exe' } } };
    expect(installerAddressFrom(raw, 'windows', 'x86_64')).toBe('https://dl/orvak.exe');
    expect(installerAddressFrom(raw, 'windows', 'aarch64')).toBe(FALLBACK_RELEASE_PAGE);
    expect(installerAddressFrom(raw, 'other', 'x86_64')).toBe(FALLBACK_RELEASE_PAGE);
    expect(installerAddressFrom({ platforms: { 'windows-x86_64-nsis': { url: 7 } } }, 'windows', 'x86_64')).toBe(FALLBACK_RELEASE_PAGE);
  });
});

describe('update button', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.mocked(toast).mockClear();
    bridge = new FakeBridge().install();
    bridge.answers.set('shell_updater_check', { resolve: null });
    useSettingsStore.setState({ settings: { update_checks_enabled: true } as never, isLoading: false, updateChecksLocked: false });
  });
  afterEach(() => vi.useRealTimers());

  it('a manual check that finds nothing shows the check mark for 3 s, then nothing', async () => {
    const page = await render(<UpdateButton />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    // The automatic check at mount reports nothing when it finds nothing.
    expect(bridge.argsOf('shell_updater_check')).toHaveLength(1);
    expect(page.container.querySelector('.update-button')).toBeNull();

    await act(async () => {
      bridge.fire('check-for-updates', null);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(bridge.argsOf('shell_updater_check')).toHaveLength(2);
    const mark = () => page.container.querySelector('.update-button');
    expect(mark()?.getAttribute('data-update-state')).toBe('up-to-date');
    expect(mark()?.getAttribute('aria-label')).toBe('To update Orvak, run git pull in its clone, then scripts/run');
    expect(toast).toHaveBeenCalledWith('To update Orvak, run git pull in its clone, then scripts/run');
    await act(async () => vi.advanceTimersByTimeAsync(UP_TO_DATE_MS - 1));
    expect(mark()?.getAttribute('data-update-state')).toBe('up-to-date');
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(mark()).toBeNull();
    expect(UP_TO_DATE_MS).toBe(3000);
    await page.unmount();
  });

  it('the automatic check says nothing; a request while update checks are off is answered at once', async () => {
    useSettingsStore.setState({ settings: { update_checks_enabled: false } as never, isLoading: false, updateChecksLocked: false });
    const page = await render(<UpdateButton />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(bridge.argsOf('shell_updater_check')).toHaveLength(0);
    expect(toast).not.toHaveBeenCalled();
    await act(async () => {
      bridge.fire('check-for-updates', null);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(bridge.argsOf('shell_updater_check')).toHaveLength(0);
    expect(toast).toHaveBeenCalledWith('To update Orvak, run git pull in its clone, then scripts/run');
    expect(page.container.querySelector('.update-button')).toBeNull();
    await page.unmount();
  });
});

describe('performance panel figures', () => {
  it.each([
    [3_725_000, '1h 2m'],
    [125_000, '2m 5s'],
    [59_400, '59s'],
    [59_600, '1m 0s'],
  ])('%d ms reads %s', (ms, text) => {
    expect(duration(ms)).toBe(text);
  });

  it('a missing value is a dash without unit', () => {
    expect(fixed(null, 1, '%')).toBe('–');
    expect(speed(null)).toBe('–');
    expect(speed(2.345)).toBe('2.3×');
  });

  const snapshot: PerfSnapshot = {
    version: '0.1.6', os: 'linux x86_64', cores: 8, cpu_percent: 3.25, memory_mb: 210.4, peak_memory_mb: 250.6,
    dictation_model: null, dictation_model_loaded: false, battery: null, recording: null, recent: [],
  };

  it('the report without battery, recording or recent calls', () => {
    expect(perfReport(snapshot)).toBe(
      ['Orvak 0.1.6 on linux x86_64, 8 cores', 'CPU now: 3.3% of one core', 'Memory now: 210 MB (peak 251 MB)', 'Dictation model: none (not loaded)'].join('\n'),
    );
  });

  it('the report with a battery, a recording and a recent call', () => {
    const text = perfReport({
      ...snapshot,
      battery: { percent: 81, on_battery: false, charging: true },
      recording: { title: 'Standup', elapsed_ms: 125_000, call_model: null, model_load_ms: null, realtime_factor: null, audio_seconds: 40, compute_seconds: 5.25, last_chunk_ms: 310, avg_cpu_percent: 12.5, peak_memory_mb: 300 },
      recent: [{ title: 'Review', duration_ms: 3_725_000, compute_seconds: 300, after_stop_seconds: 4.2, realtime_factor: 12.4, avg_cpu_percent: 20, peak_memory_mb: 400, finished_at_ms: 1 }],
    });
    expect(text.split('\n').slice(4)).toEqual([
      'Battery: 81%, charging',
      '',
      'Recording now: Standup (2m 5s)',
      '  Call model: loading',
      '  Live speed: – realtime (40 s of speech in 5.3 s)',
      '  Last chunk: 310 ms',
      '  CPU avg: 12.5%, memory peak: 300 MB',
      '',
      'Recent calls:',
      '  Review: 1h 2m call, 300.0 s compute (4.2 s after Stop), 12.4× realtime, CPU avg 20.0%, memory peak 400 MB',
    ]);
  });
});

describe('live log buffer', () => {
  it('keeps the newest 1000 of a burst of 1500, ids counting from 0', () => {
    const buffer = new LogBuffer();
    for (let i = 0; i < 1500; i++) buffer.add(3, `line ${i}`);
    expect(buffer.pendingCount).toBe(LOG_LIMIT);
    const shown = buffer.flushInto([])!;
    expect(shown).toHaveLength(1000);
    expect(shown[0]).toMatchObject({ id: 500, message: 'line 500' });
    expect(shown[999].message).toBe('line 1499');
    expect(buffer.flushInto(shown)).toBeNull();
  });

  it('copies as time, tag and message, and names unknown levels LOG', () => {
    const records: LogRecord[] = [1, 4, 9].map((level, id) => ({ id, level, time: '09:05:07', message: `m${id}` }));
    expect(logsAsText(records)).toBe('09:05:07 TRACE m0\n09:05:07 WARN m1\n09:05:07 LOG m2');
    expect(levelTag(5)).toBe('ERROR');
  });

  describe('in the viewer hook', () => {
    let bridge: FakeBridge;
    beforeEach(() => {
      vi.useFakeTimers();
      bridge = new FakeBridge().install();
    });
    afterEach(() => vi.useRealTimers());

    it('renders at most four times a second under a burst, and a pause holds records until resume', async () => {
      let renders = 0;
      let latest: ReturnType<typeof useLiveLogs> | null = null;
      function Probe() {
        latest = useLiveLogs();
        renders++;
        return null;
      }
      const page = await render(<Probe />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      const start = renders;
      // 1500 records spread over one second.
      for (let ms = 0; ms < 1000; ms += 10) {
        await act(async () => {
          for (let i = 0; i < 15; i++) bridge.fire('log://log', { level: 3, message: `r${ms}-${i}` });
          await vi.advanceTimersByTimeAsync(10);
        });
      }
      expect(renders - start).toBeLessThanOrEqual(4);
      expect(latest!.records).toHaveLength(1000);

      await act(async () => latest!.setPaused(true));
      await act(async () => {
        for (let i = 0; i < 50; i++) bridge.fire('log://log', { level: 2, message: `p${i}` });
        await vi.advanceTimersByTimeAsync(1000);
      });
      expect(latest!.records.at(-1)!.message).not.toBe('p49');
      await act(async () => latest!.setPaused(false));
      await act(async () => vi.advanceTimersByTimeAsync(250));
      expect(latest!.records.at(-1)!.message).toBe('p49');
      await page.unmount();
    });
  });
});

describe('Debug page rows', () => {
  it('the Sound Theme row sits after Check for Updates, stays usable with the sounds off and saves the chosen theme', async () => {
    const bridge = new FakeBridge().install();
    bridge.answers.set('check_custom_sounds', { resolve: { start: false, stop: false } });
    bridge.answers.set('change_sound_theme_setting', { resolve: null });
    bridge.answers.set('get_app_settings', { resolve: { audio_feedback: false, sound_theme: 'soft' } });
    bridge.answers.set('is_laptop', { resolve: false });
    useSettingsStore.setState({ settings: { audio_feedback: false, sound_theme: 'pop' } as never, isLoading: false, isUpdating: {} });
    const page = await render(<DebugPage />);
    const titles = [...page.container.querySelectorAll('.setting-row__title')].map((e) => e.textContent);
    expect(titles.slice(2, 5)).toEqual(['Check for Updates', 'Sound Theme', 'Word Correction Threshold']);
    const row = page.container.querySelector('[data-setting="sound_theme"]')!;
    expect(row.textContent).toContain('Choose a sound theme for recording start and stop feedback');
    const button = row.querySelector<HTMLButtonElement>('.dropdown__button')!;
    expect(button.disabled).toBe(false);
    expect(button.textContent).toContain('Pop');
    await click(button);
    await click([...row.querySelectorAll('button')].find((b) => b.textContent === 'Soft') ?? null);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(bridge.argsOf('change_sound_theme_setting')).toEqual([{ theme: 'soft' }]);
    await page.unmount();
  });

  it.each([
    ['word_correction_threshold', 'change_word_correction_threshold_setting', { threshold: 0.18 }, 'Reset to 0.18'],
    ['paste_delay_ms', 'change_paste_delay_ms_setting', { ms: 20 }, 'Reset to 20ms'],
    ['paste_delay_after_ms', 'change_paste_delay_after_ms_setting', { ms: 60 }, 'Reset to 60ms'],
    ['hold_threshold_ms', 'change_hold_threshold_ms_setting', { ms: 300 }, 'Reset to 300ms'],
    ['extra_recording_buffer_ms', 'change_extra_recording_buffer_setting', { ms: 0 }, 'Reset to 0ms'],
  ])('the %s slider\'s reset names its own default and writes it', async (field, command, sent, label) => {
    const bridge = new FakeBridge().install();
    bridge.answers.set('is_laptop', { resolve: false });
    bridge.answers.set('check_custom_sounds', { resolve: { start: false, stop: false } });
    bridge.answers.set(command, { resolve: null });
    const defaults = { word_correction_threshold: 0.18, paste_delay_ms: 20, paste_delay_after_ms: 60, hold_threshold_ms: 300, extra_recording_buffer_ms: 0 };
    useSettingsStore.setState({
      settings: { word_correction_threshold: 0.5, paste_delay_ms: 500, paste_delay_after_ms: 500, hold_threshold_ms: 500, extra_recording_buffer_ms: 500 } as never,
      defaultSettings: defaults as never,
      isLoading: false,
      isUpdating: {},
    });
    const page = await render(<DebugPage />);
    const reset = page.container.querySelector<HTMLButtonElement>(`[data-setting="${field}"] .reset-button`)!;
    expect(reset.getAttribute('aria-label')).toBe(label);
    expect(reset.title).toBe(label);
    await click(reset);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(bridge.argsOf(command)).toEqual([sent]);
    await page.unmount();
  });

  it('before the settings arrive each paste delay shows its own default', async () => {
    const bridge = new FakeBridge().install();
    bridge.answers.set('is_laptop', { resolve: false });
    bridge.answers.set('check_custom_sounds', { resolve: { start: false, stop: false } });
    useSettingsStore.setState({ settings: null, defaultSettings: null, isLoading: false, isUpdating: {} });
    const page = await render(<DebugPage />);
    const shown = (field: string) => page.container.querySelector(`[data-setting="${field}"] .slider__value`)?.textContent;
    const label = (field: string) => page.container.querySelector(`[data-setting="${field}"] .reset-button`)?.getAttribute('aria-label');
    expect([shown('paste_delay_ms'), label('paste_delay_ms')]).toEqual(['20ms', 'Reset to 20ms']);
    expect([shown('paste_delay_after_ms'), label('paste_delay_after_ms')]).toEqual(['60ms', 'Reset to 60ms']);
    await page.unmount();
  });
});
