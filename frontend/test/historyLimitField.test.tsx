// The History Limit field stores a limit only once the user has finished typing it: each stored
// limit deletes the unsaved dictations past it at once.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { FINISHED_PAUSE_MS } from '../src/components/settings/useFinishedValue';
import { HistoryLimitInput } from '../src/pages/advanced/AdvancedPage';
import { useSettingsStore } from '../src/stores/settings/settingsStore';
import { FakeBridge } from './fakeBridge';
import { press } from './interaction';
import { render, type RenderedElement } from './renderElement';

let bridge: FakeBridge;
let page: RenderedElement;

const field = () => page.container.querySelector('[data-field=history-limit]') as HTMLInputElement;
const stored = () => bridge.argsOf('update_history_limit');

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

  it('typing 0 and pressing Enter stores 0; the same value again stores nothing', async () => {
    await typeKeys('0');
    await press(field(), 'Enter');
    await flush();
    expect(stored()).toEqual([{ limit: 0 }]);
    await leave();
    await typeKeys('0');
    await leave();
    expect(stored()).toEqual([{ limit: 0 }]);
  });

  it('leaving the page while typing stores the typed value', async () => {
    await typeKeys('3');
    await page.unmount();
    await flush();
    expect(stored()).toEqual([{ limit: 3 }]);
    page = await render(<HistoryLimitInput />);
  });
});
