// The notetaker settings window in the real main window: notes imported through the shell's
// file chooser, Claude Desktop's configuration written under the private configuration folder,
// calendar links shown masked, the appearance rows (theme and interface language,
// right-to-left included) reaching the whole window, and the dictation and system rows stored
// by the back end.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Orvak, screenshotPath, waitFor } from './harness';
import { openNotetakerSettings, openSection, reloadMain, startPastOnboarding } from './mainSetup';
import { clickElement, typeText } from './x11';

const SUITE = 'notetaker-settings';
let app: Orvak;

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const text = (selector: string) => inMain<string | null>(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);
const clickOn = (selector: string) => inMain(`document.querySelector(${JSON.stringify(selector)}).click();`);

/** Picks a value of a native drop-down the way a user's choice reaches React. */
const choose = (selector: string, value: string) =>
  inMain(`const el = document.querySelector(${JSON.stringify(selector)});
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event('change', { bubbles: true }));`);

/** Types into a text field the way a user's typing reaches React. */
const type = (selector: string, value: string) =>
  inMain(`const el = document.querySelector(${JSON.stringify(selector)});
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ${JSON.stringify(value)});
    el.dispatchEvent(new Event('input', { bubbles: true }));`);

const openSettings = (section: string) => openNotetakerSettings(app, section);

beforeAll(async () => {
  app = await startPastOnboarding();
});

afterAll(async () => {
  await app?.stop();
});

describe('Import', () => {
  it('the empty notes list says how to begin and its "Import notes" opens this window at Import', async () => {
    await openSection(app, 'notetaker');
    await until("return document.querySelector('.notes-screen .nt-empty__title')?.textContent === 'No notes yet';", 'the empty list');
    expect(await text('.notes-screen [data-empty-start]')).toBe('Start Notetaker');
    await clickOn('.notes-screen [data-empty-import]');
    await until("return document.querySelector('.nt-settings')?.dataset.settingsSection === 'import';", 'the Import section');
    await shot('opened-from-empty-list');
  });

  it('two .vtt files and one broken .json: two notes, the reason of the one that failed, and the cue left out', async () => {
    const dir = join(app.dir, 'exports');
    mkdirSync(dir);
    const vtt = (line: string) => `WEBVTT\n\n00:00:01.000 --> 00:00:04.000\n<v Ana>${line}\n\n00:00:05.000 --> 00:00:08.000\n<v Ben>Sounds good.\n`;
    writeFileSync(join(dir, 'standup.vtt'), vtt('Morning, shall we start?'));
    // A cue whose times do not read costs only itself, and the report says so.
    writeFileSync(join(dir, 'review.vtt'), `${vtt('The review is ready.')}\n00:00:9x --> 00:00:10.000\n<v Ana>Lost line\n`);
    writeFileSync(join(dir, 'broken.json'), '{"title": "half');
    const files = ['standup.vtt', 'review.vtt', 'broken.json'].map((f) => join(dir, f));

    await openSettings('import');
    // Without a Wispr Flow folder the card is absent.
    expect(await inMain("return !!document.querySelector('.nt-import__wispr');")).toBe(false);
    await shot('import-section');
    await clickOn('[data-import="files"]');
    await waitFor(() => app.request({ op: 'answer_dialog', files }).then(() => true, () => false), 'the file chooser');
    await until("return !!document.querySelector('.nt-import__report');", 'the report');
    expect(await text('.nt-import__report')).toBe('Imported 2 notes. 1 file could not be read:');
    const failures = await inMain<string[]>("return [...document.querySelectorAll('.nt-import__failure')].map((e) => e.textContent);");
    expect(failures).toHaveLength(1);
    expect(failures[0]).toMatch(/^broken\.json: .+/);
    expect(await text('[data-import-skipped]')).toBe('review.vtt: 1 line left out (unreadable time)');
    await shot('import-report');

    const query = { search: null, folder: null, person: null, has_summary: null, source: null, date_from: null, date_to: null, sort: 'title', limit: 50, offset: 0 };
    const page = await app.invoke<{ rows: { title: string }[]; total: number }>('main', 'notetaker_list_notes', { query });
    expect(page.total).toBe(2);
    expect(page.rows).toHaveLength(2);
  });
});

