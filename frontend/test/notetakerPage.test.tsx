import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotetakerSettings } from '../src/lib/commands';
import { NotetakerPage } from '../src/notetaker/page/NotetakerPage';
import { useNotetakerViewStore } from '../src/stores/notetakerView';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';
import { flush } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));
const { showError } = await import('../src/lib/toast');

const settings = (over: Partial<NotetakerSettings> = {}) =>
  ({ calendar_urls: [], auto_start: false, consent_acknowledged: false, ...over }) as unknown as NotetakerSettings;

let bridge: FakeBridge;
let mounted: RenderedElement | undefined;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('notetaker_status', { resolve: { state: 'idle', meeting_id: null, title: null, elapsed_ms: 0, processing: [], paused: false } });
  bridge.answers.set('notetaker_get_settings', { resolve: settings() });
  bridge.answers.set('notetaker_save_settings', { resolve: null });
  bridge.answers.set('notetaker_list_notes', { resolve: { rows: [], total: 0 } });
  bridge.answers.set('notetaker_summary_available', { resolve: false });
  bridge.answers.set('notetaker_calendar_errors', { resolve: [] });
  vi.mocked(showError).mockClear();
  useNotetakerViewStore.getState().closeConsent();
  localStorage.clear();
});
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
});

const q = (selector: string) => document.body.querySelector<HTMLElement>(selector);
async function tickAndConfirm() {
  await click(q('[data-consent-box]'));
  await click(q('[data-consent-start]'));
  await flush();
}

