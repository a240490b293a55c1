// The About and Debug sections and the update button in the real main window: both folders,
// the version, the performance panel refreshing, a manual update check answered "up to date",
// no What's New after a start, live logs only while debug mode is on, the paste delays' resets
// named after and restoring each its own default, and the sound theme stored from the Debug
// page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { openSection, reloadMain, startPastOnboarding } from './mainSetup';

const SUITE = 'about-debug';
let app: Orvak;

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string, deadlineMs?: number) => waitFor(() => inMain<boolean>(body).catch(() => false), what, deadlineMs);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const text = (selector: string) => inMain<string | null>(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);
const clickOn = (selector: string) => inMain(`document.querySelector(${JSON.stringify(selector)}).click();`);
const settings = () => app.invoke<Record<string, unknown>>('main', 'get_app_settings');

beforeAll(async () => {
  app = await startPastOnboarding();
  await app.invoke('main', 'change_update_checks_setting', { enabled: true });
  await reloadMain(app);
});

afterAll(async () => {
  await app?.stop();
});

describe('start', () => {
  it("shows no What's New dialog, even when no version was seen yet", async () => {
    await until("return !document.querySelector('.update-button[data-update-state=\"busy\"]');", 'the automatic check');
    expect(await inMain("return !!document.querySelector('.whats-new');")).toBe(false);
    await app.invoke('main', 'change_whats_new_last_seen_version_setting', { version: '' });
    await reloadMain(app);
    expect(await inMain("return !!document.querySelector('.whats-new');")).toBe(false);
  });
});

describe('About', () => {
  it('shows the version, both folders and a performance panel that refreshes every 2 s', async () => {
    await openSection(app, 'about');
    const version = await app.invoke<string>('main', 'shell_app_version');
    expect(version).toBe('0.1.6');
    await until("return document.querySelector('[data-app-version]')?.textContent === 'v0.1.6';", 'the version');
    await until("return !!document.querySelector('[data-folder=\"app\"]') && !!document.querySelector('[data-folder=\"log\"]');", 'both folders');
    expect(await text('[data-folder="app"]')).toBe(await app.invoke<string>('main', 'get_app_dir_path'));
    expect(await text('[data-folder="log"]')).toBe(await app.invoke<string>('main', 'get_log_dir_path'));
    const answers = () => inMain<number>("return Number(document.querySelector('.perf-panel').dataset.perfAnswers);");
    await until("return Number(document.querySelector('.perf-panel')?.dataset.perfAnswers) >= 1;", 'the first snapshot');
    // The report's version is the version row's.
    expect(await inMain("return document.querySelector('.perf-panel').dataset.perfVersion;")).toBe(version);
    const first = await answers();
    const started = Date.now();
    await until(`return Number(document.querySelector('.perf-panel').dataset.perfAnswers) >= ${first + 2};`, 'two more snapshots', 15_000);
    expect(Date.now() - started).toBeGreaterThanOrEqual(2000);
    expect(await text('[data-perf-row="battery"] .perf-row__value')).toBe('–');
    // The advice names the tools of this system.
    expect(await text('[data-perf-row="cpu"] .perf-row__hint')).toBe('Share of one core, like System Monitor');
    expect(await text('[data-perf-row="battery"] .perf-row__hint')).toBe('For energy use per program, run powertop and find Orvak');
    await shot('about');
  });

  it('a manual check says how a clone is updated, in a toast and for a while on the button, and offers no download', async () => {
    // The page notes each state the button passes through, so that what it showed between two
    // polls is not lost; how long the mark stays is the unit tests' (on the page's own timer).
    await inMain(`
      const seen = (window.__updateStates = []);
      window.__toasts = [];
      const note = () => {
        const state = document.querySelector('.update-button')?.dataset.updateState ?? 'none';
        if (seen[seen.length - 1] !== state) seen.push(state);
        for (const t of document.querySelectorAll('.nt-toast')) if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);
      };
      note();
      window.__updateWatch = new MutationObserver(note);
      window.__updateWatch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-update-state'] });
    `);
    await clickOn('[data-check-updates]');
    await until("return document.querySelector('.update-button')?.dataset.updateState === 'up-to-date';", 'the check mark');
    const answer = 'To update Orvak, run git pull in its clone, then scripts/run';
    expect(await inMain("return document.querySelector('.update-button').getAttribute('aria-label');")).toBe(answer);
    // The toast lasts a few seconds: the page noted it as it came.
    await until(`return window.__toasts.some((text) => text.includes(${JSON.stringify(answer)}));`, 'the toast');
    await shot('up-to-date');
    await until("return !document.querySelector('.update-button');", 'the check mark going', 15_000);
    const states = await inMain<string[]>('window.__updateWatch.disconnect(); return window.__updateStates;');
    // A quick check may come and go between two notes, so "busy" may be missing.
    expect(states.filter((state) => state !== 'busy')).toEqual(['none', 'up-to-date', 'none']);
  });
});

