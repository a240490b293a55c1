// The live panel's rules that do not draw: what one event does to the panel's state, the
// steps after Stop, and the text that "Copy all" puts on the clipboard.
import type { NotetakerStatus, PanelPhase, PanelState, SummaryStep, TranscriptSegment } from '../../lib/commands';
import { formatClock, speakerLabel, type Translate } from '../../lib/format';
import type { TranscriptBlock } from '../transcript';

export interface LiveView {
  panel: PanelState | null;
  segments: TranscriptSegment[];
  elapsed: number;
  level: number;
  autoStopAt: number | null;
  paused: boolean;
}

export const EMPTY_VIEW: LiveView = { panel: null, segments: [], elapsed: 0, level: 0, autoStopAt: null, paused: false };

const byStart = (list: TranscriptSegment[]) => [...list].sort((a, b) => a.start_ms - b.start_ms);

/** A new meeting's first panel state empties the transcript. */
export function applyPanel(view: LiveView, panel: PanelState): LiveView {
  const sameMeeting = view.panel?.meeting_id === panel.meeting_id;
  return { ...view, panel, segments: sameMeeting ? view.segments : [] };
}

/** Lines of another meeting never show. */
export function applyLiveSegments(view: LiveView, meetingId: string, segments: TranscriptSegment[]): LiveView {
  if (!view.panel || view.panel.meeting_id !== meetingId) return view;
  return { ...view, segments: byStart([...view.segments, ...segments]) };
}

/** Another meeting's status or an idle recorder clears the marks but keeps the shown time. */
export function applyStatus(view: LiveView, status: NotetakerStatus): LiveView {
  if (status.state === 'recording' && view.panel && status.meeting_id === view.panel.meeting_id)
    return {
      ...view,
      elapsed: status.elapsed_ms,
      level: Math.max(status.mic_level, status.system_level),
      autoStopAt: status.auto_stop_at_ms ?? null,
      paused: status.paused,
    };
  return { ...view, level: 0, autoStopAt: null, paused: false };
}

export type StepState = 'done' | 'active' | 'todo' | 'muted' | 'failed';
type Step = 'saving' | 'transcribing' | 'summarizing' | 'done';
const ORDER: readonly Step[] = ['saving', 'transcribing', 'summarizing', 'done'];

export function stepState(step: Step, phase: PanelPhase): 'done' | 'active' | 'todo' {
  if (phase === 'done') return 'done';
  const at = ORDER.indexOf(phase as Step);
  const of = ORDER.indexOf(step);
  if (at > of) return 'done';
  return at === of ? 'active' : 'todo';
}

export interface StepRow {
  key: string;
  label: string;
  state: StepState;
  detail?: string;
  addKey?: boolean;
}

export function processingSteps(phase: PanelPhase, progress: number | null | undefined, summary: SummaryStep, error: string | null, t: Translate): StepRow[] {
  if (phase === 'failed') return [{ key: 'failed', label: error || t('notetaker.panel.failed'), state: 'failed' }];
  const rows: StepRow[] = [{ key: 'saving', label: t('notetaker.panel.steps.saving'), state: stepState('saving', phase) }];
  const transcript: StepRow = { key: 'transcribing', label: t('notetaker.panel.steps.transcript'), state: stepState('transcribing', phase) };
  if (phase === 'transcribing' && typeof progress === 'number' && progress > 0) transcript.detail = `${Math.round(progress * 100)}%`;
  rows.push(transcript);
  if (summary === 'runs') rows.push({ key: 'summarizing', label: t('notetaker.panel.steps.summary'), state: stepState('summarizing', phase) });
  if (summary === 'needs_key') rows.push({ key: 'needsKey', label: t('notetaker.panel.steps.summaryNeedsKey'), state: 'muted', addKey: true });
  rows.push({ key: 'done', label: t('notetaker.panel.steps.done'), state: phase === 'done' ? 'done' : 'todo' });
  return rows;
}

export function copyAllText(blocks: readonly TranscriptBlock[], t: Translate): string {
  return blocks.map((block) => `${speakerLabel(block.speaker, t)} [${formatClock(block.start_ms)}]\n${block.text}`).join('\n\n');
}

/** Following the newest lines: the end less than this far below the visible part (px). */
export const FOLLOW_SLACK_PX = 48;
export const nearEnd = (scrollTop: number, clientHeight: number, scrollHeight: number) => scrollHeight - (scrollTop + clientHeight) < FOLLOW_SLACK_PX;
