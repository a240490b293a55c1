// The texts a note's copy buttons put on the clipboard.
import { formatClock, speakerLabel, type Translate } from '../../lib/format';
import type { TranscriptBlock } from '../transcript';

/** Each block as "Speaker [mm:ss]", a line break and its text; one empty line between. */
export function transcriptText(blocks: readonly TranscriptBlock[], t: Translate): string {
  return blocks.map((block) => `${speakerLabel(block.speaker, t)} [${formatClock(block.start_ms)}]\n${block.text}`).join('\n\n');
}

/** The next hit when stepping by ±1, wrapping around. */
export const stepHit = (index: number, step: number, hits: number) => (hits === 0 ? -1 : (index + step + hits) % hits);