describe('Claude', () => {
  it('Connect writes the orvak entry beside the other servers and the row says "Connected"', async () => {
    const config = join(app.dir, 'config', 'Claude', 'claude_desktop_config.json');
    mkdirSync(join(app.dir, 'config', 'Claude'), { recursive: true });
    writeFileSync(config, `${JSON.stringify({ mcpServers: { other: { command: '/usr/bin/other' } }, theme: 'dark' }, null, 2)}\n`);
    await openSettings('claude');
    await until("return !!document.querySelector('.nt-claude__command');", 'the status');
    await shot('claude-before');
    await clickOn('[data-claude="connect"]');
    await until("return !!document.querySelector('[data-claude-state=\"connected\"]');", 'the connected row');
    expect(await text('[data-claude-state="connected"]')).toBe('Connected');
    const written = JSON.parse(readFileSync(config, 'utf8'));
    expect(Object.keys(written.mcpServers).sort()).toEqual(['orvak', 'other']);
    expect(written.mcpServers.other).toEqual({ command: '/usr/bin/other' });
    expect(written.theme).toBe('dark');
    expect(await text('.nt-claude__done')).toBe('Connected to Claude Desktop. Quit and reopen Claude Desktop to use Orvak.');
    await shot('claude-connected');
  });
});

describe('Calendars', () => {
  /** Whether `secret` shows anywhere in the settings window: its text, its attributes or a field's value. */
  const shownInWindow = (secret: string) =>
    inMain<boolean>(`const root = document.querySelector('.nt-settings');
      const secret = ${JSON.stringify(secret)};
      return root.outerHTML.includes(secret) || root.textContent.includes(secret)
        || [...root.querySelectorAll('input, textarea, select')].some((field) => field.value.includes(secret));`);
  const storedLinks = async () => (await app.invoke<{ calendar_urls: string[] }>('main', 'notetaker_get_settings')).calendar_urls;

  it('a link added with blanks around it is stored trimmed and shows only in its masked form; removing it empties the list', async () => {
    const link = 'https://calendar.example.com/ical/s3cr3t-token-123456/basic.ics';
    await openSettings('calendars');
    expect(await text('.nt-calendars__none')).toBe('No calendar connected yet.');
    expect(await text('.nt-settings [data-settings-section-body="calendars"] .nt-section:last-child .nt-section__title')).toBe('How to get the link');
    await type('.nt-settings [data-calendar-link]', `   ${link}  `);
    await clickOn('.nt-settings [data-calendar-add]');
    await until("return !!document.querySelector('.nt-settings [data-calendar-masked=\"0\"]');", 'the stored link');
    expect(await text('.nt-settings [data-calendar-masked="0"]')).toBe('calendar.example.com/••••••ic.ics');
    // The form folds back into its button once the link is stored (the list can show the link
    // a render before).
    await until(
      "return !document.querySelector('.nt-settings [data-calendar-link]') && !!document.querySelector('.nt-settings [data-calendar=\"add\"]');",
      'the form folded',
    );
    // The search does find what is on screen, so the two misses below mean something.
    expect(await shownInWindow('calendar.example.com/••••••ic.ics')).toBe(true);
    expect(await shownInWindow(link)).toBe(false);
    expect(await shownInWindow('s3cr3t')).toBe(false);
    expect(await storedLinks()).toEqual([link]);
    await shot('calendar-added');

    // Opening the form again shows an empty field, not the stored link.
    await clickOn('.nt-settings [data-calendar="add"]');
    await until("return !!document.querySelector('.nt-settings [data-calendar-link]');", 'the add form');
    expect(await shownInWindow('s3cr3t')).toBe(false);

    await clickOn('.nt-settings [data-calendar-remove="0"]');
    await until("return !!document.querySelector('.nt-calendars__none');", 'the removed link');
    expect(await storedLinks()).toEqual([]);
  });
});

