// The History and Home pages in the real main window over 31 dictations stored through the
// history store: paging by scrolling, playback after a real click, the star kept across a
// reload, a refused delete, new dictations shown live, and the file scheme's confinement.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { middayZone, Orvak, screenshotPath, waitFor } from './harness';
import { announceAdded, keepHistory, refuseDelete, seedHistory, type SeededEntry } from './historySeed';
import { openSection, reloadMain, startPastOnboarding } from './mainSetup';
import { clickElement, windowNamed, xdotool } from './x11';

const SUITE = 'history';
let app: Orvak;
let seeded: SeededEntry[];

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const rowCount = () => inMain<number>("return document.querySelectorAll('.history-row').length;");
const row = (id: number) => `.history-row[data-entry-id="${id}"]`;
const DIALOG = '[role="dialog"].confirm-delete';
const storedIds = async () =>
  (await app.invoke<{ entries: SeededEntry[] }>('main', 'get_history_entries', { cursor: null, limit: null })).entries.map((e) => e.id);

/** A real double-click (two presses of the primary button) on the middle of `selector`. */
async function doubleClick(selector: string): Promise<void> {
  const at = await inMain<{ x: number; y: number }>(`const el = document.querySelector('${selector}');
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  const id = windowNamed('Orvak');
  xdotool('windowraise', id);
  xdotool('windowfocus', '--sync', id);
  xdotool('mousemove', '--window', id, String(at.x), String(at.y));
  await until(`return document.querySelector('${selector}').matches(':hover');`, `the pointer over ${selector}`);
  // Each press as the page saw it: the checks after it wait for both.
  await inMain(`window.__presses = [];
    if (!window.__pressWatch) window.__pressWatch = addEventListener('mousedown', (e) => window.__presses.push(e.detail), true) ?? true;`);
  xdotool('click', '--repeat', '2', '--delay', '80', '1');
  await until('return window.__presses.length >= 2;', 'both presses');
  expect(await inMain<number[]>('return window.__presses;')).toEqual([1, 2]);
}

beforeAll(async () => {
  // The checks read dictations stored now under the page's "Today": in a zone where it is about
  // noon, no midnight comes between the two.
  app = await startPastOnboarding(undefined, { TZ: middayZone().tz });
  // The default retention keeps only the newest few.
  await keepHistory(app, 1000);
  seeded = seedHistory(app, 31, 'Seeded dictation');
  await reloadMain(app);
  await openSection(app, 'history');
});

afterAll(async () => {
  await app?.stop();
});

describe('History', () => {
  it('shows 30 of 31 dictations under "Today", and scrolling loads the 31st', async () => {
    await until("return document.querySelectorAll('.history-row').length > 0;", 'the first page');
    expect(await rowCount()).toBe(30);
    expect(await inMain("return document.querySelector('.history-day__label').textContent;")).toBe('Today');
    // Newest first.
    expect(await inMain("return document.querySelector('.history-row').dataset.entryId;")).toBe(String(seeded[30].id));
    await shot('first-page');
    await inMain("document.querySelector('.history-page__sentinel').scrollIntoView();");
    await until("return document.querySelectorAll('.history-row').length === 31;", 'the second page');
    expect(await inMain(`return !!document.querySelector('${row(seeded[0].id)}');`)).toBe(true);
    await shot('second-page');
  });

  it('a real click on play plays the recording from a blob URL', async () => {
    const id = seeded[30].id;
    const state = `const a = document.querySelector('${row(id)} audio');
      return { paused: a.paused, time: a.currentTime, duration: a.duration, src: a.currentSrc };`;
    type State = { paused: boolean; time: number; duration: number; src: string };
    const playing = async () => {
      const s = await inMain<State>(state);
      return !s.paused && s.time > 0 && s.duration > 0;
    };
    await clickElement(app, 'main', 'Orvak', `${row(id)} .audio-player__button`);
    // A start the web view refuses without a gesture waits for the next press.
    await waitFor(() => inMain<boolean>(`return !!document.querySelector('${row(id)} audio')?.currentSrc;`), 'the source');
    const deadline = Date.now() + 5000;
    while (!(await playing()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    if (!(await playing())) await clickElement(app, 'main', 'Orvak', `${row(id)} .audio-player__button`);
    await waitFor(playing, 'playback');
    const s = await inMain<State>(state);
    expect(s.src.startsWith('blob:')).toBe(true);
    expect(s.duration).toBeGreaterThan(0.9);
    expect(await inMain(`return document.querySelector('${row(id)} .audio-player__button').getAttribute('aria-label');`)).toBe('Pause');
    await shot('playing');
  });

  it('the star survives a reload', async () => {
    const id = seeded[29].id;
    await inMain(`document.querySelector('${row(id)} .history-row__star').click();`);
    await until(`return document.querySelector('${row(id)} .history-row__star').getAttribute('aria-pressed') === 'true';`, 'the star');
    await waitFor(async () => {
      const page = await app.invoke<{ entries: SeededEntry[] }>('main', 'get_history_entries', { cursor: null, limit: 30 });
      return page.entries.find((e) => e.id === id)?.saved === true;
    }, 'the stored star');
    await reloadMain(app);
    await openSection(app, 'history');
    await until(`return document.querySelector('${row(id)} .history-row__star')?.getAttribute('aria-pressed') === 'true';`, 'the star after reload');
    expect(await inMain(`return document.querySelector('${row(id)} .history-row__star').title;`)).toBe('Remove from saved');
    await shot('star-after-reload');
  });

  it('a delete the back end refuses brings the row back with its toast', async () => {
    const id = seeded[28].id;
    refuseDelete(app, id);
    await inMain(`window.__gone = false;
      const seen = new MutationObserver(() => { if (!document.querySelector('${row(id)}')) { window.__gone = true; seen.disconnect(); } });
      seen.observe(document.body, { childList: true, subtree: true });
      document.querySelector('${row(id)} [aria-label="Delete entry"]').click();`);
    await until(`return !!document.querySelector('${DIALOG}');`, 'the question');
    await inMain(`document.querySelector('${DIALOG} .confirm-delete__confirm').click();`);
    await until("return document.body.innerText.includes('Failed to delete entry. Please try again.');", 'the toast');
    await until(`return !!document.querySelector('${row(id)}');`, 'the row back');
    expect(await inMain<boolean>('return window.__gone;')).toBe(true);
    await shot('delete-refused');
  });

  it('a double-click on a bin deletes nothing and asks; Delete then removes that dictation alone', async () => {
    const [target, next] = [seeded[27].id, seeded[26].id];
    const before = await storedIds();
    await doubleClick(`${row(target)} [aria-label="Delete entry"]`);
    await until(`return !!document.querySelector('${DIALOG}');`, 'the question');
    // The question's second click (the second press lands on the scrim) neither answers nor closes it.
    await until(`return document.activeElement?.matches('${DIALOG} .confirm-delete__cancel');`, 'the focus on Cancel');
    expect(await inMain(`return !!document.querySelector('${DIALOG}');`)).toBe(true);
    expect(await inMain(`return document.querySelector('${DIALOG}').textContent;`)).toContain('Delete this dictation?');
    expect(await storedIds()).toEqual(before);
    expect(await inMain(`return !!document.querySelector('${row(target)}') && !!document.querySelector('${row(next)}');`)).toBe(true);
    await shot('delete-asked');
    await clickElement(app, 'main', 'Orvak', `${DIALOG} .confirm-delete__confirm`);
    await until(`return !document.querySelector('${row(target)}');`, 'the row gone');
    await waitFor(async () => !(await storedIds()).includes(target), 'the stored entry gone');
    expect(await storedIds()).toEqual(before.filter((id) => id !== target));
    expect(await inMain(`return !!document.querySelector('${row(next)}');`)).toBe(true);
    expect(await inMain(`return !!document.querySelector('${DIALOG}');`)).toBe(false);
  });

  it('a new dictation appears on top under "Today" without a reload', async () => {
    const [fresh] = seedHistory(app, 1, 'Fresh dictation');
    await announceAdded(app, fresh);
    await until(`return document.querySelector('.history-row')?.dataset.entryId === '${fresh.id}';`, 'the new row');
    const first = await inMain<{ label: string; text: string }>(`const day = document.querySelector('.history-day');
      return { label: day.querySelector('.history-day__label').textContent, text: day.querySelector('.history-row__text').textContent };`);
    expect(first).toEqual({ label: 'Today', text: 'Fresh dictation 1' });
    await shot('new-dictation');
  });
});

describe('Home', () => {
  it('shows the day\'s numbers and dictations, and a new dictation without a reload', async () => {
    await openSection(app, 'home');
    await until("return document.querySelectorAll('.home-row').length > 0;", 'today\'s dictations');
    const words = () => inMain<string>("return document.querySelector('[data-stat=\"words\"] .home-stats__value').textContent;");
    const before = await words();
    expect(before).not.toBe('');
    const rows = await inMain<number>("return document.querySelectorAll('.home-row').length;");
    const [fresh] = seedHistory(app, 1, 'Home dictation');
    await announceAdded(app, fresh);
    await until(`return document.querySelector('.home-row')?.dataset.entryId === '${fresh.id}';`, 'the new home row');
    expect(await inMain<number>("return document.querySelectorAll('.home-row').length;")).toBe(rows + 1);
    expect(await words()).not.toBe(before);
    expect(await inMain('return document.querySelector(".home-row .home-row__text").textContent;')).toBe('Home dictation 1');
    await shot('home-new-dictation');
  });
});

describe('file scheme', () => {
  it('a fetch of a path outside the data folder rejects; a recording inside loads', async () => {
    const outcome = (path: string) =>
      inMain<string>(`try { const r = await fetch('orvak-file://localhost' + ${JSON.stringify(path)}); await r.blob(); return r.ok ? 'ok' : 'refused ' + r.status; }
        catch (e) { return 'rejected'; }`);
    expect(await outcome('/etc/passwd')).toBe('rejected');
    expect(await outcome(`${app.dataDir}/../../../home`)).toBe('rejected');
    expect(await outcome(`${app.dataDir}/recordings/${seeded[0].file_name}`)).toBe('ok');
  });
});
