import { describe, expect, it } from 'vitest';
import { cardLook, counting, elapsedText, INITIAL_OVERLAY, isNotice, overlayReducer, placementOf, type OverlayAction, type OverlayState } from '../src/overlay/overlayState';

const run = (...actions: OverlayAction[]): OverlayState => actions.reduce(overlayReducer, INITIAL_OVERLAY);

describe('the pill timer', () => {
  it.each([
    [0, '0:00'],
    [1, '0:01'],
    [7, '0:07'],
    [59, '0:59'],
    [60, '1:00'],
    [754, '12:34'],
    [4500, '75:00'],
  ])('%i s reads %s', (seconds, text) => expect(elapsedText(seconds)).toBe(text));

  it('counts only while a recording shows and audio flows, and stops without reset when hidden', () => {
    const shown = run({ type: 'show', kind: 'recording' }, { type: 'tick' });
    expect(shown.elapsed).toBe(0);
    const counted = run({ type: 'show', kind: 'recording' }, { type: 'ready' }, { type: 'tick' }, { type: 'tick' });
    expect(counted.elapsed).toBe(2);
    const hidden = [{ type: 'hide' } as const, { type: 'tick' } as const].reduce(overlayReducer, counted);
    expect(hidden.elapsed).toBe(2);
    const working = overlayReducer(counted, { type: 'show', kind: 'transcribing' });
    expect(overlayReducer(working, { type: 'tick' }).elapsed).toBe(2);
  });
});

describe('overlay events', () => {
  it.each([
    ['recording', false, { visible: true, kind: 'recording', ready: false }],
    ['recording', true, { visible: true, kind: 'recording', ready: true }],
    ['streaming', true, { visible: true, kind: 'streaming', ready: true, generation: 1 }],
    ['transcribing', true, { visible: true, kind: 'transcribing', ready: true }],
  ] as const)('a page that loads during a dictation takes up %s (ready %s)', (kind, ready, expected) => {
    expect(run({ type: 'current', kind, ready })).toMatchObject(expected);
  });

  it('a second streaming dictation clears the words, resets the timer and starts a new generation', () => {
    const first = run(
      { type: 'show', kind: 'streaming' },
      { type: 'ready' },
      { type: 'tick' },
      { type: 'text', payload: { committed: 'hello', tentative: ' wor' } },
      { type: 'phase', payload: { phase: 'working', kind: 'polishing' } },
      { type: 'hide' },
    );
    const second = overlayReducer(first, { type: 'show', kind: 'streaming' });
    expect(second).toMatchObject({ generation: 2, elapsed: 0, ready: false, phase: 'listening', workKind: 'transcribing' });
    expect(second.stream).toEqual({ committed: '', tentative: '' });
    expect(cardLook(second).open).toBe(false);
  });

  it('"transcribing" keeps the last level and ready flag', () => {
    const s = run({ type: 'show', kind: 'recording' }, { type: 'ready' }, { type: 'level', level: 0.4 }, { type: 'show', kind: 'transcribing' });
    expect(s).toMatchObject({ kind: 'transcribing', ready: true, level: 0.4 });
  });

  it.each([
    [1.7, 1],
    [-0.2, 0],
    ['loud', 0],
    [null, 0],
    [Number.NaN, 0],
    [0.5, 0.5],
  ])('a mic-level of %s is taken as %s', (level, taken) => expect(run({ type: 'level', level }).level).toBe(taken));

  it.each([
    ['disk_full', 'disk_full', true],
    ['audio_lost', 'audio_lost', true],
    ['nothing_recognized', 'nothing_recognized', true],
    ['disk_nearly_full', 'recording', false],
  ])('a show of %s shows %s, a notice: %s', (kind, shown, notice) => {
    const s = run({ type: 'show', kind: 'recording' }, { type: 'ready' }, { type: 'tick' }, { type: 'show', kind });
    expect(s).toMatchObject({ kind: shown, visible: true });
    expect(isNotice(s.kind)).toBe(notice);
    // A notice is no recording: the timer stands still.
    if (notice) expect(counting(s)).toBe(false);
  });

  it('a phase without a kind keeps the work kind', () => {
    const s = run({ type: 'phase', payload: { phase: 'working', kind: 'polishing' } }, { type: 'phase', payload: { phase: 'working' } });
    expect(s.workKind).toBe('polishing');
  });

  it.each([
    ['top', 'top'],
    ['left', 'left'],
    ['right', 'right'],
    ['bottom', 'bottom'],
    ['middle', 'bottom'],
    [undefined, 'bottom'],
  ])('placement %s is %s', (value, placement) => expect(placementOf(value)).toBe(placement));
});

describe('the streaming card', () => {
  const streaming = run({ type: 'show', kind: 'streaming' });

  it('a slow load shows "Loading model..." and keeps the card open after the load until words or work', () => {
    const slow = [{ type: 'loading', started: true } as const, { type: 'slow' } as const].reduce(overlayReducer, streaming);
    expect(cardLook(slow)).toMatchObject({ showLoading: true, open: true });
    const loaded = overlayReducer(slow, { type: 'loading', started: false });
    expect(cardLook(loaded)).toMatchObject({ showLoading: false, open: true });
    const working = overlayReducer(loaded, { type: 'phase', payload: { phase: 'working' } });
    expect(cardLook(working)).toMatchObject({ open: false, narrow: true });
  });

  it('a quick load never opens the card', () => {
    const s = [{ type: 'loading', started: true } as const, { type: 'loading', started: false } as const].reduce(overlayReducer, streaming);
    expect(cardLook(s)).toMatchObject({ showLoading: false, open: false });
  });

  it('words open it; work with words keeps it open and wide', () => {
    const words = overlayReducer(streaming, { type: 'text', payload: { committed: '', tentative: 'hi' } });
    expect(cardLook(words)).toMatchObject({ hasText: true, open: true });
    expect(cardLook(overlayReducer(words, { type: 'phase', payload: { phase: 'working' } }))).toMatchObject({ open: true, narrow: false });
  });
});