describe('Appearance', () => {
  it('a theme chosen in the settings window reaches the main window and is stored', async () => {
    await openSettings('general');
    await clickOn('[data-setting="theme"] .dropdown__button');
    await clickOn('[data-setting="theme"] .dropdown__option:nth-child(3)');
    await until("return document.documentElement.dataset.theme === 'dark';", 'the dark theme');
    await waitFor(async () => (await app.invoke<{ theme: string }>('main', 'get_app_settings')).theme === 'dark', 'the stored theme');
    await shot('general-dark');
  });

  it('the language menu lists 26 languages, English first and Indonesian last', async () => {
    const codes = await inMain<string[]>("return [...document.querySelectorAll('.nt-settings .nt-language-select option')].map((o) => o.value);");
    expect(codes).toHaveLength(26);
    expect(codes[0]).toBe('en');
    expect(codes.at(-1)).toBe('id');
  });

  it('Arabic turns the window right-to-left at once and English turns it back', async () => {
    const direction = "return [document.documentElement.getAttribute('dir'), document.documentElement.getAttribute('lang'), document.querySelector('.frame').getAttribute('dir')];";
    await choose('.nt-settings .nt-language-select', 'ar');
    expect(await inMain(direction)).toEqual(['rtl', 'ar', 'rtl']);
    // The navigation column sits at the start side, which is now the right.
    const mirrored = await inMain<boolean>(
      "const nav = document.querySelector('.nt-settings__nav').getBoundingClientRect(); const main = document.querySelector('.nt-settings__main').getBoundingClientRect(); return nav.left > main.left;",
    );
    expect(mirrored).toBe(true);
    await waitFor(async () => (await app.invoke<{ app_language: string }>('main', 'get_app_settings')).app_language === 'ar', 'the stored language');
    await shot('general-arabic');
    await choose('.nt-settings .nt-language-select', 'en');
    expect(await inMain(direction)).toEqual(['ltr', 'en', 'ltr']);
  });

  it('German shows the window in German', async () => {
    await choose('.nt-settings .nt-language-select', 'de');
    await until("return document.documentElement.getAttribute('lang') === 'de';", 'German');
    expect(await text('[data-settings-nav="data"]')).toBe('Daten und Datenschutz');
    expect(await text('#nt-settings-heading')).toBe('Allgemein');
    await shot('general-german');
    await choose('.nt-settings .nt-language-select', 'en');
    await clickOn('[data-settings-close]');
    await until("return !document.querySelector('.nt-settings');", 'the closed window');
  });
});

