import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HistoryRow } from '../src/pages/history/HistoryRow';
import { useHistoryEntries } from '../src/pages/history/useHistoryEntries';
import { FakeBridge } from './fakeBridge';
import { historyEntry } from './historyEntry';
import { render, type RenderedElement } from './renderElement';
import { flush, renderHook } from './renderHook';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));
const { showError } = await import('../src/lib/toast');

const entry = (id: number, text?: string) => historyEntry(id, text);

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  vi.mocked(showError).mockClear();
});

describe('history entries', () => {
  const firstPage = { entries: [entry(3), entry(2)], has_more: true };

  it('pages by the last id, one request at a time, and stops when nothing is left', async () => {
    bridge.answers.set('get_history_entries', { resolve: firstPage });
    const list = await renderHook(() => useHistoryEntries());
    await flush();
    expect(list.current.entries.map((e) => e.id)).toEqual([3, 2]);
    bridge.hold('get_history_entries');
    await act(async () => {
      list.current.loadMore();
      list.current.loadMore();
    });
    expect(bridge.argsOf('get_history_entries')).toEqual([
      { cursor: null, limit: 30 },
      { cursor: 2, limit: 30 },
    ]);
    // The sentinel may ask again as soon as the page has come, before the list is drawn.
    bridge.answers.set('get_history_entries', { resolve: { entries: [], has_more: false } });
    await act(async () => {
      bridge.release('get_history_entries', { resolve: { entries: [entry(1)], has_more: false } });
      await Promise.resolve();
      await Promise.resolve();
      list.current.loadMore();
    });
    await flush();
    expect(bridge.argsOf('get_history_entries').map((a) => (a as { cursor: number | null }).cursor)).toEqual([null, 2, 1]);
    expect(list.current.entries.map((e) => e.id)).toEqual([3, 2, 1]);
    expect(list.current.hasMore).toBe(false);
    await list.unmount();
  });

  it('a refused delete reloads the first page and shows the toast; a refused star flips back', async () => {
    bridge.answers.set('get_history_entries', { resolve: firstPage });
    bridge.answers.set('delete_history_entry', { reject: 'database is locked' });
    bridge.answers.set('toggle_history_entry_saved', { reject: 'database is locked' });
    const list = await renderHook(() => useHistoryEntries());
    await flush();
    await act(async () => list.current.remove(2, 'Failed to delete entry. Please try again.'));
    await flush();
    expect(list.current.entries.map((e) => e.id)).toEqual([3, 2]);
    expect(bridge.argsOf('get_history_entries')).toHaveLength(2);
    expect(showError).toHaveBeenCalledWith('Failed to delete entry. Please try again.');
    await act(async () => list.current.toggleSaved(3));
    await flush();
    expect(list.current.entries[0].saved).toBe(false);
    await list.unmount();
  });

  it('puts an added entry on top and replaces an updated one', async () => {
    bridge.answers.set('get_history_entries', { resolve: firstPage });
    const list = await renderHook(() => useHistoryEntries());
    await flush();
    await act(async () => bridge.fire('history-update-payload', { action: 'added', entry: entry(4) }));
    await act(async () => bridge.fire('history-update-payload', { action: 'updated', entry: entry(2, 'again') }));
    expect(list.current.entries.map((e) => [e.id, e.transcription_text])).toEqual([
      [4, 'text 4'],
      [3, 'text 3'],
      [2, 'again'],
    ]);
    await list.unmount();
  });
});

describe('history row', () => {
  let row: RenderedElement | undefined;
  afterEach(async () => {
    await row?.unmount();
    row = undefined;
  });
  const button = (label: string) => document.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;

  it('a blank text shows the failure in italics and cannot be copied', async () => {
    row = await render(<HistoryRow entry={entry(1, '  ')} onToggleSaved={() => {}} onDelete={() => {}} />);
    expect(document.querySelector('.history-row__text--failed')!.textContent).toBe('Transcription failed. You can re-transcribe using the retry icon.');
    expect(button('Copy transcription to clipboard').disabled).toBe(true);
  });

  it('re-transcribing shows "Transcribing..." and disables the row until the call returns; a failure shows its toast', async () => {
    bridge.hold('retry_history_entry_transcription');
    row = await render(<HistoryRow entry={entry(1)} onToggleSaved={() => {}} onDelete={() => {}} />);
    await act(async () => button('Re-transcribe').click());
    expect(document.querySelector('.history-row__text--pulsing')!.textContent).toBe('Transcribing...');
    for (const label of ['Re-transcribe', 'Delete entry', 'Save transcription', 'Copy transcription to clipboard']) expect(button(label).disabled).toBe(true);
    await act(async () => bridge.release('retry_history_entry_transcription', { reject: 'no model' }));
    await flush();
    expect(document.querySelector('.history-row__text')!.textContent).toBe('text 1');
    expect(showError).toHaveBeenCalledWith('Failed to re-transcribe. Please try again.');
  });
});
