import { describe, expect, it, vi } from 'vitest';
import type { NoteRow } from '../src/lib/commands';
import { displayName, nameFromAddress, personOf, shortPeople } from '../src/notetaker/notes/attendees';
import {
  dayGroupLabel,
  dayItems,
  displayTitle,
  itemOffsets,
  listOwner,
  rowTime,
  seriesItems,
  seriesKey,
  snippetRuns,
  tileLetter,
  upperBound,
  visibleRange,
  type ListItem,
} from '../src/notetaker/notes/listItems';
import { buildQuery, dateFieldMidnight, NO_FILTERS, readGroupBy, readSort, refreshLimit, storeSort } from '../src/notetaker/notes/notesQuery';
import { menuPeople, suggestPeople } from '../src/notetaker/notes/people';
import { splitSummary } from '../src/notetaker/notes/summaryParts';
import { stepHit, transcriptText } from '../src/notetaker/notes/noteText';
import { noteRow } from './noteRow';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${JSON.stringify(values)}` : key);
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const row = (id: string, fields: Partial<NoteRow> = {}) => noteRow(id, { started_at: at(2026, 3, 11), ...fields });

describe('day labels (weeks start on Monday)', () => {
  const wednesday = at(2026, 3, 11, 12);
  const monday = at(2026, 3, 9, 10);
  it.each([
    [wednesday, at(2026, 3, 11, 8), 'notetaker.day.today'],
    [wednesday, at(2026, 3, 10, 23), 'notetaker.day.yesterday'],
    [wednesday, at(2026, 3, 9, 0), 'notetaker.notes.groups.thisWeek'],
    [wednesday, at(2026, 3, 8, 22), 'notetaker.notes.groups.lastWeek'],
    [wednesday, at(2026, 3, 2, 0), 'notetaker.notes.groups.lastWeek'],
    [wednesday, at(2026, 3, 1, 23), 'March 2026'],
    [wednesday, at(2026, 2, 20), 'February 2026'],
    [monday, at(2026, 3, 8, 9), 'notetaker.day.yesterday'],
    [monday, at(2026, 3, 7, 9), 'notetaker.notes.groups.lastWeek'],
    [monday, at(2026, 3, 2, 0), 'notetaker.notes.groups.lastWeek'],
    [monday, at(2026, 3, 1, 23), 'March 2026'],
  ])('now %s, note %s: %s', (now, note, label) => {
    expect(dayGroupLabel(note, now, t, 'en')).toBe(label);
  });

  it('row times: time of day until yesterday, weekday until last week, else day and month', () => {
    const now = at(2026, 3, 11, 12);
    // The blank before PM is a space or a narrow no-break space, by the engine's ICU data.
    expect(rowTime(at(2026, 3, 10, 15), now, 'en')).toBe(new Date(at(2026, 3, 10, 15)).toLocaleTimeString('en', { hour: 'numeric', minute: '2-digit' }));
    expect(rowTime(at(2026, 3, 10, 15), now, 'en')).toMatch(/^3:00\s?PM$/u);
    expect(rowTime(at(2026, 3, 3, 15), now, 'en')).toBe('Tue');
    expect(rowTime(at(2026, 2, 27, 15), now, 'en')).toBe('Feb 27');
  });

  it('a header goes before each change of label, the same labels reversed when oldest first', () => {
    const now = at(2026, 3, 11, 12);
    const rows = [row('a', { started_at: at(2026, 3, 11, 9) }), row('b', { started_at: at(2026, 3, 11, 8) }), row('c', { started_at: at(2026, 3, 10) })];
    const kinds = (items: ListItem[]) => items.map((i) => (i.kind === 'header' ? i.label : i.kind === 'row' ? i.row.id : i.key));
    expect(kinds(dayItems(rows, now, t, 'en'))).toEqual(['notetaker.day.today', 'a', 'b', 'notetaker.day.yesterday', 'c']);
    expect(kinds(dayItems([...rows].reverse(), now, t, 'en'))).toEqual(['notetaker.day.yesterday', 'c', 'notetaker.day.today', 'b', 'a']);
  });
});

describe('meeting series', () => {
  it.each([
    ['Weekly sync - Mar 3', 'Weekly sync', 'weekly sync'],
    ['Weekly sync - Mar 10', 'Weekly sync', 'weekly sync'],
    ['Standup #12', 'Standup', 'standup'],
    ['Standup #13', 'Standup', 'standup'],
    ['12', '12', '12'],
    ['🚀 Launch: review of the 3rd draft', 'Launch', 'launch'],
    ['Board | June 21st', 'Board', 'board'],
    ['Retro – 2nd sprint', 'Retro', 'retro'],
    ['March planning 2026', 'March planning 2026', 'planning'],
    ['1:1 Ana', '1:1 Ana', 'ana'],
  ])('%j shows %j keyed %j', (title, shown, key) => {
    expect(displayTitle(title)).toBe(shown);
    expect(seriesKey(title)).toBe(key);
  });

  it('folds notes of one key into a series, newest group first, lone notes under "Other" last', () => {
    const rows = [
      row('s13', { title: 'Standup #13', started_at: at(2026, 3, 11) }),
      row('one', { title: 'Design review', started_at: at(2026, 3, 10) }),
      row('w10', { title: 'Weekly sync - Mar 10', started_at: at(2026, 3, 10, 9) }),
      row('w3', { title: 'Weekly sync - Mar 3', started_at: at(2026, 3, 3) }),
      row('s12', { title: 'Standup #12', started_at: at(2026, 3, 9) }),
      row('two', { title: 'Hiring', started_at: at(2026, 3, 1) }),
    ];
    const closed = seriesItems(rows, new Set(), 'Other');
    expect(closed.map((i) => (i.kind === 'series' ? [i.key, i.label, i.count, i.open] : null))).toEqual([
      ['standup', 'Standup', 2, false],
      ['weekly sync', 'Weekly sync', 2, false],
      ['__other', 'Other', 2, false],
    ]);
    const open = seriesItems(rows, new Set(['weekly sync', '__other']), 'Other');
    expect(open.map((i) => (i.kind === 'row' ? i.row.id : i.kind === 'series' ? i.key : ''))).toEqual(['standup', 'weekly sync', 'w10', 'w3', '__other', 'one', 'two']);
  });

  it('without lone notes there is no "Other"', () => {
    const rows = [row('a', { title: 'Sync 1' }), row('b', { title: 'Sync 2' })];
    expect(seriesItems(rows, new Set(), 'Other').map((i) => (i.kind === 'series' ? i.key : ''))).toEqual(['sync']);
  });
});

describe('attendee names', () => {
  it.each([
    ['ana.ruiz@example.org', 'Ana Ruiz'],
    ['jean-luc_picard@x', 'Jean Luc Picard'],
    ['...@x', '...@x'],
  ])('name from the address %j is %j', (address, name) => {
    expect(nameFromAddress(address)).toBe(name);
  });

  it.each([
    ['"Ana Ruiz" <ana@x.org>', 'Ana Ruiz'],
    ['Ben <ben.okafor@x.org>', 'Ben'],
    ['<chloe.martin@x.org>', 'Chloe Martin'],
    ['dmitri.ivanov@x.org', 'Dmitri Ivanov'],
    ['Eve', 'Eve'],
  ])('display name of %j is %j', (raw, name) => {
    expect(displayName(raw)).toBe(name);
  });

  it.each([
    [[], ''],
    [['Ana Ruiz'], 'Ana'],
    [['Ana Ruiz', 'ben@x.org'], 'Ana, Ben'],
    [['Ana Ruiz', 'Ben Okafor', 'c@x', 'd@x', 'e@x'], 'Ana, Ben +3'],
  ])('short people text of %j is %j', (list, text) => {
    expect(shortPeople(list)).toBe(text);
  });

  it.each([
    ['"Ana Ruiz" <ana.ruiz@example.org>', { key: 'ana ruiz', name: 'Ana Ruiz', address: 'ana.ruiz@example.org' }],
    ['ana.ruiz@example.org', { key: 'ana.ruiz@example.org', name: 'Ana Ruiz', address: 'ana.ruiz@example.org' }],
    ['  Ben   Okafor  ', { key: 'ben okafor', name: 'Ben Okafor', address: null }],
    ['<ANA@X.ORG>', { key: 'ana@x.org', name: 'ANA', address: 'ANA@X.ORG' }],
    ['   ', null],
    ['<>', null],
  ])('person of %j', (raw, person) => {
    expect(personOf(raw)).toEqual(person);
  });

  it('the tile shows the other person when the user is on every note', () => {
    const me = 'Me <me@x.org>';
    const rows = [row('a', { attendees: [me, 'Ana <a@x>'] }), row('b', { attendees: [me, 'Ben <b@x>'] }), row('c', { title: 'retro', attendees: ['ME <me@x.org>'] })];
    const owner = listOwner(rows);
    expect(owner).toBe('me <me@x.org>');
    expect(tileLetter(rows[0], owner)).toBe('A');
    expect(tileLetter(rows[2], owner)).toBe('R');
    expect(tileLetter(row('x', { title: '  #42 sync' }), null)).toBe('4');
    expect(tileLetter(row('x', { title: '—' }), null)).toBe('·');
  });

  it('no owner with fewer than three rows with people, or none on more than half', () => {
    expect(listOwner([row('a', { attendees: ['x'] }), row('b', { attendees: ['x'] })])).toBeNull();
    expect(listOwner([row('a', { attendees: ['x'] }), row('b', { attendees: ['y'] }), row('c', { attendees: ['z'] })])).toBeNull();
  });
});

describe('virtual list geometry', () => {
  const items: ListItem[] = [
    { kind: 'header', label: 'Today' },
    ...Array.from({ length: 30 }, (_, i): ListItem => ({ kind: 'row', row: row(`r${i}`, { snippet: i === 1 ? 'x' : null }) })),
  ];
  const offsets = itemOffsets(items);

  it('offsets are the running sum of 32, 56 and 76', () => {
    expect(offsets.slice(0, 4)).toEqual([0, 32, 88, 164]);
    expect(offsets[items.length]).toBe(32 + 76 + 29 * 56);
  });

  it.each([
    [-1, 0],
    [0, 1],
    [31, 1],
    [32, 2],
    [100, 3],
    [1e9, 31],
  ])('ub(%i) is %i', (y, n) => {
    expect(upperBound(offsets, items.length, y)).toBe(n);
  });

  it.each([
    [0, 600, [0, 17]],
    [1000, 300, [11, 30]],
    [1500, 600, [20, 31]],
  ])('scroll %i, viewport %i draws %j (six items overscan)', (s, v, range) => {
    expect(visibleRange(offsets, items.length, s, v)).toEqual(range);
  });

  it('draws at most the visible rows plus 12 over 10,000 rows', () => {
    const many: ListItem[] = Array.from({ length: 10_000 }, (_, i) => ({ kind: 'row', row: row(`r${i}`) }));
    const o = itemOffsets(many);
    for (const s of [0, 56 * 500 + 13, 56 * 9_990]) {
      const [from, to] = visibleRange(o, many.length, s, 600);
      expect(to - from).toBeLessThanOrEqual(Math.ceil(600 / 56) + 1 + 12);
    }
  });
});

describe('snippets', () => {
  it('markers cut the text into plain and highlighted runs and are not shown', () => {
    expect(snippetRuns('say \u0002budget\u0003 now')).toEqual([
      { text: 'say ', hit: false },
      { text: 'budget', hit: true },
      { text: ' now', hit: false },
    ]);
    expect(snippetRuns('…\u0002<b>x</b>\u0003')).toEqual([
      { text: '…', hit: false },
      { text: '<b>x</b>', hit: true },
    ]);
  });
});

describe('summary parts', () => {
  it.each([
    [null, { summary: null, notes: null }],
    ['Plain text.\n', { summary: 'Plain text.', notes: null }],
    ['Intro.\n## Your notes\n- one\n- two', { summary: 'Intro.', notes: '- one\n- two' }],
    ['## your NOTES  \r\nmine', { summary: null, notes: 'mine' }],
    ['Intro\n## Your notes\n', { summary: 'Intro', notes: null }],
    ['Intro\n## Your notes are here\nx', { summary: 'Intro\n## Your notes are here\nx', notes: null }],
    ['Intro\n##Your notes\nx', { summary: 'Intro\n##Your notes\nx', notes: null }],
    ['A\n## Your notes\nB\n## Your notes\nC', { summary: 'A', notes: 'B\n## Your notes\nC' }],
  ])('%j', (text, parts) => {
    expect(splitSummary(text)).toEqual(parts);
  });
});

describe('the query', () => {
  it('sends trimmed search or null, the person key and the date bounds', () => {
    const filters = { ...NO_FILTERS, person: { key: 'ana ruiz', name: 'Ana Ruiz' }, date: { preset: 'custom' as const, from: 1, to: 2 } };
    expect(buildQuery('  ana ', filters, 'title', 80, 0)).toEqual({
      search: 'ana',
      folder: null,
      person: 'ana ruiz',
      has_summary: null,
      source: null,
      date_from: 1,
      date_to: 2,
      sort: 'title',
      limit: 80,
      offset: 0,
    });
    expect(buildQuery('   ', NO_FILTERS, 'newest', 80, 0).search).toBeNull();
  });

  it.each([
    [0, 80],
    [300, 300],
    [700, 500],
  ])('a refresh after %i rows asks for %i', (held, limit) => {
    expect(refreshLimit(held)).toBe(limit);
  });

  it('To 2026-03-10 sends the local midnight of the 11th', () => {
    expect(dateFieldMidnight('2026-03-10', true)).toBe(new Date(2026, 2, 11).getTime());
    expect(dateFieldMidnight('2026-03-10', false)).toBe(new Date(2026, 2, 10).getTime());
    expect(dateFieldMidnight('', true)).toBeNull();
  });

  it('stored sort and grouping read back, unknown values read as the defaults, storage errors ignored', () => {
    localStorage.setItem('orvak.notes.sort', 'size');
    localStorage.setItem('orvak.notes.groupBy', 'Series');
    expect([readSort(), readGroupBy()]).toEqual(['newest', 'date']);
    storeSort('longest');
    localStorage.setItem('orvak.notes.groupBy', 'series');
    expect([readSort(), readGroupBy()]).toEqual(['longest', 'series']);
    const unavailable = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('no storage');
    });
    try {
      expect(readSort()).toBe('newest');
      expect(() => storeSort('title')).not.toThrow();
    } finally {
      unavailable.mockRestore();
    }
  });
});

describe('people', () => {
  const people = [
    { key: 'ana ruiz', name: 'Ana Ruiz', count: 3 },
    { key: 'bob andrews', name: 'Bob Andrews', count: 2 },
    { key: 'dana', name: 'Dana', count: 2 },
    { key: 'andy', name: 'Andy', count: 1 },
    { key: 'anne', name: 'Anne', count: 1 },
  ];
  it.each([
    ['a', null, []],
    ['an', null, ['ana ruiz', 'bob andrews', 'andy']],
    [' AN ', 'ana ruiz', ['bob andrews', 'andy', 'anne']],
    ['ruiz', null, ['ana ruiz']],
  ])('%j (filtered on %j) suggests %j', (text, filtered, keys) => {
    expect(suggestPeople(people, text, filtered).map((p) => p.key)).toEqual(keys);
  });
  it('the menu finds names that contain the text', () => {
    expect(menuPeople(people, 'an').map((p) => p.key)).toEqual(['ana ruiz', 'bob andrews', 'dana', 'andy', 'anne']);
    expect(menuPeople(people, '').length).toBe(5);
  });
});

describe('copy texts and find steps', () => {
  it('the transcript copies as speaker [time], text, blocks one empty line apart', () => {
    const blocks = [
      { speaker: 'me', start_ms: 65_000, text: 'Hello.' },
      { speaker: 'them', start_ms: 3_725_000, text: 'Hi.' },
    ];
    const tr = (key: string) => ({ 'notetaker.speaker.you': 'You', 'notetaker.speaker.them': 'Them' })[key] ?? key;
    expect(transcriptText(blocks, tr)).toBe('You [01:05]\nHello.\n\nThem [1:02:05]\nHi.');
  });
  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, -1],
  ])('from %i by %i over %i hits gives %i', (index, step, hits, next) => {
    expect(stepHit(index, step, hits)).toBe(next);
  });
});