describe('Notetaker rows', () => {
  it('the switches that do nothing on Linux are off, disabled and say why; the stored values stay', async () => {
    const before = await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings');
    await openSettings('notetaker');
    const rows = [
      ['pause_music', 'Not available on Linux yet: music keeps playing during calls.'],
      ['menu_bar_meeting', 'Not available on Linux: your next meetings are listed in the tray menu.'],
    ];
    for (const [field, reason] of rows) {
      const row = `document.querySelector('[data-nt-setting="${field}"]').closest('.nt-row')`;
      await until(`return !!document.querySelector('[data-nt-setting="${field}"]');`, `the ${field} row`);
      expect(await inMain(`return ${row}.querySelector('.nt-row__description').textContent;`)).toBe(reason);
      expect(await inMain(`return document.querySelector('[data-nt-setting="${field}"] [role=switch]').disabled;`)).toBe(true);
      expect(await inMain(`return document.querySelector('[data-nt-setting="${field}"] [role=switch]').getAttribute('aria-checked');`)).toBe('false');
      await clickOn(`[data-nt-setting="${field}"] [role=switch]`);
    }
    // A working switch still saves: the clicks above had their chance to arrive before it.
    const detect = before.detect_calls === true;
    await clickOn('[data-nt-setting="detect_calls"] [role=switch]');
    await waitFor(async () => (await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings')).detect_calls === !detect, 'the saved switch');
    const after = await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings');
    expect(after.pause_music).toBe(before.pause_music);
    expect(after.menu_bar_meeting).toBe(before.menu_bar_meeting);
    await clickOn('[data-nt-setting="detect_calls"] [role=switch]');
    await waitFor(async () => (await app.invoke<Record<string, unknown>>('main', 'notetaker_get_settings')).detect_calls === detect, 'the switch back');
    await shot('notetaker-linux-switches');
  });
});

describe('Dictation and System rows', () => {
  const stored = () => app.invoke<Record<string, unknown>>('main', 'get_app_settings');

  it('General shows the transcribe shortcut and the microphones the back end lists', async () => {
    await openSettings('general');
    await until("return !!document.querySelector('.nt-settings .key-box');", 'the shortcut row');
    await clickOn('.nt-settings [data-setting="selected_microphone"] .dropdown__button');
    await until("return document.querySelectorAll('.nt-settings [data-setting=\"selected_microphone\"] .dropdown__option').length > 0;", 'the listed microphones');
    await clickOn('.nt-settings [data-setting="selected_microphone"] .dropdown__button');
  });

  it('muting while dictating, switched in System, is stored and still on after a reload', async () => {
    await openSettings('system');
    const before = (await stored()).mute_while_recording === true;
    // The row is found by its title, as the user finds it.
    const muteSwitch = `[...document.querySelectorAll('.nt-settings .setting-row')]
      .find((row) => row.querySelector('.setting-row__title')?.textContent === 'Mute all audio while dictating')
      ?.querySelector('input[role=switch]')`;
    await inMain(`${muteSwitch}.click();`);
    await waitFor(async () => (await stored()).mute_while_recording === !before, 'the stored switch');
    await reloadMain(app);
    await openSettings('system');
    await until(`return ${muteSwitch}?.checked === ${!before};`, 'the switch after a reload');
    await shot('system');
    await clickOn('[data-settings-close]');
    await until("return !document.querySelector('.nt-settings');", 'the closed window');
  });
});

describe('Typing in the settings window', () => {
  it('"+ Add" focuses its field: a link typed at once lands there, not in the notes search behind the window', async () => {
    const link = 'http://calendar.example.com/feed/basic.ics';
    await openSection(app, 'notetaker');
    await until("return !!document.querySelector('.notes-search__field');", 'the notes search');
    await openSettings('calendars');
    await type('.nt-settings [data-calendar-link]', 'https://calendar.example.com/first.ics');
    await clickOn('.nt-settings [data-calendar-add]');
    await until("return !!document.querySelector('.nt-settings [data-calendar=\"add\"]');", 'the "+ Add" button');
    await clickElement(app, 'main', 'Orvak', '.nt-settings [data-calendar="add"]');
    await until("return document.activeElement?.matches('.nt-settings [data-calendar-link]') ?? false;", 'the focused field');
    typeText('Orvak', link);
    await until(`return document.querySelector('.nt-settings [data-calendar-link]')?.value === ${JSON.stringify(link)};`, 'the typed link');
    expect(await inMain<string>("return document.querySelector('.notes-search__field').value;")).toBe('');
    // A "/" typed while the window itself has the focus stays with it as well.
    await inMain("document.querySelector('.nt-settings').focus();");
    typeText('Orvak', '/');
    expect(await inMain<boolean>("return document.activeElement?.classList.contains('notes-search__field') ?? false;")).toBe(false);
    await clickOn('.nt-settings [data-calendar-remove="0"]');
    await until("return !document.querySelector('.nt-settings [data-calendar-remove]');", 'the removed link');
    await clickOn('[data-settings-close]');
    await until("return !document.querySelector('.nt-settings');", 'the closed window');
  });
});
