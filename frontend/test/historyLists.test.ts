import { describe, expect, it } from 'vitest';
import { dayLabel } from '../src/lib/format';
import { todayRows } from '../src/pages/home/homeData';
import { applyHistoryUpdate, historyDays } from '../src/pages/history/historyList';
import { formatPlayerTime, playedShare } from '../src/shared/audio-player/playback';
import { fileUrl } from '../src/shared/audio-player/recordingUrl';
import { historyEntry } from './historyEntry';

const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
const entry = (id: number, timestamp: number, text = `text ${id}`, processed: string | null = null) =>
  historyEntry(id, text, { timestamp, post_processed_text: processed });
const t = (key: string) => key.split('.').pop()!;

describe('history day groups', () => {
  const list = [entry(4, at(2026, 3, 3, 0, 1)), entry(3, at(2026, 3, 2, 23, 59)), entry(2, at(2026, 3, 2, 8)), entry(1, at(2026, 2, 27, 9))];

  it('starts a group at each change of local day, across midnight', () => {
    expect(historyDays(list).map((g) => g.items.map((e) => e.id))).toEqual([[4], [3, 2], [1]]);
  });

  it('keeps the group of a day whose entries did not change, so that only touched days redraw', () => {
    const first = historyDays(list.slice(0, 3));
    const next = historyDays([...list.slice(0, 3), entry(0, at(2026, 3, 2, 7)), list[3]], first);
    expect(next[0]).toBe(first[0]);
    expect(next[1]).not.toBe(first[1]);
    expect(next[1].items.map((e) => e.id)).toEqual([3, 2, 0]);
    expect(next[2].items.map((e) => e.id)).toEqual([1]);
  });

  it.each([
    ['just after midnight', at(2026, 3, 3, 0, 2), ['today', 'yesterday']],
    ['a day later', at(2026, 3, 4, 12), ['yesterday', new Date(2026, 2, 2).toLocaleDateString('en-GB', { weekday: 'long', day: 'numeric', month: 'short' })]],
  ])('headings %s', (_, nowSeconds, labels) => {
    const groups = historyDays(list).slice(0, 2);
    expect(groups.map((g) => dayLabel(g.time, nowSeconds * 1000, t, 'en-GB'))).toEqual(labels);
  });
});

describe('history updates', () => {
  const list = [entry(2, 20), entry(1, 10)];
  it.each([
    ['added goes on top', { action: 'added', entry: entry(3, 30) }, [3, 2, 1], 'text 3'],
    ['updated is replaced in place', { action: 'updated', entry: entry(1, 10, 'new text') }, [2, 1], 'text 2'],
    ['deleted is ignored', { action: 'deleted', id: 2 }, [2, 1], 'text 2'],
    ['toggled is ignored', { action: 'toggled', id: 2 }, [2, 1], 'text 2'],
  ] as const)('%s', (_, update, ids, firstText) => {
    const next = applyHistoryUpdate(list, update);
    expect(next.map((e) => e.id)).toEqual(ids);
    expect(next[0].transcription_text).toBe(firstText);
  });

  it('an update replaces the text of its entry', () => {
    expect(applyHistoryUpdate(list, { action: 'updated', entry: entry(1, 10, 'new text') })[1].transcription_text).toBe('new text');
  });
});

describe('home rows', () => {
  it('show the post-processed text when it has words, else the transcription; empty ones are left out', () => {
    const rows = todayRows([entry(1, 1, ' raw ', '  '), entry(2, 2, 'raw', ' clean '), entry(3, 3, '  ', null), entry(4, 4, '', ' ')]);
    expect(rows.map((r) => [r.entry.id, r.text])).toEqual([
      [1, 'raw'],
      [2, 'clean'],
    ]);
  });
});

describe('player figures', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
  ])('time %d shows %s', (seconds, text) => expect(formatPlayerTime(seconds)).toBe(text));

  it.each([
    [0, 0, 0],
    [1, 4, 25],
    [3.95, 4, 100],
    [5, 4, 100],
    [-1, 4, 0],
  ])('played share of %d of %d is %d%%', (current, duration, share) => expect(playedShare(current, duration)).toBe(share));

  it('file URLs escape every segment', () => {
    expect(fileUrl('/data/rec #1?.wav')).toBe('orvak-file://localhost/data/rec%20%231%3F.wav');
  });
});
