// Meeting notes in the real main window over notes stored through the notes store: search by a
// word said in one call, the person filter and "Clear filters", meeting series, keyboard
// navigation, and a note's detail (tabs, find, rename, a refused rename, summarise through a
// chat-completions stub on 127.0.0.1, delete with the page's dialog, a summary's HTML left out).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ChatStub } from './chatStub';
import { middayZone, Orvak, screenshotPath, waitFor } from './harness';
import { openSection, reloadMain, startPastOnboarding } from './mainSetup';
import { refuseRename, seedFixtureNotes } from './notesSeed';
import { clickElement, pressKeys, typeText } from './x11';

const SUITE = 'notes';
const TITLE = 'Orvak';
const STUB_SUMMARY = '## Summary\nThe mockups ship this week.';
// The notes are stored by days back from the day the run starts: the desktop runs in a zone
// where that is about noon, so the page's today is still that day when it draws the headings.
const ZONE = middayZone();
let app: Orvak;
let stub: ChatStub;

const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const shot = (check: string) => app.snapshot('main', screenshotPath(SUITE, check));
const rowIds = () => inMain<string[]>("return Array.from(document.querySelectorAll('.notes-row')).map((r) => r.id.slice(5));");
const rowsAre = (ids: string[]) => until(`return Array.from(document.querySelectorAll('.notes-row')).map((r) => r.id.slice(5)).join() === ${JSON.stringify(ids.join())};`, `rows ${ids}`);
const ALL = ['design-review', 'hiring-plan', 'weekly-mar10', 'weekly-mar3', 'standup-13', 'standup-12'];

const PAGE_HELPERS = `
  window.__type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  window.__button = (text, root = document) => Array.from(root.querySelectorAll('button,[role=menuitem],[role=menuitemradio]')).find((b) => b.textContent.trim() === text);
`;
const helpers = () => inMain(PAGE_HELPERS);
const pressButton = (text: string) => inMain(`window.__button(${JSON.stringify(text)}).click();`);
const pressTab = (text: string) => inMain(`Array.from(document.querySelectorAll('[role=tab]')).find((t) => t.textContent === ${JSON.stringify(text)}).click();`);

async function toList(): Promise<void> {
  if (await inMain<boolean>("return !!document.querySelector('.note-detail');")) await pressButton('Notes');
  await until("return !!document.querySelector('[data-notes-screen]') && document.querySelectorAll('.notes-row').length > 0;", 'the list');
}

async function openNote(id: string): Promise<void> {
  await toList();
  await inMain(`document.getElementById('note-${id}').click();`);
  await until(`return document.querySelector('.note-detail')?.dataset.noteDetail === '${id}' && !!document.querySelector('.note-detail__title');`, `the note ${id}`);
}

/** Opens the note's find bar and waits for its field to take the keys. The shell keeps Ctrl+F
 *  from the main window's page (a browser key), so the button opens it. */
async function openFind(id: string): Promise<void> {
  await openNote(id);
  await clickElement(app, 'main', TITLE, '.note-detail__tabs button[aria-label="Find in transcript"]');
  await until("return document.activeElement?.matches('.note-find input');", 'the find field');
}

/** Types a new title over the note's title with real keys and leaves the field with Enter. */
async function renameNote(id: string, title: string): Promise<void> {
  await openNote(id);
  await clickElement(app, 'main', TITLE, '.note-detail__title');
  pressKeys(TITLE, 'ctrl+a');
  typeText(TITLE, title);
  pressKeys(TITLE, 'Return');
}

beforeAll(async () => {
  stub = await ChatStub.start(STUB_SUMMARY);
  app = await startPastOnboarding(
    (dataDir) => {
      seedFixtureNotes(dataDir, ZONE.offsetHours);
      refuseRename(dataDir, 'standup-13');
    },
    { TZ: ZONE.tz },
  );
  await app.invoke('main', 'change_post_process_base_url_setting', { providerId: 'custom', baseUrl: stub.url });
  await app.invoke('main', 'change_post_process_model_setting', { providerId: 'custom', model: 'stub-small' });
  await app.invoke('main', 'set_post_process_provider', { providerId: 'custom' });
  await reloadMain(app);
  await openSection(app, 'notetaker');
  await helpers();
  await toList();
});

afterAll(async () => {
  await app?.stop();
  await stub?.stop();
});

