// The History Limit field in the real main window, typed with real keys over five stored
// dictations under the default "keep latest 5": a larger limit typed key by key keeps them all,
// and a lower one confirmed with Enter still removes those past it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { seedHistory, storedSetting, type SeededEntry } from './historySeed';
import { openSection, reloadMain, startPastOnboarding } from './mainSetup';
import { clickElement, pressKeys, typeText } from './x11';

const SUITE = 'history-limit';
const TITLE = 'Orvak';
const FIELD = '[data-field="history-limit"]';
let app: Orvak;
let seeded: SeededEntry[];

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const entryIds = async () =>
  (await app.invoke<{ entries: SeededEntry[] }>('main', 'get_history_entries', { cursor: null, limit: 30 })).entries.map((e) => e.id);

/** Selects the field's text with real keys and types `text` over it, one key at a time. */
async function typeOver(text: string): Promise<void> {
  await clickElement(app, 'main', TITLE, FIELD);
  await until(`return document.activeElement?.matches('${FIELD}');`, 'the focused field');
  pressKeys(TITLE, 'ctrl+a');
  typeText(TITLE, text);
}

beforeAll(async () => {
  app = await startPastOnboarding();
  seeded = seedHistory(app, 5, 'Kept dictation');
  await reloadMain(app);
  await openSection(app, 'advanced');
  await until(`return document.querySelector('${FIELD}')?.value === '5';`, 'the stored limit');
});

afterAll(async () => {
  await app?.stop();
});

describe('History Limit', () => {
  it('typing "20" over "5" key by key keeps all five dictations', async () => {
    expect((await entryIds()).length).toBe(5);
    await typeOver('20');
    pressKeys(TITLE, 'Tab');
    await storedSetting(app, 'history_limit', 20);
    expect(await inMain(`return document.querySelector('${FIELD}').value;`)).toBe('20');
    expect((await entryIds()).sort()).toEqual(seeded.map((e) => e.id).sort());
    await shot('raised-to-20');
  });

  it('a lower limit confirmed with Enter removes the dictations past it', async () => {
    await typeOver('3');
    pressKeys(TITLE, 'Return');
    await storedSetting(app, 'history_limit', 3);
    // The seeded entries may share one second, so which three stay is the store's choice.
    await waitFor(async () => (await entryIds()).length === 3, 'three dictations left');
    const ids = seeded.map((e) => e.id);
    expect((await entryIds()).every((id) => ids.includes(id))).toBe(true);
    await shot('lowered-to-3');
  });
});
