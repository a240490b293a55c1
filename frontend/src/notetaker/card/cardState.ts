// The dictation card's text: every "dictation-card" event replaces it and starts a new
// generation; the answer asked for at load counts only while no event has brought a text,
// because the back end may have sent the first card before the page existed.

export interface CardState {
  text: string | null;
  generation: number;
  heardEvent: boolean;
}

export const INITIAL_CARD: CardState = { text: null, generation: 0, heardEvent: false };

export type CardAction = { type: 'event'; payload: unknown } | { type: 'loaded'; text: unknown };

export function cardReducer(state: CardState, action: CardAction): CardState {
  if (action.type === 'event') {
    const text = (action.payload as { text?: unknown } | null)?.text;
    return { text: typeof text === 'string' ? text : null, generation: state.generation + 1, heardEvent: true };
  }
  if (state.heardEvent || typeof action.text !== 'string') return state;
  return { ...state, text: action.text };
}
