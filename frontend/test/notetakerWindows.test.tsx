import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../src/i18n/runtime';
import type { PopupPayload, NotetakerStatus, PanelState } from '../src/lib/commands';
import { NotetakerPopup } from '../src/notetaker/popup/NotetakerPopup';
import { reminderActive, reminderLabel } from '../src/notetaker/popup/popupLogic';
import { barShape, createExpander, createPressTracker, meterLevel, COLLAPSE_DELAY_MS } from '../src/notetaker/widget/barLogic';
import { ZunthBar } from '../src/notetaker/widget/ZunthBar';
import { applyLiveSegments, applyPanel, applyStatus, copyAllText, EMPTY_VIEW, processingSteps } from '../src/notetaker/panel/panelLogic';
import { FakeBridge } from './fakeBridge';
import { click, render, type RenderedElement } from './renderElement';
import { flush } from './renderHook';

const t = i18n.t.bind(i18n) as (key: string, values?: Record<string, unknown>) => string;

let bridge: FakeBridge;
let mounted: RenderedElement | undefined;
beforeEach(() => {
  bridge = new FakeBridge().install();
});
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.useRealTimers();
});

describe('the popup', () => {
  it.each([
    [44_000, 'In 44 s'],
    [46_000, 'In 1 min'],
    [95_000, 'In 2 min'],
    [-30_000, 'Starting now'],
    [-61_000, 'Started 1 min ago'],
  ])('a reminder %i ms before its start reads %s', (d, text) => {
    expect(reminderLabel(1_000_000 + d, 1_000_000, t)).toBe(text);
  });

  it('the swirl turns fast from two minutes before the start', () => {
    expect(reminderActive(180_000, 0)).toBe(false);
    expect(reminderActive(119_999, 0)).toBe(true);
    expect(reminderActive(0, 60_000)).toBe(true);
  });

  const payload = (p: Partial<PopupPayload>): PopupPayload => ({ kind: 'started', event: null, app: null, title: 'Standup', dismiss_at_ms: null, ...p });

  it('a timed popup is dismissed at its instant, a past one at once, and a newer payload replaces the timer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    bridge.answers.set('notetaker_popup_data', { resolve: null });
    bridge.answers.set('notetaker_dismiss_popup', { resolve: null });
    mounted = await render(<NotetakerPopup />);
    await act(async () => bridge.fire('notetaker-popup', payload({ dismiss_at_ms: Date.now() + 5000 })));
    await act(async () => vi.advanceTimersByTime(3000));
    await act(async () => bridge.fire('notetaker-popup', payload({ dismiss_at_ms: Date.now() + 5000 })));
    await act(async () => vi.advanceTimersByTime(3000));
    expect(bridge.argsOf('notetaker_dismiss_popup')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(2000));
    expect(bridge.argsOf('notetaker_dismiss_popup')).toHaveLength(1);
    await act(async () => bridge.fire('notetaker-popup', payload({ dismiss_at_ms: Date.now() - 1000 })));
    await act(async () => vi.advanceTimersByTime(0));
    expect(bridge.argsOf('notetaker_dismiss_popup')).toHaveLength(2);
  });

  it('a click on the popup moves no window; a press that moves with the button held does', async () => {
    bridge.answers.set('notetaker_popup_data', { resolve: payload({}) });
    bridge.answers.set('shell_window_start_dragging', { resolve: null });
    mounted = await render(<NotetakerPopup />);
    await flush();
    const popup = mounted.container.querySelector('.nt-popup') as HTMLElement;
    expect(popup).toBeTruthy();
    const pointer = (type: string, x: number, buttons: number) =>
      popup.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons, pointerId: 1, screenX: x, screenY: 10 }));
    await act(async () => {
      pointer('pointerdown', 10, 1);
      pointer('pointerup', 10, 0);
    });
    expect(bridge.argsOf('shell_window_start_dragging')).toHaveLength(0);
    await act(async () => {
      pointer('pointerdown', 10, 1);
      pointer('pointermove', 30, 1);
    });
    expect(bridge.argsOf('shell_window_start_dragging')).toHaveLength(1);
  });

  it('the load-time payload counts only when no event came first', async () => {
    bridge.hold('notetaker_popup_data');
    mounted = await render(<NotetakerPopup />);
    await act(async () => bridge.fire('notetaker-popup', payload({ kind: 'detected', app: null })));
    bridge.release('notetaker_popup_data', { resolve: payload({ title: 'Old' }) });
    await flush();
    expect(mounted.container.querySelector('[data-popup-title]')?.textContent).toBe('call');
  });

  it('"Join + Start" without consent opens the main window, then dismisses; Stop dismisses even when it fails', async () => {
    const event = { id: 'e1', title: 'Planning', start_ms: Date.now() + 600_000, end_ms: Date.now() + 900_000, all_day: false, join_url: 'https://meet.example/x', attendees: [], declined: false };
    bridge.answers.set('notetaker_popup_data', { resolve: payload({ kind: 'reminder', event }) });
    bridge.answers.set('notetaker_join_and_start', { reject: 'consent_required' });
    bridge.answers.set('notetaker_open_main', { resolve: null });
    bridge.answers.set('notetaker_dismiss_popup', { resolve: null });
    bridge.answers.set('notetaker_stop', { reject: 'Nothing is being recorded' });
    mounted = await render(<NotetakerPopup />);
    await flush();
    expect(mounted.container.querySelector('[data-popup-caption]')?.textContent).toBe('In 10 min');
    const buttons = [...mounted.container.querySelectorAll('button')];
    await click(buttons.find((b) => b.textContent === 'Join + Start')!);
    await flush();
    expect(bridge.argsOf('notetaker_join_and_start')).toEqual([{ eventId: 'e1', join: true }]);
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== 'notetaker_popup_data' && !c.startsWith('shell_') && !c.startsWith('get_'))).toEqual([
      'notetaker_join_and_start',
      'notetaker_open_main',
      'notetaker_dismiss_popup',
    ]);
    await act(async () => bridge.fire('notetaker-popup', payload({})));
    await click([...mounted.container.querySelectorAll('button')].find((b) => b.textContent === 'Stop')!);
    await flush();
    expect(bridge.argsOf('notetaker_dismiss_popup')).toHaveLength(2);
  });
});

