// The one renderer of meeting transcripts: speaker blocks with their start times, the find
// text's matches highlighted and the active one scrolled to the middle of the view.
import { useEffect, useMemo, useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { formatClock, speakerLabel } from '../../lib/format';
import { cx } from '../kit/classes';
import { findTranscriptHits, type TranscriptBlock, type TranscriptHit } from './transcript';
import './transcript.css';

export interface TranscriptViewProps {
  blocks: readonly TranscriptBlock[];
  find?: string;
  /** The running number of the current match across all blocks; -1 for none. */
  activeHit?: number;
  compact?: boolean;
  className?: string;
}

/** The block's text cut into plain and highlighted runs; `first` numbers its first hit. */
function blockText(text: string, hits: readonly TranscriptHit[], first: number, activeHit: number): ReactNode[] {
  const runs: ReactNode[] = [];
  let at = 0;
  hits.forEach((hit, i) => {
    if (hit.start > at) runs.push(text.slice(at, hit.start));
    const number = first + i;
    runs.push(
      <mark key={number} data-hit={number} className={cx('transcript-hit', number === activeHit && 'transcript-hit--active')}>
        {text.slice(hit.start, hit.end)}
      </mark>,
    );
    at = hit.end;
  });
  if (at < text.length) runs.push(text.slice(at));
  return runs;
}

export function TranscriptView({ blocks, find = '', activeHit = -1, compact = false, className }: TranscriptViewProps) {
  const { t } = useTranslation();
  const root = useRef<HTMLDivElement>(null);
  const hits = useMemo(() => findTranscriptHits(blocks, find), [blocks, find]);
  const byBlock = useMemo(() => {
    const out = new Map<number, TranscriptHit[]>();
    for (const hit of hits) {
      const list = out.get(hit.block);
      if (list) list.push(hit);
      else out.set(hit.block, [hit]);
    }
    return out;
  }, [hits]);

  useEffect(() => {
    if (activeHit < 0) return;
    const run = root.current?.querySelector<HTMLElement>(`[data-hit="${activeHit}"]`);
    run?.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
  }, [activeHit, find]);

  let numbered = 0;
  return (
    <div ref={root} className={cx('transcript', compact && 'transcript--compact', className)}>
      {blocks.map((block, index) => {
        const own = byBlock.get(index) ?? [];
        const first = numbered;
        numbered += own.length;
        return (
          <div key={index} className="transcript-block">
            <div className="transcript-block__head">
              <span className={cx('transcript-block__speaker', block.speaker === 'me' && 'transcript-block__speaker--me')}>
                {speakerLabel(block.speaker, t)}
              </span>
              <span className="transcript-block__time nt-tabular">{formatClock(block.start_ms)}</span>
            </div>
            <p className="transcript-block__text">{blockText(block.text, own, first, activeHit)}</p>
          </div>
        );
      })}
    </div>
  );
}
