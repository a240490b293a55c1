// What the recording pill knows, changed only by the back end's events (and the two timers of
// the page: the elapsed second and the slow model load). Pure, so the rules can be tested
// without a window.

export type OverlayKind = 'recording' | 'streaming' | 'transcribing' | 'processing' | OverlayNotice;
/** A line the back end shows for a few seconds after a dictation: what went wrong with its audio or its
 * transcription, that it gave no text, that its text was copied because the focus moved, or why the AI
 * clean-up did not run. */
export type OverlayNotice =
  | 'disk_full'
  | 'audio_lost'
  | 'nothing_recognized'
  | 'transcription_failed'
  | 'focus_moved'
  | 'ai_timeout'
  | 'ai_provider_error'
  | 'ai_invalid_answer'
  | 'ai_unreachable'
  | 'ai_too_long'
  | 'ai_failed';
export type Placement = 'top' | 'bottom' | 'left' | 'right';

export interface StreamText {
  committed: string;
  tentative: string;
}

export interface OverlayState {
  visible: boolean;
  kind: OverlayKind;
  ready: boolean;
  level: number;
  stream: StreamText;
  phase: 'listening' | 'working';
  workKind: 'transcribing' | 'polishing';
  modelLoading: boolean;
  slowLoad: boolean;
  slowLatch: boolean;
  elapsed: number;
  generation: number;
  placement: Placement;
}

export const INITIAL_OVERLAY: OverlayState = {
  visible: false,
  kind: 'recording',
  ready: false,
  level: 0,
  stream: { committed: '', tentative: '' },
  phase: 'listening',
  workKind: 'transcribing',
  modelLoading: false,
  slowLoad: false,
  slowLatch: false,
  elapsed: 0,
  generation: 0,
  placement: 'bottom',
};

export type OverlayAction =
  | { type: 'show'; kind: unknown }
  /** What the back end says the pill shows now, for a page that loaded late or again. */
  | { type: 'current'; kind: unknown; ready: boolean }
  | { type: 'hide' }
  | { type: 'ready' }
  | { type: 'level'; level: unknown }
  | { type: 'text'; payload: unknown }
  | { type: 'phase'; payload: unknown }
  | { type: 'loading'; started: boolean }
  | { type: 'slow' }
  | { type: 'tick' }
  | { type: 'placement'; placement: unknown };

export const NOTICES: readonly OverlayNotice[] = [
  'disk_full',
  'audio_lost',
  'nothing_recognized',
  'transcription_failed',
  'focus_moved',
  'ai_timeout',
  'ai_provider_error',
  'ai_invalid_answer',
  'ai_unreachable',
  'ai_too_long',
  'ai_failed',
];
const KINDS: readonly OverlayKind[] = ['recording', 'streaming', 'transcribing', 'processing', ...NOTICES];

export function isNotice(kind: OverlayKind): kind is OverlayNotice {
  return (NOTICES as readonly OverlayKind[]).includes(kind);
}

/** Any value other than top, left or right places the pill at the bottom. */
export function placementOf(value: unknown): Placement {
  return value === 'top' || value === 'left' || value === 'right' ? value : 'bottom';
}

/** Out-of-range levels are limited to 0..1; a non-number counts as 0. */
export function levelOf(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function latched(state: OverlayState): OverlayState {
  return state.slowLoad && state.kind === 'streaming' && !state.slowLatch ? { ...state, slowLatch: true } : state;
}

export function overlayReducer(state: OverlayState, action: OverlayAction): OverlayState {
  switch (action.type) {
    case 'show': {
      const kind = KINDS.includes(action.kind as OverlayKind) ? (action.kind as OverlayKind) : 'recording';
      let next: OverlayState = { ...state, kind, visible: true };
      if (kind === 'recording' || kind === 'streaming') next = { ...next, ready: false, level: 0, stream: { committed: '', tentative: '' } };
      if (kind === 'streaming')
        next = { ...next, phase: 'listening', workKind: 'transcribing', elapsed: 0, slowLatch: false, generation: state.generation + 1 };
      return latched(next);
    }
    case 'current': {
      const shown = overlayReducer(state, { type: 'show', kind: action.kind });
      return action.ready ? { ...shown, ready: true } : shown;
    }
    case 'hide':
      return { ...state, visible: false, ready: false };
    case 'ready':
      return { ...state, elapsed: 0, ready: true };
    case 'level':
      return { ...state, level: levelOf(action.level) };
    case 'text': {
      const p = (action.payload ?? {}) as Partial<StreamText>;
      return { ...state, stream: { committed: text(p.committed), tentative: text(p.tentative) } };
    }
    case 'phase': {
      const p = (action.payload ?? {}) as { phase?: unknown; kind?: unknown };
      const phase = p.phase === 'working' ? 'working' : 'listening';
      const workKind = p.kind === 'polishing' || p.kind === 'transcribing' ? p.kind : state.workKind;
      return { ...state, phase, workKind };
    }
    case 'loading':
      return action.started ? { ...state, modelLoading: true, slowLoad: false } : { ...state, modelLoading: false, slowLoad: false };
    case 'slow':
      return latched({ ...state, slowLoad: true });
    case 'tick':
      return counting(state) ? { ...state, elapsed: state.elapsed + 1 } : state;
    case 'placement':
      return { ...state, placement: placementOf(action.placement) };
  }
}

/** The elapsed seconds count while a recording shows and the microphone delivers audio. */
export function counting(state: OverlayState): boolean {
  return state.visible && state.ready && (state.kind === 'recording' || state.kind === 'streaming');
}

/** Minutes unpadded, a colon, two-digit seconds: 0:07, 12:34, 75:00. */
export function elapsedText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export interface CardLook {
  hasText: boolean;
  working: boolean;
  showLoading: boolean;
  open: boolean;
  narrow: boolean;
}

/** The streaming card's look, worked out from the state on every change. */
export function cardLook(state: OverlayState): CardLook {
  const hasText = state.stream.committed !== '' || state.stream.tentative !== '';
  const working = state.phase === 'working';
  const showLoading = state.slowLoad && !working && !hasText;
  const open = hasText || showLoading || (state.slowLatch && !working);
  return { hasText, working, showLoading, open, narrow: working && !hasText };
}
