// The History Limit field stores a limit only once the user has finished typing it: each stored
// limit deletes the unsaved dictations past it at once, so a limit that deletes some is stored
// only after the user agreed in a dialog that says how many go, and Escape gives the typed
// value up.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { FINISHED_PAUSE_MS } from '../src/components/settings/useFinishedValue';
import { HistoryLimitInput, RecordingRetentionPeriodSelector } from '../src/pages/advanced/AdvancedPage';
import { dictationsPastRule } from '../src/pages/history/retention';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { historyEntry } from './historyEntry';
import { press } from './interaction';
import { click, render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), toast: vi.fn(), Toaster: () => null }));
const { showError } = await import('../src/lib/toast');

// Three unsaved dictations and a saved one: a limit of 3 or more deletes nothing.
const STORED_HISTORY = [historyEntry(4), historyEntry(3), historyEntry(2, 'kept', { saved: true }), historyEntry(1)];

let bridge: FakeBridge;
let page: RenderedElement;

const field = () => page.container.querySelector('[data-field=history-limit]') as HTMLInputElement;
const stored = () => bridge.argsOf('update_history_limit');
const dialog = () => document.querySelector('[role=dialog]');

async function clickWithCount(element: Element, detail: number) {
  await act(async () => {
    element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail }));
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, detail }));
  });
}

/** Types `text` key by key, as the field sees it: "20" arrives as "2", then "20". */
async function typeKeys(text: string) {
  for (let i = 1; i <= text.length; ++i)
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), text.slice(0, i));
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
}

/** Lets the store's promises and React's updates run (the page's timers are the test's). */
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; ++i) await Promise.resolve();
  });

async function pause(ms = FINISHED_PAUSE_MS) {
  await act(async () => vi.advanceTimersByTime(ms));
  await flush();
}

