// The History Limit field in the real main window, typed with real keys over five stored
// dictations under the default "keep latest 5": a larger limit typed key by key keeps them all,
// Escape gives a typed limit up, and a lower one that deletes dictations is stored only once
// the dialog that says how many go is answered with Delete.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { seedHistory, storedSetting, type SeededEntry } from './historySeed';
import { openSection, reloadMain, startPastOnboarding } from './mainSetup';
import { recordCommands, sentCommands } from './sentCommands';
import { clickElement, pressKeys, typeText } from './x11';

const SUITE = 'history-limit';
const TITLE = 'Orvak';
const FIELD = '[data-field="history-limit"]';
let app: Orvak;
let seeded: SeededEntry[];

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const DIALOG = '[role="dialog"].confirm-delete';
const limitCommands = () => sentCommands(app, 'main', ['update_history_limit']);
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

  it('"1", Escape and a click elsewhere keep the stored limit and every dictation', async () => {
    await recordCommands(app, 'main');
    await typeOver('1');
    pressKeys(TITLE, 'Escape');
    await until(`return document.querySelector('${FIELD}').value === '20';`, 'the stored limit shown again');
    await clickElement(app, 'main', TITLE, '.page-header h1');
    await until(`return !document.activeElement?.matches('${FIELD}');`, 'the field left');
    expect(await limitCommands()).toEqual([]);
    expect(await inMain(`return !!document.querySelector('${DIALOG}');`)).toBe(false);
    expect((await entryIds()).length).toBe(5);
    await shot('escape-kept-20');
  });

  it('a lower limit left with Tab asks how many go, and Cancel keeps them', async () => {
    await recordCommands(app, 'main');
    await typeOver('1');
    pressKeys(TITLE, 'Tab');
    await until(`return !!document.querySelector('${DIALOG}');`, 'the question');
    expect(await inMain(`return document.querySelector('${DIALOG}').textContent;`)).toContain(
      '4 dictations and their recordings will be deleted for good.',
    );
    await until('return document.getAnimations().every((a) => a.playState !== "running");', 'the dialog drawn');
    await shot('asking-4');
    await clickElement(app, 'main', TITLE, `${DIALOG} .confirm-delete__cancel`);
    await until(`return !document.querySelector('${DIALOG}');`, 'the question closed');
    expect(await limitCommands()).toEqual([]);
    expect(await inMain(`return document.querySelector('${FIELD}').value;`)).toBe('20');
    expect((await entryIds()).length).toBe(5);
  });

  it('a lower limit confirmed with Enter and then Delete removes the dictations past it', async () => {
    await typeOver('3');
    pressKeys(TITLE, 'Return');
    await until(`return !!document.querySelector('${DIALOG}');`, 'the question');
    expect(await inMain(`return document.querySelector('${DIALOG}').textContent;`)).toContain('2 dictations');
    expect((await entryIds()).length).toBe(5);
    await clickElement(app, 'main', TITLE, `${DIALOG} .confirm-delete__confirm`);
    await storedSetting(app, 'history_limit', 3);
    await waitFor(async () => (await entryIds()).length === 3, 'three dictations left');
    const ids = seeded.map((e) => e.id);
    const left = await entryIds();
    expect(left.every((id) => ids.includes(id))).toBe(true);
    // The oldest go first, also when the seeded dictations share a second.
    expect(left.sort((a, b) => a - b)).toEqual(ids.sort((a, b) => a - b).slice(2));
    await shot('lowered-to-3');
  });
});