describe('Debug', () => {
  const lines = () => inMain<number>("return Number(document.querySelector('.log-viewer')?.dataset.logLines ?? -1);");

  it('shows live records while debug mode is on and none once it is off', async () => {
    await app.invoke('main', 'change_debug_mode_setting', { enabled: true });
    await app.invoke('main', 'set_log_level', { level: 'trace' });
    await reloadMain(app);
    await openSection(app, 'debug');
    await until("return !!document.querySelector('.log-viewer');", 'the log viewer');
    // Each call after the first logs "Input simulator already initialized" at debug level.
    await waitFor(async () => {
      await app.invoke('main', 'initialize_input_simulator');
      return (await lines()) > 0;
    }, 'live records');
    await shot('debug-live-logs');

    await app.invoke('main', 'change_debug_mode_setting', { enabled: false });
    // What was in flight before the switch lands within a flush or two.
    await new Promise((r) => setTimeout(r, 600));
    const before = await lines();
    for (let i = 0; i < 5; i++) await app.invoke('main', 'initialize_input_simulator');
    await new Promise((r) => setTimeout(r, 600));
    expect(await lines()).toBe(before);
  });

  it('Reliable Paste says what it needs and no other system\'s limits', async () => {
    await until("return !!document.querySelector('[data-setting=\"reliable_paste\"]');", 'the Reliable Paste row');
    const row = await text('[data-setting="reliable_paste"]');
    expect(row).toContain('Requires a clipboard paste method.');
    expect(row).not.toContain('macOS');
  });

  it('"Reset" of each paste delay is named after its own default and restores it', async () => {
    const defaults = await app.invoke<Record<string, unknown>>('main', 'get_default_settings');
    expect([defaults.paste_delay_ms, defaults.paste_delay_after_ms]).toEqual([20, 60]);
    for (const field of ['paste_delay_ms', 'paste_delay_after_ms']) {
      const row = `[data-setting="${field}"]`;
      await inMain(`const el = document.querySelector('${row} input[type=range]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '500');
        el.dispatchEvent(new Event('input', { bubbles: true }));`);
      await waitFor(async () => (await settings())[field] === 500, `the moved ${field}`);
      expect(await inMain(`return document.querySelector('${row} .reset-button').getAttribute('aria-label');`)).toBe(`Reset to ${defaults[field]}ms`);
      await clickOn(`${row} .reset-button`);
      await waitFor(async () => (await settings())[field] === defaults[field], `the default of ${field}`);
      await until(`return document.querySelector('${row} .slider__value')?.textContent === '${defaults[field]}ms';`, `the shown default of ${field}`);
    }
  });

  it('the Sound Theme row stores the chosen theme, also with the start and stop sounds off', async () => {
    await app.invoke('main', 'change_audio_feedback_setting', { enabled: false });
    await until("return document.querySelector('[data-setting=\"sound_theme\"] .dropdown__button')?.disabled === false;", 'the usable row');
    const other = (await settings()).sound_theme === 'soft' ? 'Pop' : 'Soft';
    await clickOn('[data-setting="sound_theme"] .dropdown__button');
    await inMain(`[...document.querySelectorAll('[data-setting="sound_theme"] .dropdown__option')].find((o) => o.textContent === '${other}').click();`);
    await waitFor(async () => (await settings()).sound_theme === other.toLowerCase(), 'the stored theme');
    await until(`return document.querySelector('[data-setting="sound_theme"] .dropdown__label')?.textContent === '${other}';`, 'the shown theme');
  });

  it("Preview What's New tells that this build carries no release note", async () => {
    await clickOn('[data-preview="whats-new"]');
    await until("return [...document.querySelectorAll('[data-sonner-toast]')].some((t) => t.textContent.includes('No bundled release notes found'));", 'the toast');
    expect(await inMain("return !!document.querySelector('.whats-new');")).toBe(false);
    await shot('debug-preview');
  });
});