describe('the notetaker page', () => {
  it('a start without consent opens the dialog; confirming stores the consent and sends the start again', async () => {
    let starts = 0;
    bridge.answers.set('notetaker_start', { run: () => (++starts === 1 ? Promise.reject('consent_required') : 'm1') });
    mounted = await render(<NotetakerPage />);
    await flush();
    expect((q('[data-start-notetaker]') as HTMLButtonElement).disabled).toBe(false);
    await click(q('[data-start-notetaker]'));
    await flush();
    expect(useNotetakerViewStore.getState()).toMatchObject({ consentOpen: true, pendingStart: { kind: 'start', title: null } });
    expect((q('[data-consent-start]') as HTMLButtonElement).disabled).toBe(true);
    await tickAndConfirm();
    expect(bridge.argsOf('notetaker_save_settings')).toEqual([{ settings: settings({ consent_acknowledged: true }) }]);
    expect(bridge.argsOf('notetaker_start')).toEqual([{ title: null }, { title: null }]);
    expect(useNotetakerViewStore.getState().consentOpen).toBe(false);
    expect(showError).not.toHaveBeenCalled();
  });

  it('a dialog opened by the event alone stores the consent and starts nothing; a failed save keeps it open', async () => {
    mounted = await render(<NotetakerPage />);
    await flush();
    await act(async () => useNotetakerViewStore.getState().openConsent(null));
    bridge.answers.set('notetaker_save_settings', { reject: 'Disk full' });
    await tickAndConfirm();
    expect(useNotetakerViewStore.getState().consentOpen).toBe(true);
    expect(showError).toHaveBeenCalledWith('Disk full');
    bridge.answers.set('notetaker_save_settings', { resolve: null });
    await click(q('[data-consent-start]'));
    await flush();
    expect(useNotetakerViewStore.getState().consentOpen).toBe(false);
    expect(bridge.argsOf('notetaker_start')).toEqual([]);
    expect(bridge.argsOf('notetaker_join_and_start')).toEqual([]);
  });

  it('while recording the header has no start button and the strip shows title and time; other errors are toasts', async () => {
    bridge.answers.set('notetaker_status', { resolve: { state: 'recording', meeting_id: 'm', title: null, elapsed_ms: 65_000, processing: [{ meeting_id: 'p', title: 'Old', progress: 0.456 }], paused: false } });
    mounted = await render(<NotetakerPage />);
    await flush();
    expect(q('[data-start-notetaker]')).toBeNull();
    expect(q('[data-recording-strip]')?.textContent).toContain('Untitled call');
    expect(q('[data-elapsed]')?.textContent).toBe('01:05');
    expect(document.body.textContent).toContain('Transcribing Old');
    expect(document.body.textContent).toContain('46%');
    bridge.answers.set('notetaker_stop', { reject: 'Nothing is being recorded' });
    await click(q('[data-strip-stop]'));
    await flush();
    expect(showError).toHaveBeenCalledWith('Nothing is being recorded');
  });

  it('an empty list explains itself and offers Start Notetaker and "Import notes", which opens the settings window at Import', async () => {
    useNotetakerViewStore.getState().closeSettings();
    bridge.answers.set('notetaker_start', { resolve: 'm1' });
    mounted = await render(<NotetakerPage />);
    await flush();
    expect(q('.nt-empty__title')?.textContent).toBe('No notes yet');
    expect(q('.nt-empty__body')?.textContent).toBe(
      'Start Notetaker on your next call. It records your mic and the call sound, then writes the transcript here, on this computer. Coming from Granola or Otter? Bring your old notes along.',
    );
    expect(q('[data-empty-import]')?.textContent).toBe('Import notes');
    await click(q('[data-empty-import]'));
    expect(useNotetakerViewStore.getState().settingsSection).toBe('import');
    useNotetakerViewStore.getState().closeSettings();
    expect(q('[data-empty-start]')?.textContent).toBe('Start Notetaker');
    await click(q('[data-empty-start]'));
    await flush();
    expect(bridge.argsOf('notetaker_start')).toEqual([{ title: null }]);
  });

  it('while recording the empty list offers only "Import notes"', async () => {
    bridge.answers.set('notetaker_status', { resolve: { state: 'recording', meeting_id: 'm1', title: 'Call', elapsed_ms: 5000, processing: [], paused: false } });
    mounted = await render(<NotetakerPage />);
    await flush();
    expect(q('[data-empty-start]')).toBeNull();
    expect(q('[data-empty-import]')).not.toBeNull();
  });

  it('the auto-start banner shows with a calendar and auto-start off, and "Not now" keeps it away after a remount', async () => {
    bridge.answers.set('notetaker_get_settings', { resolve: settings({ calendar_urls: ['https://c.example/a.ics'] }) });
    mounted = await render(<NotetakerPage />);
    await flush();
    expect(q('[data-auto-start-banner]')).not.toBeNull();
    await click([...q('[data-auto-start-banner]')!.querySelectorAll('button')].find((b) => b.textContent === 'Not now')!);
    expect(q('[data-auto-start-banner]')).toBeNull();
    await mounted.unmount();
    mounted = await render(<NotetakerPage />);
    await flush();
    expect(q('[data-auto-start-banner]')).toBeNull();
  });

  it('the Upcoming tab names each link that gave nothing, masked, with its reason above the empty list', async () => {
    const links = ['https://c.example/cal/ok-secret-a/basic.ics', 'https://c.example/cal/no-secret-b/basic.ics'];
    bridge.answers.set('notetaker_get_settings', { resolve: settings({ calendar_urls: links, auto_start: true }) });
    bridge.answers.set('notetaker_upcoming', { resolve: [] });
    bridge.answers.set('notetaker_calendar_errors', {
      resolve: [{ url: links[1], error: "Couldn't connect to server", kind: 'connection_refused', status: null }],
    });
    mounted = await render(<NotetakerPage />);
    await flush();
    await click([...document.body.querySelectorAll('[role=tab]')].find((tab) => tab.textContent?.startsWith('Upcoming')) ?? null);
    await flush();
    const notice = q('[data-calendar-errors]');
    // Both links end alike: the failing one is told apart by its place in the list.
    expect(notice?.textContent).toBe("c.example/••••••ic.ics (link 2)Couldn't fetch this calendar: No connection to the calendar's server.");
    expect(q('[data-calendar-error]')?.getAttribute('data-calendar-error')).toBe('1');
    expect(document.body.textContent).toContain('No upcoming meetings.');
    expect(document.body.textContent).not.toContain('no-secret-b');
  });

  it('the "Coming up" card and the upcoming list read one clock, which moves on at the meeting\'s start', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'], shouldAdvanceTime: true });
    try {
      const start = Date.now() + 40_000;
      const meeting = { id: 'm', title: 'Standup', start_ms: start, end_ms: start + 30 * 60_000, all_day: false, join_url: null, attendees: [], declined: false };
      bridge.answers.set('notetaker_get_settings', { resolve: settings({ calendar_urls: ['https://c.example/a.ics'], auto_start: true }) });
      bridge.answers.set('notetaker_upcoming', { resolve: [meeting] });
      mounted = await render(<NotetakerPage />);
      await flush();
      await click([...document.body.querySelectorAll('[role=tab]')].find((tab) => tab.textContent?.startsWith('Upcoming')) ?? null);
      await flush();
      const labels = () => [q('[data-coming-up] [data-event="m"] .nt-coming-up__meta')?.textContent ?? '', q('[data-upcoming-list] [data-event="m"] .nt-upcoming__meta')?.textContent ?? ''];
      expect(labels().map((l) => l.includes('in 1 min'))).toEqual([true, true]);
      await act(async () => vi.advanceTimersByTime(start - Date.now()));
      await flush();
      expect(labels().map((l) => l.includes('30 min left'))).toEqual([true, true]);
    } finally {
      vi.useRealTimers();
    }
  });
});