describe('the Zunth Bar', () => {
  it.each([
    [26, 140, true, true],
    [26, 76, true, false],
    [160, 26, false, true],
    [84, 26, false, false],
  ])('a %i × %i window is vertical %s, expanded %s', (w, h, vertical, expanded) => {
    expect(barShape(w, h)).toEqual({ vertical, expanded });
  });

  it.each([
    ['no movement', [], 1, 0],
    ['a 3 px move', [[3, 0]], 1, 0],
    ['a 5 px move', [[3, 4]], 0, 1],
  ] as const)('a press with %s toggles %i times and drags %i times', (_, moves, toggles, drags) => {
    const toggle = vi.fn();
    const startDrag = vi.fn();
    const press = createPressTracker({ toggle, startDrag });
    press.down(100, 100, true, false);
    for (const [dx, dy] of moves) press.move(100 + dx, 100 + dy, true);
    press.up();
    expect(toggle).toHaveBeenCalledTimes(toggles);
    expect(startDrag).toHaveBeenCalledTimes(drags);
  });

  it('a press on a button or with another button neither drags nor toggles', () => {
    const toggle = vi.fn();
    const startDrag = vi.fn();
    const press = createPressTracker({ toggle, startDrag });
    press.down(0, 0, true, true);
    press.move(20, 0, true);
    press.up();
    press.down(0, 0, false, false);
    press.up();
    expect(toggle).not.toHaveBeenCalled();
    expect(startDrag).not.toHaveBeenCalled();
  });

  it('leaving and coming back within 250 ms sends no collapse; a longer leave sends one, then one expand', () => {
    vi.useFakeTimers();
    const expand = vi.fn();
    const bar = createExpander(expand);
    bar.hover(true);
    bar.hover(false);
    vi.advanceTimersByTime(COLLAPSE_DELAY_MS - 10);
    bar.hover(true);
    vi.advanceTimersByTime(1000);
    expect(expand.mock.calls).toEqual([[true]]);
    bar.hover(false);
    vi.advanceTimersByTime(COLLAPSE_DELAY_MS);
    bar.hover(true);
    expect(expand.mock.calls).toEqual([[true], [false], [true]]);
  });

  it.each([
    [Number.NaN, 0],
    [1.7, 1],
    [-1, 0],
    ['0.5', 0],
    [0.4, 0.4],
  ])('a mic level of %s shows %s', (payload, level) => {
    expect(meterLevel(payload)).toBe(level);
  });

  const status = (s: Partial<NotetakerStatus>): NotetakerStatus => ({
    state: 'recording', meeting_id: 'm1', title: null, elapsed_ms: 3_723_000, mic_level: 0, system_level: 0, processing: [], auto_stop_at_ms: null, paused: false, ...s,
  });
  const size = (w: number, h: number) => {
    Object.defineProperty(window, 'innerWidth', { value: w, configurable: true });
    Object.defineProperty(window, 'innerHeight', { value: h, configurable: true });
  };

  it('the vertical form stacks 1:02:03; a countdown shows 14s collapsed and the sentence with keep and stop when wide', async () => {
    bridge.answers.set('notetaker_status', { resolve: status({}) });
    size(26, 140);
    mounted = await render(<ZunthBar />);
    await flush();
    expect([...mounted.container.querySelectorAll('[data-bar-clock] > span')].map((s) => s.textContent)).toEqual(['1', '02', '03']);
    await mounted.unmount();
    size(84, 26);
    // The clock stands still, so the counts read the same however long the renders take.
    vi.useFakeTimers({ toFake: ['Date'] });
    const at = Date.now() + 13_500;
    bridge.answers.set('notetaker_status', { resolve: status({ auto_stop_at_ms: at }) });
    mounted = await render(<ZunthBar />);
    await flush();
    expect(mounted.container.querySelector('[data-bar-count]')?.textContent).toBe('14s');
    expect(mounted.container.querySelector('.orvak-ember-dot')).not.toBeNull();
    await mounted.unmount();
    // The collapsed count writes its unit as the interface language does.
    await i18n.changeLanguage('ja');
    try {
      mounted = await render(<ZunthBar />);
      await flush();
      expect(mounted.container.querySelector('[data-bar-count]')?.textContent).toBe('14秒');
      await mounted.unmount();
    } finally {
      await i18n.changeLanguage('en');
    }
    size(160, 26);
    mounted = await render(<ZunthBar />);
    await flush();
    expect(mounted.container.querySelector('[data-bar-count]')?.textContent).toBe('Stopping in 14s');
    expect(mounted.container.querySelector('.orvak-ember-dot')).toBeNull();
    expect([...mounted.container.querySelectorAll('button')].map((b) => b.getAttribute('aria-label'))).toEqual(['Keep recording', 'Stop']);
  });
});

