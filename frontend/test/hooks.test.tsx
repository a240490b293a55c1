import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NotetakerSettings, NotetakerStatus } from '../src/lib/commands';
import {
  useDebouncedValue,
  useEvent,
  useNotetakerSettings,
  useNotetakerStatus,
  useUpcomingEvents,
} from '../src/lib/hooks';
import { showError } from '../src/lib/toast';
import { FakeBridge } from './fakeBridge';
import { during, flush, renderHook } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn() }));

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  vi.mocked(showError).mockClear();
});
afterEach(() => vi.useRealTimers());

const status = (elapsed_ms: number) => ({ state: 'recording', elapsed_ms }) as unknown as NotetakerStatus;
const settings = (popup_lead_seconds: number) =>
  ({ popup_enabled: true, popup_lead_seconds, auto_stop: false }) as unknown as NotetakerSettings;
const sent = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);

describe('useEvent', () => {
  it('hands payloads to the latest handler on one subscription, and ends it on unmount', async () => {
    const seen: string[] = [];
    let tag = 'first';
    const hook = await renderHook(() => useEvent<number>('tick', (n) => seen.push(`${tag}:${n}`)));
    bridge.fire('tick', 1);
    tag = 'second';
    await hook.rerender();
    bridge.fire('tick', 2);
    expect(seen).toEqual(['first:1', 'second:2']);
    expect(bridge.listeners.get('tick')).toHaveLength(1);
    await hook.unmount();
    bridge.fire('tick', 3);
    expect(seen).toHaveLength(2);
    expect(bridge.listeners.get('tick')).toHaveLength(0);
  });
});

describe('useDebouncedValue', () => {
  it('takes a value once it stayed unchanged for the delay', async () => {
    vi.useFakeTimers();
    let value = 'a';
    const hook = await renderHook(() => useDebouncedValue(value, 300));
    value = 'b';
    await hook.rerender();
    await during(() => vi.advanceTimersByTimeAsync(200));
    value = 'c';
    await hook.rerender();
    await during(() => vi.advanceTimersByTimeAsync(200));
    expect(hook.current).toBe('a');
    await during(() => vi.advanceTimersByTimeAsync(100));
    expect(hook.current).toBe('c');
  });
});

describe('useNotetakerStatus', () => {
  it('an event that comes before the fetch answers wins over the fetched value', async () => {
    bridge.hold('notetaker_status');
    const hook = await renderHook(() => useNotetakerStatus());
    expect(hook.current).toBeNull();
    bridge.fire('notetaker-status', status(2000));
    await flush();
    bridge.release('notetaker_status', { resolve: status(1000) });
    await flush();
    expect(hook.current?.elapsed_ms).toBe(2000);
  });

  it('takes the fetched value without an event, and ignores a failed fetch', async () => {
    bridge.answers.set('notetaker_status', { resolve: status(1000) });
    const fetched = await renderHook(() => useNotetakerStatus());
    await flush();
    expect(fetched.current?.elapsed_ms).toBe(1000);
    bridge.answers.set('notetaker_status', { reject: 'recorder gone' });
    const failed = await renderHook(() => useNotetakerStatus());
    await flush();
    expect(failed.current).toBeNull();
  });
});

describe('useNotetakerSettings', () => {
  it('save before the settings have loaded answers false and sends nothing', async () => {
    bridge.hold('notetaker_get_settings');
    const hook = await renderHook(() => useNotetakerSettings());
    expect(await hook.current.save({ auto_stop: true })).toBe(false);
    expect(sent('notetaker_save_settings')).toEqual([]);
  });

  it('a save shows the merged record at once, sends it whole and keeps other users in step', async () => {
    bridge.answers.set('notetaker_get_settings', { resolve: settings(60) });
    bridge.hold('notetaker_save_settings');
    const a = await renderHook(() => useNotetakerSettings());
    const b = await renderHook(() => useNotetakerSettings());
    await flush();
    let answer: Promise<boolean> | undefined;
    await during(() => {
      answer = a.current.save({ popup_lead_seconds: 120 });
    });
    expect(a.current.settings?.popup_lead_seconds).toBe(120);
    expect(b.current.settings?.popup_lead_seconds).toBe(60);
    expect(sent('notetaker_save_settings').map((c) => c.args)).toEqual([{ settings: { ...settings(60), popup_lead_seconds: 120 } }]);
    bridge.release('notetaker_save_settings', { resolve: null });
    await during(() => answer);
    expect(await answer).toBe(true);
    await flush();
    expect(b.current.settings?.popup_lead_seconds).toBe(120);
  });

  it.each([
    ['an error answer', { reject: 'Disk full' }, 'Disk full'],
    ['a rejection', { reject: new Error('bridge gone') }, 'bridge gone'],
  ] as const)('%s puts the previous record back and shows the message', async (_what, failure, message) => {
    bridge.answers.set('notetaker_get_settings', { resolve: settings(60) });
    const hook = await renderHook(() => useNotetakerSettings());
    await flush();
    if (failure.reject instanceof Error) {
      const invoke = bridge.invoke.bind(bridge);
      bridge.invoke = (cmd, args) => (cmd === 'notetaker_save_settings' ? Promise.reject(failure.reject) : invoke(cmd, args));
    } else bridge.answers.set('notetaker_save_settings', failure);
    let answer: Promise<boolean> | undefined;
    await during(() => (answer = hook.current.save({ popup_lead_seconds: 300 })));
    expect(await answer).toBe(false);
    await flush();
    expect(hook.current.settings?.popup_lead_seconds).toBe(60);
    expect(showError).toHaveBeenCalledWith(message);
  });

  it('fetches again on "notetaker-settings-changed"', async () => {
    bridge.answers.set('notetaker_get_settings', { resolve: settings(60) });
    const hook = await renderHook(() => useNotetakerSettings());
    await flush();
    bridge.answers.set('notetaker_get_settings', { resolve: settings(30) });
    bridge.fire('notetaker-settings-changed', null);
    await flush();
    expect(hook.current.settings?.popup_lead_seconds).toBe(30);
  });
});

describe('useUpcomingEvents', () => {
  const meeting = (id: string) => ({ id, title: id, start_ms: 0, end_ms: 1 });

  it('is filled once, replaced by events and by a refresh; a failed refresh shows its message', async () => {
    bridge.hold('notetaker_upcoming');
    const hook = await renderHook(() => useUpcomingEvents());
    expect(hook.current.events).toEqual([]);
    await during(() => bridge.release('notetaker_upcoming', { resolve: [meeting('a')] }));
    expect(hook.current.events.map((e) => e.id)).toEqual(['a']);
    bridge.fire('notetaker-calendar', [meeting('b'), meeting('c')]);
    await flush();
    expect(hook.current.events.map((e) => e.id)).toEqual(['b', 'c']);

    bridge.hold('notetaker_refresh_calendar');
    let refreshed: Promise<void> | undefined;
    await during(() => {
      refreshed = hook.current.refresh();
    });
    expect(hook.current.refreshing).toBe(true);
    bridge.release('notetaker_refresh_calendar', { resolve: [meeting('d')] });
    await during(() => refreshed);
    expect([hook.current.refreshing, hook.current.events.map((e) => e.id)]).toEqual([false, ['d']]);

    bridge.answers.set('notetaker_refresh_calendar', { reject: 'Calendar unreachable' });
    await during(() => hook.current.refresh());
    expect([hook.current.refreshing, hook.current.events.map((e) => e.id)]).toEqual([false, ['d']]);
    expect(showError).toHaveBeenCalledWith('Calendar unreachable');
  });
});
