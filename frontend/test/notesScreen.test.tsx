import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n/runtime';
import type { MeetingDetail, NoteRow } from '../src/lib/commands';
import { NoteDetail } from '../src/notetaker/notes/NoteDetail';
import { NoteMarkdown } from '../src/notetaker/notes/NoteMarkdown';
import { NO_FILTERS } from '../src/notetaker/notes/notesQuery';
import { useNotesQuery } from '../src/notetaker/notes/useNotesQuery';
import { FakeBridge } from './fakeBridge';
import { noteRow } from './noteRow';
import { press } from './interaction';
import { click, render, type RenderedElement } from './renderElement';
import { flush, renderHook } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));
const { showError } = await import('../src/lib/toast');

const rows = (n: number, from = 0) => Array.from({ length: n }, (_, i) => noteRow(`n${from + i}`));

let bridge: FakeBridge;
let mounted: RenderedElement | undefined;
beforeEach(() => {
  bridge = new FakeBridge().install();
  vi.mocked(showError).mockClear();
});
afterEach(async () => {
  await mounted?.unmount();
  mounted = undefined;
  vi.useRealTimers();
});

describe('the notes query', () => {
  const queries = () => bridge.argsOf('notetaker_list_notes').map((a) => (a as { query: Record<string, unknown> }).query);

  it('a refresh asks again for what was held, at most 500; more pages append only new ids', async () => {
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(80), total: 800 } });
    const list = await renderHook(() => useNotesQuery('', NO_FILTERS, 'newest'));
    await flush();
    expect(queries()[0]).toMatchObject({ search: null, limit: 80, offset: 0, sort: 'newest' });
    // The next page overlaps the held rows by one (a note arrived meanwhile).
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(220, 79), total: 801 } });
    await act(async () => list.current.loadMore());
    await flush();
    expect(queries()[1]).toMatchObject({ limit: 80, offset: 80 });
    expect(list.current.rows).toHaveLength(299);
    expect(list.current.total).toBe(801);
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(299), total: 801 } });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    expect(queries()[2]).toMatchObject({ limit: 299, offset: 0 });
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(700), total: 801 } });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    expect(queries()[4]).toMatchObject({ limit: 500, offset: 0 });
    await list.unmount();
  });

  it('grouped by series, a further page that fails or adds no row is not asked for again until the notes change', async () => {
    window.localStorage.setItem('orvak.notes.groupBy', 'series');
    const { NotesScreen } = await import('../src/notetaker/notes/NotesScreen');
    bridge.answers.set('notetaker_people', { resolve: [] });
    bridge.answers.set('notetaker_summary_available', { resolve: true });
    bridge.answers.set('notetaker_get_status', { resolve: null });
    let pages = 0;
    bridge.answers.set('notetaker_list_notes', {
      run: (args) => {
        const { offset } = (args as { query: { offset: number } }).query;
        if (offset === 0) return { rows: rows(100), total: 300 };
        pages++;
        throw 'The database did not answer within 4 s; the query was stopped.';
      },
    });
    const calls = () => bridge.argsOf('notetaker_list_notes').length;
    mounted = await render(<NotesScreen />);
    for (let i = 0; i < 20; i++) await flush();
    expect(pages).toBe(1);
    expect(calls()).toBe(2);
    // A page that brings only rows already held ends the paging too.
    bridge.answers.set('notetaker_list_notes', {
      run: () => ({ rows: rows(100), total: 300 }),
    });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    for (let i = 0; i < 20; i++) await flush();
    expect(calls()).toBe(4);
    window.localStorage.removeItem('orvak.notes.groupBy');
  });

  it('an answer for an older query is dropped; an error empties the list', async () => {
    bridge.hold('notetaker_list_notes');
    let search = 'old';
    const list = await renderHook(() => useNotesQuery(search, NO_FILTERS, 'newest'));
    search = 'new';
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(2), total: 2 } });
    await list.rerender();
    await flush();
    expect(list.current.rows).toHaveLength(2);
    bridge.release('notetaker_list_notes', { resolve: { rows: rows(9), total: 9 } });
    await flush();
    expect(list.current.rows).toHaveLength(2);
    expect(list.current.searching).toBe(true);
    bridge.answers.set('notetaker_list_notes', { reject: 'no store' });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    expect([list.current.rows, list.current.total]).toEqual([[], 0]);
    await list.unmount();
  });
});

