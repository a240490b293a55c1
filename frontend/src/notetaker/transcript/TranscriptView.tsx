// The one renderer of meeting transcripts: speaker blocks with their start times, the find
// text's matches highlighted and the active one scrolled to the middle of the view.
import { memo, useEffect, useMemo, useRef, type ReactNode } from 'react';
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

interface BlockProps {
  block: TranscriptBlock;
  hits: readonly TranscriptHit[];
  first: number;
  activeHit: number;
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
        const own = byBlock.get(index) ?? NO_HITS;
        const first = numbered;
        numbered += own.length;
        const active = activeHit >= first && activeHit < numbered ? activeHit : -1;
        return <Block key={index} block={block} hits={own} first={own.length ? first : 0} activeHit={active} />;
      })}
    </div>
  );
}

const NO_HITS: readonly TranscriptHit[] = [];

// A block is drawn again only when its text, its hits or its active hit change: stepping
// through the matches of a long transcript redraws two blocks, not all of them.
const Block = memo(function Block({ block, hits, first, activeHit }: { block: TranscriptBlock; hits: readonly TranscriptHit[]; first: number; activeHit: number }) {
  const { t } = useTranslation();
  return (
    <div className="transcript-block">
      <div className="transcript-block__head">
        <span className={cx('transcript-block__speaker', block.speaker === 'me' && 'transcript-block__speaker--me')}>{speakerLabel(block.speaker, t)}</span>
        <span className="transcript-block__time nt-tabular">{formatClock(block.start_ms)}</span>
      </div>
      <p className="transcript-block__text">{blockText(block.text, hits, first, activeHit)}</p>
    </div>
  );
}, sameBlock);

/** Hit lists compare by their offsets: a new find text that cuts a block the same way leaves it. */
function sameBlock(a: BlockProps, b: BlockProps): boolean {
  if (a.block !== b.block || a.first !== b.first || a.activeHit !== b.activeHit || a.hits.length !== b.hits.length) return false;
  return a.hits.every((hit, i) => hit.start === b.hits[i].start && hit.end === b.hits[i].end);
}
