import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HomePage } from '../src/pages/home/HomePage';
import { FakeBridge } from './fakeBridge';
import { historyEntry } from './historyEntry';
import { render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn(), Toaster: () => null }));
vi.mock('../src/shared/audio-player/recordingUrl', () => ({
  loadRecordingUrl: vi.fn(async (name: string) => (name === 'broken.wav' ? null : `blob:${name}`)),
  releaseRecordingUrl: vi.fn(),
}));

const { showError } = await import('../src/lib/toast');

/** Audio elements the page makes, with what was asked of them. */
class FakeAudio {
  static made: FakeAudio[] = [];
  paused = true;
  onended: (() => void) | null = null;
  constructor(readonly src: string) {
    FakeAudio.made.push(this);
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

const entry = (id: number, text: string, file = `r${id}.wav`) => historyEntry(id, text, { file_name: file });
const stats = (over: Record<string, unknown> = {}) => ({
  total_words: 12345,
  words_per_minute: null,
  day_streak: 3,
  today: [entry(2, 'second'), entry(1, 'first'), entry(3, 'broken', 'broken.wav')],
  first_name: 'Ada',
  ...over,
});

let bridge: FakeBridge;
let page: RenderedElement | undefined;
const mount = async (answer = stats(), firstVisit = false) => {
  bridge.answers.set('get_dictation_stats', { resolve: answer });
  page = await render(<HomePage firstVisit={firstVisit} />);
  await act(async () => {});
};
const value = (stat: string) => document.querySelector(`[data-stat="${stat}"] .home-stats__value`)!.textContent;
const play = (id: number) =>
  act(async () => {
    document.querySelector<HTMLButtonElement>(`[data-entry-id="${id}"] button[aria-label="Play recording"], [data-entry-id="${id}"] button[aria-label="Pause"]`)!.click();
  });

beforeEach(() => {
  bridge = new FakeBridge().install();
  FakeAudio.made = [];
  vi.stubGlobal('Audio', FakeAudio);
  vi.mocked(showError).mockClear();
});
afterEach(async () => {
  await page?.unmount();
  page = undefined;
  vi.unstubAllGlobals();
});

describe('Home page', () => {
  it.each([
    [null, 'Not yet'],
    [0, '0'],
    [142, '142'],
  ])('words per minute %s shows %s; numbers are grouped', async (wpm, shown) => {
    await mount(stats({ words_per_minute: wpm }));
    expect(value('wpm')).toBe(shown);
    expect(value('words')).toBe('12,345');
    expect(document.querySelector('h1')!.textContent).toBe('Welcome back, Ada');
  });

  it.each([
    [false, 'Ada', 'Welcome back, Ada'],
    [false, null, 'Welcome back'],
    [true, 'Ada', 'Welcome, Ada'],
    [true, null, 'Welcome to Orvak'],
  ])('a first visit %s with the name %s is greeted "%s"', async (firstVisit, name, greeting) => {
    await mount(stats({ first_name: name }), firstVisit);
    expect(document.querySelector('h1')!.textContent).toBe(greeting);
  });

  it('play on A then B stops A and plays B; B again pauses it; a recording without a URL shows the error', async () => {
    await mount();
    await play(1);
    await play(2);
    const [a, b] = FakeAudio.made;
    expect([a.src, a.paused, b.src, b.paused]).toEqual(['blob:r1.wav', true, 'blob:r2.wav', false]);
    expect(document.querySelector('[data-entry-id="2"] [aria-pressed="true"]')).not.toBeNull();
    await play(2);
    expect(b.paused).toBe(true);
    expect(document.querySelector('[aria-pressed="true"]')).toBeNull();
    await play(3);
    expect(showError).toHaveBeenCalledWith("Couldn't play this recording.");
    expect(FakeAudio.made).toHaveLength(2);
  });

  it('reloads the numbers on every history event', async () => {
    await mount();
    bridge.answers.set('get_dictation_stats', { resolve: stats({ total_words: 12350, today: [entry(4, 'new one'), ...stats().today] }) });
    await act(async () => bridge.fire('history-update-payload', { action: 'deleted', id: 9 }));
    await act(async () => {});
    expect(value('words')).toBe('12,350');
    expect(document.querySelector('.home-row')!.getAttribute('data-entry-id')).toBe('4');
  });
});
