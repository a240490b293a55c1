// By hand, with the test services running and build-test built (see pages.bench.ts):
//   ORVAK_E2E_BINARY=$PWD/../build-test/src/main/orvak node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/dictationWindows.bench.ts
// Prints the time from a "show-overlay" sent through the back end to the pill in the preloaded
// overlay page's document (target: under 50 ms; the window stays hidden here, where a hidden view
// paints no frames, so the figure ends at the pill's commit), and the Brotli sizes of what the overlay and the
// dictation card pages load (target: at most 60 KB each, no Markdown or select-widget code).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, it } from 'vitest';
import { Orvak } from '../e2e/harness';
import { brotli, dist, eagerFiles, readManifest } from './manifest';

let app: Orvak;
beforeAll(async () => {
  app = await Orvak.start();
  await app.waitForPage('recording_overlay');
});
afterAll(async () => {
  await app?.stop();
});

it('"show-overlay" to the pill committed', async () => {
  const times = await app.eval<number[]>(
    'recording_overlay',
    `const send = (event, payload) => window.orvak.invoke('shell_emit',
       { event, payload, target: { kind: 'AnyLabel', label: 'recording_overlay' } });
     // Waits through a mutation observer: timers of a hidden page are slowed to one a second.
     const until = (present) => new Promise((resolve) => {
       if (!!document.querySelector('.pill') === present) return resolve();
       const observer = new MutationObserver(() => {
         if (!!document.querySelector('.pill') !== present) return;
         observer.disconnect();
         resolve();
       });
       observer.observe(document.body, { subtree: true, childList: true });
     });
     const times = [];
     for (let i = 0; i < 60; i++) {
       const t0 = performance.now();
       await send('show-overlay', 'recording');
       await until(true);
       times.push(performance.now() - t0);
       await send('hide-overlay', null);
       await until(false);
     }
     return times.slice(10);`,
  );
  times.sort((a, b) => a - b);
  const at = (q: number) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(1);
  console.log(`show-overlay to pill committed over ${times.length} shows: median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${at(1)} ms`);
});

it('overlay and card page sizes', () => {
  const manifest = readManifest();
  for (const entry of ['src/overlay/index.html', 'src/notetaker/card.html']) {
    const list = [entry, ...eagerFiles(manifest, entry)];
    let total = 0;
    const parts: string[] = [];
    for (const file of list) {
      const bytes = brotli(file);
      total += bytes;
      parts.push(`${file} ${(bytes / 1024).toFixed(1)} KB`);
    }
    const code = list.map((f) => readFileSync(join(dist, f), 'utf8')).join('\n');
    const unwanted = ['markdown', 'remark', 'micromark', 'react-select', 'cmdk'].filter((name) => code.includes(name));
    console.log(`${entry}: ${(total / 1024).toFixed(1)} KB Brotli (${parts.join(', ')}); Markdown/select code: ${unwanted.length ? unwanted.join(', ') : 'none'}`);
  }
});