describe('Notes list', () => {
  it('shows every note newest first under day headings', async () => {
    await rowsAre(ALL);
    expect(await inMain('return -new Date().getTimezoneOffset() / 60;')).toBe(ZONE.offsetHours);
    const headers = await inMain<string[]>("return Array.from(document.querySelectorAll('.notes-list__header')).map((h) => h.textContent);");
    expect(headers[0]).toBe('Today');
    expect(headers[1]).toBe('Yesterday');
    await shot('all-notes');
  });

  it('typing a word said in one call narrows the list to that call with the word highlighted', async () => {
    await clickElement(app, 'main', TITLE, '.notes-search__field');
    typeText(TITLE, 'zeppelin');
    await rowsAre(['design-review']);
    expect(await inMain("return document.querySelector('#note-design-review .notes-row__snippet mark')?.textContent;")).toBe('zeppelin');
    // The markers are gone and no markup came from the snippet.
    expect(await inMain("return /[\\u0002\\u0003]/.test(document.querySelector('#note-design-review .notes-row__snippet').textContent);")).toBe(false);
    await shot('search-zeppelin');
    pressKeys(TITLE, 'Escape');
    await rowsAre(ALL);
  });

  it('picking a person filters by that person and "Clear filters" restores all', async () => {
    await clickElement(app, 'main', TITLE, '.notes-search__field');
    typeText(TITLE, 'ana');
    await until("return !!document.querySelector('.notes-suggestion');", 'the suggestion');
    expect(await inMain("return document.querySelector('.notes-suggestion__name').textContent;")).toBe('Ana Ruiz');
    await clickElement(app, 'main', TITLE, '.notes-suggestion');
    await rowsAre(['weekly-mar10', 'weekly-mar3']);
    expect(await inMain("return document.querySelector('.notes-search__field').value;")).toBe('');
    expect(await inMain("return document.querySelector('.notes-chips').textContent.includes('Ana Ruiz');")).toBe(true);
    await shot('person-filter');
    await clickElement(app, 'main', TITLE, '.notes-chips__clear');
    await rowsAre(ALL);
    expect(await inMain("return !document.querySelector('.notes-chips');")).toBe(true);
  });

  it('grouping by "Meeting series" folds the two weekly syncs into one series', async () => {
    await clickElement(app, 'main', TITLE, 'button[aria-label=Sort]');
    await until("return !!window.__button('Meeting series');", 'the sort menu');
    await pressButton('Meeting series');
    await until("return document.querySelectorAll('.notes-series').length > 0;", 'the series');
    const series = await inMain<string[]>("return Array.from(document.querySelectorAll('.notes-series__label')).map((s) => s.textContent);");
    expect(series).toEqual(['Weekly sync', 'Standup', 'Other']);
    expect(await inMain("return document.querySelector('[data-series=\"weekly sync\"] .notes-series__meta').textContent.startsWith('2 notes · ');")).toBe(true);
    expect(await rowIds()).toEqual([]);
    await clickElement(app, 'main', TITLE, '[data-series="weekly sync"]');
    await rowsAre(['weekly-mar10', 'weekly-mar3']);
    expect(await inMain("return localStorage.getItem('orvak.notes.groupBy');")).toBe('series');
    await shot('series');
    await inMain("document.querySelector('button[aria-label=Sort]').click();");
    await until("return !!window.__button('Date');", 'the sort menu');
    await pressButton('Date');
    await rowsAre(ALL);
  });

  it('arrow keys move the selection and Enter opens the note', async () => {
    await clickElement(app, 'main', TITLE, '.notes-search__field');
    pressKeys(TITLE, 'Down');
    await until("return document.querySelector('.notes-list__scroller').getAttribute('aria-activedescendant') === 'note-design-review';", 'the first row');
    expect(await inMain("return document.activeElement === document.querySelector('.notes-list__scroller');")).toBe(true);
    pressKeys(TITLE, 'Down');
    pressKeys(TITLE, 'Down');
    await until("return document.querySelector('.notes-row--selected')?.id === 'note-weekly-mar10';", 'the third row');
    await shot('keyboard-selection');
    pressKeys(TITLE, 'Return');
    await until("return document.querySelector('.note-detail')?.dataset.noteDetail === 'weekly-mar10';", 'the opened note');
  });
});