async function leave() {
  await act(async () => field().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
  await flush();
}

beforeEach(async () => {
  bridge = new FakeBridge().install();
  bridge.answers.set('get_app_settings', { resolve: { history_limit: 5 } });
  bridge.answers.set('update_history_limit', { resolve: null });
  bridge.answers.set('get_history_entries', { resolve: { entries: STORED_HISTORY, has_more: false } });
  vi.mocked(showError).mockClear();
  await useSettingsStore.getState().refreshSettings();
  page = await render(<HistoryLimitInput />);
  // The page's clock, not the machine's: a pause lasts as long as the test says.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(async () => {
  await page.unmount();
  vi.useRealTimers();
});

describe('History Limit field', () => {
  it('typing "20" over "5" stores 20 alone, after the pause', async () => {
    await typeKeys('20');
    expect(stored()).toEqual([]);
    await pause(FINISHED_PAUSE_MS - 1);
    expect(stored()).toEqual([]);
    await pause(1);
    expect(stored()).toEqual([{ limit: 20 }]);
    expect(field().value).toBe('20');
    await leave();
    expect(stored()).toEqual([{ limit: 20 }]);
  });

  it('a slow typist resting on the "2" of "20" stores nothing lower than the stored 5', async () => {
    await typeKeys('2');
    await pause(10 * FINISHED_PAUSE_MS);
    expect(stored()).toEqual([]);
    await typeKeys('20');
    await press(field(), 'Enter');
    await flush();
    expect(stored()).toEqual([{ limit: 20 }]);
  });

  it.each([
    ['Enter', () => press(field(), 'Enter').then(flush)],
    ['leaving the field', leave],
  ])('a lower limit is stored by %s, never by the pause', async (_how, finish) => {
    await typeKeys('3');
    await pause(10 * FINISHED_PAUSE_MS);
    expect(stored()).toEqual([]);
    await finish();
    expect(stored()).toEqual([{ limit: 3 }]);
    expect(useSettingsStore.getState().settings?.history_limit).toBe(3);
  });

  it('an emptied field stores nothing and shows the stored limit again when left', async () => {
    await typeKeys('');
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), '');
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
    await press(field(), 'Enter');
    await pause(10 * FINISHED_PAUSE_MS);
    await leave();
    expect(stored()).toEqual([]);
    expect(field().value).toBe('5');
  });

  it('a limit that deletes dictations is stored only after the dialog is answered with Delete', async () => {
    await typeKeys('1');
    await press(field(), 'Enter');
    await flush();
    expect(stored()).toEqual([]);
    // The field shows the stored limit while the question is open.
    expect(field().value).toBe('5');
    expect(dialog()?.textContent).toContain('2 dictations and their recordings will be deleted for good.');
    // Moving the focus into the dialog asks nothing more.
    await leave();
    expect(document.querySelectorAll('[role=dialog]')).toHaveLength(1);
    await click(dialog()!.querySelector('.confirm-delete__confirm'));
    await flush();
    expect(stored()).toEqual([{ limit: 1 }]);
    expect(dialog()).toBeNull();
    expect(field().value).toBe('1');
  });

  it.each([
    ['Cancel', () => click(dialog()!.querySelector('.confirm-delete__cancel'))],
    ['Escape', () => press(dialog()!, 'Escape')],
    ['the second click of the double-click that opened it', () => clickWithCount(dialog()!.querySelector('.confirm-delete__confirm')!, 2)],
  ])('%s leaves the limit as it was', async (_how, answer) => {
    await typeKeys('0');
    await leave();
    expect(dialog()?.textContent).toContain('3 dictations');
    await answer();
    await flush();
    expect(stored()).toEqual([]);
    expect(field().value).toBe('5');
  });

  it('Escape gives up the typed value: leaving the field then stores nothing', async () => {
    await typeKeys('1');
    const escape = await press(field(), 'Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(field().value).toBe('5');
    await leave();
    await pause(10 * FINISHED_PAUSE_MS);
    expect(stored()).toEqual([]);
    expect(dialog()).toBeNull();
    // A raised limit given up before its pause is not stored either.
    await typeKeys('50');
    await press(field(), 'Escape');
    await pause(10 * FINISHED_PAUSE_MS);
    expect(stored()).toEqual([]);
    expect(field().value).toBe('5');
  });

  it('the same value again stores nothing and asks nothing', async () => {
    await typeKeys('5');
    await press(field(), 'Enter');
    await leave();
    expect(stored()).toEqual([]);
    expect(dialog()).toBeNull();
  });

  it('a history that cannot be counted stores nothing and says so', async () => {
    bridge.answers.set('get_history_entries', { reject: 'database is locked' });
    await typeKeys('1');
    await leave();
    expect(stored()).toEqual([]);
    expect(dialog()).toBeNull();
    expect(showError).toHaveBeenCalledWith('Could not count the dictations this would delete, so nothing was changed.');
  });

  it.each([
    ['3', [{ limit: 3 }]],
    ['1', []],
  ])('leaving the page while typing %s stores it only when it deletes nothing', async (text, expected) => {
    await typeKeys(text);
    await page.unmount();
    await flush();
    expect(stored()).toEqual(expected);
    expect(dialog()).toBeNull();
    page = await render(<HistoryLimitInput />);
  });

  it('choosing a retention period that deletes dictations asks first; one that deletes none is stored at once', async () => {
    bridge.answers.set('update_recording_retention_period', { resolve: null });
    const selector = await render(<RecordingRetentionPeriodSelector />);
    const choose = async (label: string) => {
      await click(selector.container.querySelector('button'));
      const option = [...document.querySelectorAll('[role=option]')].find((e) => e.textContent === label);
      await click(option ?? null);
      await flush();
    };
    await choose('Never');
    expect(bridge.argsOf('update_recording_retention_period')).toEqual([{ period: 'never' }]);
    // The stored dictations are from 2023: an age rule deletes the three unsaved ones.
    await choose('After 3 days');
    expect(bridge.argsOf('update_recording_retention_period')).toEqual([{ period: 'never' }]);
    expect(dialog()?.textContent).toContain('3 dictations');
    await click(dialog()!.querySelector('.confirm-delete__confirm'));
    await flush();
    expect(bridge.argsOf('update_recording_retention_period')).toEqual([{ period: 'never' }, { period: 'days3' }]);
    await selector.unmount();
  });
});

describe('dictations a retention rule deletes', () => {
  const now = 1_800_000_000;
  const at = (id: number, age: number, saved = false) => historyEntry(id, 'x', { timestamp: now - age, saved });
  const entries = [at(1, 10), at(2, 259_200), at(3, 259_201), at(4, 2_000_000), at(5, 9_000_000), at(6, 9_000_000, true)];
  it.each([
    ['never', 0, 0],
    ['preserve_limit', 5, 0],
    ['preserve_limit', 2, 3],
    ['preserve_limit', 0, 5],
    // An entry exactly as old as the age stays.
    ['days3', 5, 3],
    ['weeks2', 5, 2],
    ['months3', 5, 1],
  ])('%s with limit %i deletes %i (saved ones never)', (period, limit, count) => {
    expect(dictationsPastRule(entries, { period, limit }, now)).toBe(count);
  });
});
