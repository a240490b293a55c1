import { describe, expect, it } from 'vitest';
import { cardReducer, INITIAL_CARD, type CardAction } from '../src/notetaker/card/cardState';

const run = (...actions: CardAction[]) => actions.reduce(cardReducer, INITIAL_CARD);

describe("the card's first text", () => {
  it('the load answer shows when no event came first', () => {
    expect(run({ type: 'loaded', text: 'from the back end' })).toMatchObject({ text: 'from the back end', generation: 0 });
  });

  it('a load answer after an event does not replace its text', () => {
    expect(run({ type: 'event', payload: { text: 'the event' } }, { type: 'loaded', text: 'stale' })).toMatchObject({
      text: 'the event',
      generation: 1,
    });
  });

  it('no text at load leaves the card empty; each event is a new generation', () => {
    expect(run({ type: 'loaded', text: null }).text).toBeNull();
    const s = run({ type: 'event', payload: { text: 'one' } }, { type: 'event', payload: { text: 'two' } });
    expect(s).toMatchObject({ text: 'two', generation: 2 });
  });
});
