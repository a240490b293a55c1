import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutoStopBanner, useSecondsLeft } from '../src/shared/autoStop';
import { FakeBridge } from './fakeBridge';
import { during, flush, renderHook } from './renderHook';
import '../src/i18n/runtime';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => vi.useRealTimers());

describe('useSecondsLeft', () => {
  it.each([
    [14_200, 15],
    [100, 1],
    [-3_000, 0],
  ])('an instant %d ms ahead shows %d', async (ahead, shown) => {
    const hook = await renderHook(() => useSecondsLeft(Date.now() + ahead));
    expect(hook.current).toBe(shown);
  });

  it('counts down on the 250 ms clock, stays at 0, restarts from a moved instant, and ends without one', async () => {
    let instant: number | null = Date.now() + 2_000;
    const hook = await renderHook(() => useSecondsLeft(instant));
    expect(hook.current).toBe(2);
    await during(() => vi.advanceTimersByTimeAsync(1_250));
    expect(hook.current).toBe(1);
    await during(() => vi.advanceTimersByTimeAsync(5_000));
    expect(hook.current).toBe(0);
    instant = Date.now() + 15_000;
    await hook.rerender();
    expect(hook.current).toBe(15);
    instant = null;
    await hook.rerender();
    expect(hook.current).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('AutoStopBanner', () => {
  it('shows the count in a polite status region; each press sends one keep request, a failure is ignored', async () => {
    vi.useRealTimers();
    bridge.answers.set('notetaker_keep_recording', { reject: 'Not recording' });
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(<AutoStopBanner secondsLeft={12} />));
    const region = host.querySelector('[role="status"]')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.textContent).toBe('Call ended?Stopping in 12sKeep recording');
    await act(async () => host.querySelector('button')!.click());
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['notetaker_keep_recording']);
    expect(host.querySelector('[role="status"]')).not.toBeNull();
    await act(async () => root.unmount());
  });
});
