// By hand: node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/transcriptFind.bench.ts
// Prints the time to group 2,000 transcript segments into blocks and to find a word in them
// (target for the find: under 16 ms, one frame), as the note detail does on every keystroke.
import { it } from 'vitest';
import { findTranscriptHits, groupTranscript } from '../src/notetaker/transcript/transcript';

const WORDS = ['budget', 'roadmap', 'we', 'should', 'ship', 'the', 'design', 'before', 'Friday', 'and', 'then', 'review'];

function segments(count: number) {
  return Array.from({ length: count }, (_, i) => ({
    speaker: i % 3 === 0 ? 'them' : 'me',
    start_ms: i * 4000,
    end_ms: i * 4000 + 3500,
    text: Array.from({ length: 18 }, (_, w) => WORDS[(i * 7 + w * 5) % WORDS.length]).join(' '),
  }));
}

function timed<T>(fn: () => T, runs: number): { ms: number[]; value: T } {
  const ms: number[] = [];
  let value = fn();
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    value = fn();
    ms.push(performance.now() - t0);
  }
  return { ms: ms.sort((a, b) => a - b), value };
}

it('find over 2,000 segments', () => {
  const list = segments(2000);
  const group = timed(() => groupTranscript(list), 50);
  const blocks = group.value;
  console.log(`groupTranscript, 2,000 segments into ${blocks.length} blocks: median ${group.ms[25].toFixed(2)} ms, max ${group.ms[49].toFixed(2)} ms`);
  for (const query of ['budget', 'Friday and', 'zeppelin']) {
    const find = timed(() => findTranscriptHits(blocks, query), 50);
    console.log(`findTranscriptHits '${query}': ${find.value.length} hits, median ${find.ms[25].toFixed(2)} ms, max ${find.ms[49].toFixed(2)} ms`);
  }
});