const note = (fields: Partial<MeetingDetail> = {}): MeetingDetail => ({
  id: 'm1',
  title: 'Budget call',
  started_at: new Date(2026, 2, 10, 9, 30).getTime(),
  duration_ms: 0,
  status: 'ready',
  error: null,
  notice: null,
  join_url: null,
  attendees: [],
  summary: null,
  summary_error: null,
  segments: [],
  folder_id: null,
  source: 'orvak',
  ...fields,
});

async function openDetail(detail: MeetingDetail, summariesAvailable = true) {
  bridge.answers.set('notetaker_get', { resolve: detail });
  mounted = await render(<NoteDetail id={detail.id} status={null} summariesAvailable={summariesAvailable} onBack={() => {}} onOpenPerson={() => {}} />);
  await flush();
  return mounted.container;
}
const $ = (selector: string) => document.querySelector<HTMLElement>(selector);
const tabs = () => Array.from(document.querySelectorAll('[role=tab]')).map((t) => [t.textContent, t.getAttribute('aria-selected')]);

describe('note detail', () => {
  it('a recorded call without a word says that no speech was heard; an imported or transcribed one does not', async () => {
    const status = () => $('.note-detail__status')?.textContent ?? null;
    await openDetail(note({ notice: 'Only your microphone was recorded' }));
    expect(status()).toBe('No speech was heard in this recording. Its audio is kept.');
    await mounted?.unmount();
    await openDetail(note({ source: 'file', notice: 'Imported from a.vtt' }));
    expect(status()).toBeNull();
    await mounted?.unmount();
    await openDetail(note({ notice: 'Only your microphone was recorded', segments: [{ speaker: 'me', start_ms: 0, end_ms: 1, text: 'hi' }] }));
    expect(status()).toBe('Only your microphone was recorded');
  });

  it('a summary with a notes line gives three tabs and opens on Summary', async () => {
    await openDetail(note({ summary: 'First paragraph.\n## Your notes\n- mine', segments: [{ speaker: 'me', start_ms: 0, end_ms: 1, text: 'hi' }] }));
    expect(tabs()).toEqual([
      ['Summary', 'true'],
      ['Transcript', 'false'],
      ['Notes', 'false'],
    ]);
    expect($('.note-detail__content')?.textContent).toBe('First paragraph.');
    await click(document.querySelectorAll('[role=tab]')[2]);
    expect($('.note-detail__content li')?.textContent).toBe('mine');
  });

  it('without summary or transcript: Summary, "No summary yet." and a disabled "Write summary"', async () => {
    await openDetail(note());
    expect(tabs()).toEqual([
      ['Summary', 'true'],
      ['Transcript', 'false'],
    ]);
    expect($('.note-detail__no-summary p')?.textContent).toBe('No summary yet.');
    expect(($('.note-detail__no-summary button') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a summary that failed says why in the note, and "Write summary" says it in words, not the provider\'s answer', async () => {
    const segments = [{ speaker: 'me', start_ms: 0, end_ms: 1, text: 'hi' }];
    await openDetail(note({ segments, summary_error: 'ai_provider_error' }));
    const summaryTab = () => Array.from(document.querySelectorAll('[role=tab]')).find((tab) => tab.textContent === 'Summary') as HTMLElement;
    await click(summaryTab());
    expect($('.note-detail__no-summary p')?.textContent).toBe('No summary yet.');
    expect($('.note-detail__summary-error')?.textContent).toBe('The summary could not be written: the AI provider answered with an error.');
    bridge.answers.set('notetaker_summarize', { reject: 'ai_timeout' });
    await click($('.note-detail__no-summary button'));
    await flush();
    expect(showError).toHaveBeenCalledWith('The summary could not be written: the AI provider took too long to answer.');
    expect($('.note-detail__summary-error')?.textContent).toBe('The summary could not be written: the AI provider took too long to answer.');
    // A settings check keeps the back end's own words.
    bridge.answers.set('notetaker_summarize', { reject: 'Pick a model for your AI provider in Settings > Post-processing.' });
    await click($('.note-detail__no-summary button'));
    await flush();
    expect(showError).toHaveBeenLastCalledWith('Pick a model for your AI provider in Settings > Post-processing.');
    bridge.answers.set('notetaker_summarize', { resolve: '## Summary\nWe met.' });
    await click($('.note-detail__no-summary button'));
    await flush();
    expect($('.note-detail__summary-error')).toBeNull();
    await mounted?.unmount();
    await openDetail(note({ segments, summary_error: 'something new' }));
    await click(summaryTab());
    expect($('.note-detail__summary-error')?.textContent).toBe('The summary could not be written.');
  });

  it.each([
    ['failed', 'orvak', true],
    ['failed', 'file', false],
    ['ready', 'orvak', false],
  ] as const)('a %s note from %s offers to transcribe it again: %s', async (status, source, offered) => {
    await openDetail(note({ status, source, error: 'None of the 2 stretches of speech could be transcribed: worker crashed' }));
    const retry = Array.from(document.querySelectorAll('.note-detail__status button')).find((b) => b.textContent === 'Transcribe again');
    expect(retry !== undefined).toBe(offered);
    if (!retry) return;
    bridge.answers.set('notetaker_retranscribe', { reject: 'The recording of this note is no longer there.' });
    await click(retry as HTMLElement);
    await flush();
    expect(bridge.argsOf('notetaker_retranscribe')).toEqual([{ id: 'm1' }]);
    expect(showError).toHaveBeenCalledWith('The recording of this note is no longer there.');
  });

  it('renaming to blanks or to the same title calls nothing; a refusal puts the title back', async () => {
    await openDetail(note());
    const field = $('.note-detail__title') as HTMLInputElement;
    const typeAndLeave = async (text: string) => {
      await act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      await flush();
    };
    await typeAndLeave('   ');
    await typeAndLeave(' Budget call ');
    expect(bridge.argsOf('notetaker_rename')).toEqual([]);
    expect(field.value).toBe('Budget call');
    bridge.answers.set('notetaker_rename', { reject: 'Title refused' });
    await typeAndLeave('New title');
    expect(bridge.argsOf('notetaker_rename')).toEqual([{ id: 'm1', title: 'New title' }]);
    expect(showError).toHaveBeenCalledWith('Title refused');
    expect(field.value).toBe('Budget call');
  });

  it('Ctrl+F opens find on the transcript; one character counts nothing, Enter and Shift+Enter wrap', async () => {
    const segments = ['an apple', 'a banana'].map((text, i) => ({ speaker: i ? 'them' : 'me', start_ms: i * 1000, end_ms: 0, text }));
    await openDetail(note({ summary: 'S', segments }));
    await press(document.body, 'f', { ctrlKey: true });
    await flush();
    const field = $('.note-find input') as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    const type = async (text: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('a');
    expect($('.note-find__counter')?.textContent).toBe('');
    expect(document.querySelectorAll('mark')).toHaveLength(0);
    await type('an');
    expect($('.note-find__counter')?.textContent).toBe('1/3');
    for (let i = 0; i < 3; i++) await press(field, 'Enter');
    expect($('.note-find__counter')?.textContent).toBe('1/3');
    await press(field, 'Enter', { shiftKey: true });
    expect($('.note-find__counter')?.textContent).toBe('3/3');
    expect($('.transcript-hit--active')?.dataset.hit).toBe('2');
    await press(field, 'Escape');
    expect($('.note-find')).toBeNull();
  });

  it('a reload that answers an error turns the view into "This note no longer exists."', async () => {
    await openDetail(note());
    bridge.answers.set('notetaker_get', { reject: 'Meeting not found' });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    expect($('.note-detail__gone')?.textContent).toBe('This note no longer exists.');
    expect($('.note-detail__title')).toBeNull();
  });

  it('an imported note shows its notice in the meta line, a recorded one in the status line', async () => {
    await openDetail(note({ source: 'file', notice: 'From a file' }));
    expect($('.note-detail__notice')?.textContent).toContain('From a file');
    expect($('.note-detail__status')).toBeNull();
    await mounted!.unmount();
    mounted = undefined;
    await openDetail(note({ notice: 'Only your microphone was recorded', segments: [{ speaker: 'me', start_ms: 0, end_ms: 1, text: 'hi' }] }));
    expect($('.note-detail__status')?.textContent).toBe('Only your microphone was recorded');
    expect($('.note-detail__notice')).toBeNull();
  });

  it('people chips: the quoted name keyed lower-case with the address in the tooltip', async () => {
    await openDetail(note({ attendees: ['"Ana Ruiz" <ana@x.org>', 'ben.okafor@x.org'] }));
    const chips = Array.from(document.querySelectorAll<HTMLElement>('.note-person'));
    expect(chips.map((c) => [c.textContent, c.title])).toEqual([
      ['Ana Ruiz', 'ana@x.org · Notes with Ana Ruiz'],
      ['Ben Okafor', 'ben.okafor@x.org · Notes with Ben Okafor'],
    ]);
  });
});

describe('summary markdown', () => {
  it('no raw HTML, images or scripts; links inert; headings a level down; task items drawn', async () => {
    mounted = await render(
      <NoteMarkdown text={'# Title\n\nSee <b>bold</b> and <script>alert(1)</script> ![pic](x.png) [site](https://example.org)\n\n- [x] done\n- [ ] open\n- plain'} />,
    );
    const c = mounted.container;
    expect(c.querySelectorAll('script,img,b,a,iframe')).toHaveLength(0);
    expect(c.querySelector('h3')?.textContent).toBe('Title');
    expect(c.querySelector('h1')).toBeNull();
    expect(c.querySelector('.md-link')?.textContent).toBe('site');
    expect(Array.from(c.querySelectorAll('li')).map((li) => [li.className, li.textContent])).toEqual([
      ['md-task md-task--done', 'done'],
      ['md-task', 'open'],
      ['', 'plain'],
    ]);
    expect(c.textContent).toContain('bold');
  });

  it('raw HTML shows as the text it is: a name in angle brackets stays', async () => {
    mounted = await render(<NoteMarkdown text={'Action for <Ana>: call <b>Bo</b> back.'} />);
    expect(mounted.container.querySelector('b')).toBeNull();
    expect(mounted.container.textContent).toBe('Action for <Ana>: call <b>Bo</b> back.');
  });
});

describe('the notes screen', () => {
  const queries = () => bridge.argsOf('notetaker_list_notes').map((a) => (a as { query: { search: string | null } }).query.search);

  async function openScreen(list: NoteRow[]) {
    const { NotesScreen } = await import('../src/notetaker/notes/NotesScreen');
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: list, total: list.length } });
    bridge.answers.set('notetaker_people', { resolve: [] });
    bridge.answers.set('notetaker_summary_available', { resolve: true });
    bridge.answers.set('notetaker_get_status', { resolve: null });
    mounted = await render(<NotesScreen />);
    await flush();
  }
  const typeSearch = (text: string) =>
    act(async () => {
      const field = $('.notes-search__field') as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });

  it('typing quickly sends one query 180 ms after the last key; clearing sends null', async () => {
    await openScreen(rows(3));
    expect(queries()).toEqual([null]);
    // The page's clock, not the machine's: the keys come as quickly as the test says.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await typeSearch('a');
    await act(async () => vi.advanceTimersByTime(100));
    await typeSearch('an');
    await act(async () => vi.advanceTimersByTime(100));
    await typeSearch('ana');
    await act(async () => vi.advanceTimersByTime(179));
    expect(queries()).toEqual([null]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(queries()).toEqual([null, 'ana']);
    await typeSearch('');
    await act(async () => vi.advanceTimersByTime(180));
    vi.useRealTimers();
    await flush();
    expect(queries()).toEqual([null, 'ana', null]);
  });

  it('arrow keys move among rows only and stop at the ends; Enter opens the selected note', async () => {
    await openScreen(rows(3));
    const list = $('.notes-list__scroller')!;
    const selected = () => list.getAttribute('aria-activedescendant');
    await press(list, 'ArrowDown');
    expect(selected()).toBe('note-n0');
    await press(list, 'End');
    await press(list, 'ArrowDown');
    expect(selected()).toBe('note-n2');
    await press(list, 'Home');
    await press(list, 'ArrowUp');
    expect(selected()).toBe('note-n0');
    bridge.answers.set('notetaker_get', { resolve: note({ id: 'n0', title: 'n0' }) });
    await press(list, 'Enter');
    await flush();
    expect($('.note-detail')?.dataset.noteDetail).toBe('n0');
  });

  it('an empty search answer says "No notes match" with its hint, and "Clear filters" asks for everything again', async () => {
    await openScreen(rows(2));
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: [], total: 0 } });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await typeSearch('zebra');
    await act(async () => vi.advanceTimersByTime(200));
    vi.useRealTimers();
    await flush();
    expect(queries()).toEqual([null, 'zebra']);
    expect($('.nt-empty__title')?.textContent).toBe('No notes match');
    expect($('.nt-empty__body')?.textContent).toBe('Try other words or remove a filter.');
    await click(Array.from(document.querySelectorAll('.nt-empty__actions button')).find((b) => b.textContent === 'Clear filters') as HTMLElement);
    expect(($('.notes-search__field') as HTMLInputElement).value).toBe('');
  });

  it('summaries are asked for again on every change of the meetings, and an open note follows the answer', async () => {
    const { NotesScreen } = await import('../src/notetaker/notes/NotesScreen');
    bridge.answers.set('notetaker_list_notes', { resolve: { rows: rows(1), total: 1 } });
    bridge.answers.set('notetaker_people', { resolve: [] });
    bridge.answers.set('notetaker_summary_available', { resolve: false });
    bridge.answers.set('notetaker_get_status', { resolve: null });
    bridge.answers.set('notetaker_get', { resolve: note({ id: 'n0', title: 'n0' }) });
    mounted = await render(<NotesScreen />);
    await flush();
    await press($('.notes-list__scroller')!, 'ArrowDown');
    await press($('.notes-list__scroller')!, 'Enter');
    await flush();
    const offered = () => $('.note-detail__no-summary button')?.textContent;
    expect(offered()).toBe('Add an AI key to write summaries');
    expect(bridge.argsOf('notetaker_summary_available')).toHaveLength(1);
    // An AI key added meanwhile: the next change of the meetings brings the new answer.
    bridge.answers.set('notetaker_summary_available', { resolve: true });
    await act(async () => bridge.fire('notetaker-meetings-changed', null));
    await flush();
    expect(bridge.argsOf('notetaker_summary_available')).toHaveLength(2);
    expect(offered()).toBe('Write summary');
  });

  it('a note asked for from elsewhere (tray, popup, live panel) closes the notetaker settings window and opens', async () => {
    const { useNotetakerViewStore } = await import('../src/stores/notetakerView');
    await openScreen(rows(2));
    useNotetakerViewStore.getState().openSettings('calendars');
    bridge.answers.set('notetaker_get', { resolve: note({ id: 'n1', title: 'n1' }) });
    await act(async () => useNotetakerViewStore.getState().requestOpen('n1'));
    await flush();
    expect(useNotetakerViewStore.getState().settingsSection).toBeNull();
    expect($('.note-detail')?.dataset.noteDetail).toBe('n1');
  });

  it('a note asked for while another shows its delete question opens without that question', async () => {
    const { useNotetakerViewStore } = await import('../src/stores/notetakerView');
    await openScreen(rows(2));
    bridge.answers.set('notetaker_get', { resolve: note({ id: 'n0', title: 'n0' }) });
    await act(async () => useNotetakerViewStore.getState().requestOpen('n0'));
    await flush();
    await click($('.note-detail [aria-label="More"]'));
    await click(Array.from(document.querySelectorAll('[role="menuitem"]')).find((b) => b.textContent === 'Delete') as HTMLElement);
    expect($('.note-delete__confirm')).not.toBeNull();
    bridge.answers.set('notetaker_get', { resolve: note({ id: 'n1', title: 'n1' }) });
    await act(async () => useNotetakerViewStore.getState().requestOpen('n1'));
    await flush();
    expect($('.note-detail')?.dataset.noteDetail).toBe('n1');
    expect($('.note-delete__confirm')).toBeNull();
    expect(bridge.argsOf('notetaker_delete')).toEqual([]);
  });

  it('a note that records or is transcribed offers no delete, in the list menu and in the note', async () => {
    const deleteItem = () => Array.from(document.querySelectorAll('[role="menuitem"]')).find((b) => b.textContent === 'Delete');
    const rowMenu = async (id: string) => {
      await act(async () => {
        document.getElementById(`note-${id}`)!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
      });
      await flush();
    };
    await openScreen([noteRow('rec', { status: 'recording' }), noteRow('proc', { status: 'processing' }), noteRow('done')]);
    for (const [id, offered] of [['rec', false], ['proc', false], ['done', true]] as const) {
      await rowMenu(id);
      expect(deleteItem() !== undefined, id).toBe(offered);
      await press(document.body, 'Escape');
      await flush();
    }
    // The live status says so before the row does: a row still "ready" whose transcription began again.
    await act(async () =>
      bridge.fire('notetaker-status', { state: 'idle', meeting_id: null, title: null, elapsed_ms: 0, mic_level: 0, system_level: 0, processing: [{ meeting_id: 'done', title: 'done', progress: 0.5 }], auto_stop_at_ms: null, paused: false }),
    );
    await rowMenu('done');
    expect(deleteItem()).toBeUndefined();
    await mounted?.unmount();

    for (const [status, offered] of [['recording', false], ['processing', false], ['ready', true]] as const) {
      await openDetail(note({ status, segments: [{ speaker: 'me', start_ms: 0, end_ms: 1, text: 'hi' }] }));
      await click($('.note-detail [aria-label="More"]'));
      expect(deleteItem() !== undefined, status).toBe(offered);
      await mounted?.unmount();
    }
    mounted = undefined;
  });

  it('"/" focuses the search field unless typing in a field', async () => {
    await openScreen(rows(1));
    await press(document.body, '/');
    expect(document.activeElement).toBe($('.notes-search__field'));
  });
});