describe('the live panel', () => {
  const panel = (p: Partial<PanelState>): PanelState => ({ meeting_id: 'm1', title: 'Call', phase: 'recording', progress: 0, summary: 'off', error: null, ...p });
  const seg = (start_ms: number, speaker = 'me') => ({ speaker, start_ms, end_ms: start_ms + 1000, text: `at ${start_ms}` });

  it('shows lines in start order, drops lines of another meeting and empties on a new meeting', () => {
    let view = applyPanel(EMPTY_VIEW, panel({}));
    view = applyLiveSegments(view, 'm1', [seg(5000), seg(1000, 'them')]);
    view = applyLiveSegments(view, 'm2', [seg(0)]);
    view = applyLiveSegments(view, 'm1', [seg(3000)]);
    expect(view.segments.map((s) => s.start_ms)).toEqual([1000, 3000, 5000]);
    expect(applyPanel(view, panel({ phase: 'saving' })).segments).toHaveLength(3);
    expect(applyPanel(view, panel({ meeting_id: 'm2' })).segments).toEqual([]);
  });

  it('a status of another meeting or an idle recorder clears the marks and keeps the time', () => {
    const base = { state: 'recording', meeting_id: 'm1', title: null, elapsed_ms: 9000, mic_level: 0.2, system_level: 0.6, processing: [], auto_stop_at_ms: 5, paused: true } as NotetakerStatus;
    const view = applyStatus(applyPanel(EMPTY_VIEW, panel({})), base);
    expect(view).toMatchObject({ elapsed: 9000, level: 0.6, autoStopAt: 5, paused: true });
    for (const other of [{ ...base, meeting_id: 'm2' }, { ...base, state: 'idle' as const }])
      expect(applyStatus(view, other)).toMatchObject({ elapsed: 9000, level: 0, autoStopAt: null, paused: false });
  });

  const labels = (rows: ReturnType<typeof processingSteps>) => rows.map((r) => `${r.label}:${r.state}${r.detail ? `:${r.detail}` : ''}`);

  it.each([
    ['transcribing', 0.456, 'needs_key', ['Saving audio:done', 'Finishing transcript:active:46%', 'Summary needs your key:muted', 'Done:todo']],
    ['transcribing', 0, 'off', ['Saving audio:done', 'Finishing transcript:active', 'Done:todo']],
    ['summarizing', 1, 'runs', ['Saving audio:done', 'Finishing transcript:done', 'Writing summary:active', 'Done:todo']],
    ['saving', null, 'runs', ['Saving audio:active', 'Finishing transcript:todo', 'Writing summary:todo', 'Done:todo']],
    ['done', 1, 'runs', ['Saving audio:done', 'Finishing transcript:done', 'Writing summary:done', 'Done:done']],
  ] as const)('phase %s at %s with summary %s', (phase, progress, summary, expected) => {
    expect(labels(processingSteps(phase, progress, summary, null, t))).toEqual(expected);
  });

  it('a failed phase shows one row with the error, or the fixed text', () => {
    expect(labels(processingSteps('failed', 0, 'runs', 'Disk full', t))).toEqual(['Disk full:failed']);
    expect(labels(processingSteps('failed', 0, 'runs', null, t))).toEqual(['Something went wrong:failed']);
  });

  it('Copy all gives one paragraph per block', () => {
    const blocks = [
      { speaker: 'me', start_ms: 5000, text: 'Hello' },
      { speaker: 'them', start_ms: 65_000, text: 'Hi' },
      { speaker: 'Ana', start_ms: 3_600_000, text: 'Later' },
    ];
    expect(copyAllText(blocks, t)).toBe('You [00:05]\nHello\n\nThem [01:05]\nHi\n\nAna [1:00:00]\nLater');
  });
});
