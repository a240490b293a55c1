import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n';
import { i18n } from '../src/i18n';
import { ImportSection } from '../src/notetaker/settings-window/import/ImportSection';
import { chosenPaths, importReportLine, importSkipLines } from '../src/notetaker/settings-window/import/importReport';
import { leadOptions } from '../src/notetaker/settings-window/NotetakerSection';
import { FakeBridge } from './fakeBridge';
import { click, render } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null, toast: { info: vi.fn(), success: vi.fn() } }));

const t = i18n.t.bind(i18n);
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

describe('import report texts', () => {
  it.each([
    [{ imported: 1, failed: [], skipped: [] }, 'Imported 1 note.'],
    [{ imported: 2, failed: [], skipped: [] }, 'Imported 2 notes.'],
    [{ imported: 2, failed: ['broken.json: not JSON'], skipped: [] }, 'Imported 2 notes. 1 file could not be read:'],
    [{ imported: 0, failed: ['a.txt: empty', 'b.srt: empty'], skipped: [] }, 'Imported 0 notes. 2 files could not be read:'],
  ])('%j reads "%s"', (report, line) => {
    expect(importReportLine(report, t)).toBe(line);
  });

  it('each file says how many lines it left out and why', () => {
    const report = {
      imported: 2,
      failed: [],
      skipped: [
        { file: 'call.srt', reason: 'unreadable_time', count: 1 },
        { file: 'call.json', reason: 'time_out_of_range', count: 3 },
        { file: 'call.json', reason: 'no_text', count: 2 },
      ],
    } as const;
    expect(importSkipLines({ ...report, skipped: [...report.skipped] }, t)).toEqual([
      'call.srt: 1 line left out (unreadable time)',
      'call.json: 3 lines left out (time out of range)',
      'call.json: 2 lines left out (no text)',
    ]);
  });

  it.each([
    [null, []],
    ['/a.vtt', ['/a.vtt']],
    [['/a.vtt', '/b.srt'], ['/a.vtt', '/b.srt']],
  ] as const)('the dialog answer %j gives %j', (answer, paths) => {
    expect(chosenPaths(answer as string | string[] | null)).toEqual(paths);
  });
});

describe('Import section', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge().install();
  });

  it('without Wispr Flow shows only the file import; one file goes as a list of one; a cancel keeps the report', async () => {
    bridge.answers.set('notetaker_wispr_pending', { resolve: null });
    bridge.answers.set('shell_dialog_open', { resolve: '/notes/one.vtt' });
    bridge.answers.set('notetaker_import', {
      resolve: { imported: 0, failed: ['one.vtt: no cues', 'x.srt: empty'], skipped: [{ file: 'one.vtt', reason: 'unreadable_time', count: 2 }] },
    });
    const page = await render(<ImportSection />);
    await settle();
    expect(page.container.querySelector('.nt-import__wispr')).toBeNull();
    await click(page.container.querySelector('[data-import="files"]'));
    await settle();
    expect(bridge.calls.find((c) => c.cmd === 'notetaker_import')?.args).toEqual({ paths: ['/notes/one.vtt'] });
    expect(page.container.querySelector('.nt-import__report')?.textContent).toBe('Imported 0 notes. 2 files could not be read:');
    expect(page.container.querySelector('.nt-import__tick')).toBeNull();
    expect([...page.container.querySelectorAll('.nt-import__failure')].map((e) => e.textContent)).toEqual(['one.vtt: no cues', 'x.srt: empty']);
    expect(page.container.querySelector('[data-import-skipped]')?.textContent).toBe('one.vtt: 2 lines left out (unreadable time)');

    bridge.answers.set('shell_dialog_open', { resolve: null });
    const before = bridge.calls.filter((c) => c.cmd === 'notetaker_import').length;
    await click(page.container.querySelector('[data-import="files"]'));
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === 'notetaker_import').length).toBe(before);
    expect(page.container.querySelectorAll('.nt-import__failure').length).toBe(2);
    await page.unmount();
  });

  it('a Wispr Flow import that brings everything over asks again and shows the done line with the report', async () => {
    bridge.answers.set('notetaker_wispr_pending', { resolve: 3 });
    bridge.answers.set('notetaker_import_wispr', {
      resolve: { imported: 3, failed: [], skipped: [{ file: 'Planning', reason: 'unreadable_line', count: 1 }] },
    });
    const page = await render(<ImportSection />);
    await settle();
    const button = page.container.querySelector('[data-import="wispr"]');
    expect(button?.textContent).toBe('Import 3 meetings from Wispr Flow');
    bridge.answers.set('notetaker_wispr_pending', { resolve: 0 });
    await click(button);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === 'notetaker_wispr_pending').length).toBe(2);
    expect(page.container.querySelector('.nt-import__done')?.textContent).toBe('All your Wispr Flow meetings are in Orvak.');
    expect(page.container.querySelector('.nt-import__wispr .nt-import__report')?.textContent).toBe('Imported 3 notes.');
    // What a meeting left out is said beside it.
    expect(page.container.querySelector('.nt-import__wispr [data-import-skipped]')?.textContent).toBe(
      'Planning: 1 line left out (unreadable line)',
    );
    await page.unmount();
  });
});

describe('reminder lead', () => {
  it('a stored lead that is none of the four choices is a fifth entry', () => {
    expect(leadOptions(45, t).map((o) => o.label)).toEqual([
      '30 seconds before',
      '1 minute before',
      '2 minutes before',
      '5 minutes before',
      '45 seconds before',
    ]);
    expect(leadOptions(60, t)).toHaveLength(4);
  });
});
