// Stored transcript segments as speaker blocks, and the literal, case-blind matches of a find
// text in them. Callers derive the blocks once per change of their segments and pass the same
// list to the finder and to the view, so that hit numbers agree.
import type { TranscriptSegment } from '../../lib/commands';

export interface TranscriptBlock {
  speaker: string;
  start_ms: number;
  text: string;
}

export interface TranscriptHit {
  block: number;
  start: number;
  end: number;
}

/** Shorter find texts (after trimming) match nothing. */
export const MIN_FIND_LENGTH = 2;

export function groupTranscript(segments: readonly TranscriptSegment[]): TranscriptBlock[] {
  // Array.prototype.sort is stable, so equal starts keep their given order.
  const ordered = [...segments].sort((a, b) => a.start_ms - b.start_ms);
  const blocks: TranscriptBlock[] = [];
  for (const segment of ordered) {
    const text = segment.text.trim();
    if (text === '') continue;
    const last = blocks[blocks.length - 1];
    if (last && last.speaker === segment.speaker) last.text += ` ${text}`;
    else blocks.push({ speaker: segment.speaker, start_ms: segment.start_ms, text });
  }
  return blocks;
}

// Only the characters that have a meaning in a pattern: with the `u` flag an escape of any
// other character (a hyphen, a comma) is itself a syntax error.
const escapePattern = (text: string) => text.replace(/[\\^$.*+?()[\]{}|/]/g, '\\$&');

/** The text a find searches for: the query trimmed, or "" when fewer than MIN_FIND_LENGTH
 *  characters (code points, so that one emoji counts as one) remain. */
export function findNeedle(query: string): string {
  const needle = query.trim();
  return Array.from(needle).length < MIN_FIND_LENGTH ? '' : needle;
}

export function findTranscriptHits(blocks: readonly TranscriptBlock[], query: string): TranscriptHit[] {
  const needle = findNeedle(query);
  if (needle === '') return [];
  const pattern = new RegExp(escapePattern(needle), 'giu');
  const hits: TranscriptHit[] = [];
  blocks.forEach((block, index) => {
    for (const match of block.text.matchAll(pattern)) hits.push({ block: index, start: match.index, end: match.index + match[0].length });
  });
  return hits;
}