describe('Note detail', () => {
  it('shows summary, transcript and notes tabs with the summary split', async () => {
    await openNote('weekly-mar3');
    const tabs = await inMain<string[]>("return Array.from(document.querySelectorAll('.note-detail [role=tab]')).map((t) => t.textContent);");
    expect(tabs).toEqual(['Summary', 'Transcript', 'Notes']);
    expect(await inMain("return document.querySelector('.note-detail__content').textContent;")).toBe('The team agreed on the roadmap.');
    await shot('summary-tab');
    await pressTab('Notes');
    await until("return document.querySelectorAll('.md-task').length === 2;", 'the task items');
    expect(await inMain("return document.querySelector('.md-task--done').textContent;")).toBe('send the deck');
    await shot('notes-tab');
    await pressTab('Transcript');
    await until("return document.querySelectorAll('.transcript-block').length === 2;", 'the transcript');
    await shot('transcript-tab');
  });

  it('find shows 1/3 and steps through the hits with Enter and Shift+Enter', async () => {
    await openFind('weekly-mar10');
    typeText(TITLE, 'budget');
    await until("return document.querySelector('.note-find__counter').textContent === '1/3';", '1/3');
    expect(await inMain("return document.querySelectorAll('.transcript-hit').length;")).toBe(3);
    expect(await inMain("return document.querySelector('.transcript-hit--active').dataset.hit;")).toBe('0');
    await shot('find-1-of-3');
    pressKeys(TITLE, 'Return');
    await until("return document.querySelector('.note-find__counter').textContent === '2/3';", '2/3');
    pressKeys(TITLE, 'Return');
    pressKeys(TITLE, 'Return');
    await until("return document.querySelector('.note-find__counter').textContent === '1/3';", 'back to 1/3');
    pressKeys(TITLE, 'shift+Return');
    await until("return document.querySelector('.note-find__counter').textContent === '3/3';", '3/3');
    await shot('find-3-of-3');
    pressKeys(TITLE, 'Escape');
    await until("return !document.querySelector('.note-find');", 'the find bar closed');
  });

  it('find takes a hyphen, brackets and a backslash as written and the window stays', async () => {
    await openFind('weekly-mar10');
    typeText(TITLE, 'follow-up');
    await until("return document.querySelector('.note-find input')?.value === 'follow-up' && document.querySelector('.note-find__counter')?.textContent === '1/1';", '1/1 for follow-up');
    expect(await inMain("return document.querySelector('.transcript-hit--active').textContent;")).toBe('follow-up');
    await shot('find-hyphen');
    for (const query of ['[a-z]', 'a\\b', '(budget']) {
      await inMain(`window.__type(document.querySelector('.note-find input'), ${JSON.stringify(query)});`);
      await until(`return document.querySelector('.note-find input')?.value === ${JSON.stringify(query)} && document.querySelector('.note-find__counter')?.textContent === '0';`, `no hits for ${query}`);
    }
    expect(await inMain("return !!document.querySelector('.sidebar') && !document.querySelector('[data-page-failed]');")).toBe(true);
    pressKeys(TITLE, 'Escape');
    await until("return !document.querySelector('.note-find');", 'the find bar closed');
  });

  it('a rename survives a reload', async () => {
    await renameNote('hiring-plan', 'Hiring plan for Q3');
    await waitFor(async () => (await app.invoke<{ title: string } | null>('main', 'notetaker_get', { id: 'hiring-plan' }))?.title === 'Hiring plan for Q3', 'the stored title');
    await shot('renamed');
    await reloadMain(app);
    await openSection(app, 'notetaker');
    await helpers();
    await until("return document.querySelector('#note-hiring-plan .notes-row__title')?.textContent === 'Hiring plan for Q3';", 'the new title in the list');
  });

  it('a refused rename puts the stored title back and shows why', async () => {
    await renameNote('standup-13', 'Renamed standup');
    await until("return document.body.innerText.includes('renaming refused for the test');", 'the refusal toast');
    await until("return document.querySelector('.note-detail__title').value === 'Standup #13';", 'the stored title back');
    await shot('refused-rename');
  });

  it('summarize fills the summary from the stub', async () => {
    await openNote('design-review');
    // Without a summary the note opens on its transcript.
    expect(await inMain("return document.querySelector('.note-detail [aria-selected=true]').textContent;")).toBe('Transcript');
    await pressTab('Summary');
    await until("return document.querySelector('.note-detail__no-summary') && !!window.__button('Write summary') && !window.__button('Write summary').disabled;", 'the write button');
    await clickElement(app, 'main', TITLE, '.note-detail__no-summary button');
    await until("return document.querySelector('.note-markdown')?.textContent.includes('The mockups ship this week.');", 'the summary');
    expect(await inMain("return document.querySelector('.note-markdown h3').textContent;")).toBe('Summary');
    expect(stub.requests.some((r) => r.path === '/v1/chat/completions' && r.body.includes('zeppelin'))).toBe(true);
    await shot('summarized');
  });

  it('a summary holding a script and an image shows neither', async () => {
    await openNote('hiring-plan');
    await until("return document.querySelector('.note-markdown')?.textContent.includes('Two roles open.');", 'the summary');
    expect(await inMain("const m = document.querySelector('.note-markdown'); return [m.querySelectorAll('script,img,iframe').length, m.innerHTML.includes('<script'), window.__fromSummary === true];")).toEqual([0, false, false]);
    await shot('summary-without-html');
  });

  it('deleting from the detail asks in the dialog: Cancel keeps the note, Delete returns to the list without it', async () => {
    await openNote('standup-12');
    await inMain("document.querySelector('.note-detail__actions [aria-label=More]').click();");
    await until("return !!window.__button('Delete');", 'the More menu');
    await pressButton('Delete');
    await until("return document.querySelector('[role=dialog] h2')?.textContent === 'Delete this note?';", 'the dialog');
    await shot('detail-delete-dialog');
    await clickElement(app, 'main', TITLE, '.note-delete__cancel');
    await until("return !document.querySelector('[role=dialog]') && document.querySelector('.note-detail')?.dataset.noteDetail === 'standup-12';", 'the note kept');
    await inMain("document.querySelector('.note-detail__actions [aria-label=More]').click();");
    await until("return !!window.__button('Delete');", 'the More menu');
    await pressButton('Delete');
    await until("return !!document.querySelector('.note-delete__confirm');", 'the dialog');
    await clickElement(app, 'main', TITLE, '.note-delete__confirm');
    await until("return !!document.querySelector('[data-notes-screen]') && document.querySelectorAll('.notes-row').length > 0 && !document.getElementById('note-standup-12');", 'the list without the note');
    await shot('detail-deleted');
  });

  it('deleting from the row menu asks in the dialog: Cancel keeps the row, Delete removes it', async () => {
    await toList();
    const menuUp = async () => {
      await clickElement(app, 'main', TITLE, '#note-standup-13', '3');
      await until("return !!document.querySelector('.nt-menu') && !!window.__button('Open note');", 'the row menu');
    };
    await menuUp();
    expect(await inMain("return document.querySelector('.nt-menu').getAttribute('aria-label');")).toBe('Standup #13');
    await pressButton('Delete');
    await until("return !!document.querySelector('.note-delete__cancel');", 'the dialog');
    await clickElement(app, 'main', TITLE, '.note-delete__cancel');
    await until("return !document.querySelector('[role=dialog]') && !!document.getElementById('note-standup-13');", 'the row kept');
    await menuUp();
    await pressButton('Delete');
    await until("return !!document.querySelector('.note-delete__confirm');", 'the dialog');
    await shot('row-delete-dialog');
    await clickElement(app, 'main', TITLE, '.note-delete__confirm');
    await until("return !document.getElementById('note-standup-13') && document.querySelectorAll('.notes-row').length === 4;", 'the row gone');
    await shot('row-deleted');
  });
});

describe('A note opened from another window', () => {
  it('closes the notetaker settings window first and shows the note', async () => {
    await toList();
    await inMain("document.querySelector('.sidebar > [data-action=settings]').click();");
    await until("return !!document.querySelector('.nt-settings');", 'the settings window');
    // What the live panel's and the popup's "open note" send.
    await app.invoke('main', 'notetaker_open_main', { meetingId: 'hiring-plan' });
    await until(
      "return !document.querySelector('.nt-settings') && document.querySelector('.note-detail')?.dataset.noteDetail === 'hiring-plan';",
      'the note with the settings window closed',
    );
    await shot('opened-over-settings');
  });
});
