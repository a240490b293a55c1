// By hand, with the test services running and build-test built (see pages.bench.ts for the
// command): with a warm back end and onboarding completed, the time from a reload's
// navigation start to the main window's frame on screen (target: under 300 ms), median of ten.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, it } from 'vitest';
import { Orvak, waitFor } from '../e2e/harness';

let app: Orvak;
beforeAll(async () => {
  const binary = process.env.ORVAK_E2E_BINARY!;
  app = await Orvak.start({ env: { ORVAK_TRANSCRIBE_LIBRARY: join(dirname(binary), 'libtranscribe_standin.so') } });
  await app.waitForPage('main');
  const file = join(app.dataDir, 'models', 'bench.bin');
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify({ runs: [{ text: 'bench' }] }));
  await app.invoke('main', 'rescan_local_models');
  await waitFor(async () => (await app.invoke<{ id: string }[]>('main', 'get_available_models')).some((m) => m.id === 'bench'), 'the model');
  await app.invoke('main', 'set_active_model', { modelId: 'bench' });
});
afterAll(async () => {
  await app?.stop();
});

it('main window: navigation start to the frame', async () => {
  await app.initScript(
    'main',
    `window.__frameAt = null;
     new MutationObserver((_, o) => {
       if (document.querySelector('.frame')) { window.__frameAt = performance.now(); o.disconnect(); }
     }).observe(document, { childList: true, subtree: true });`,
  );
  const times: number[] = [];
  for (let i = 0; i < 11; i++) {
    if (i > 0) await app.eval('main', 'window.__old = true; location.reload();').catch(() => {});
    let at: number | null = null;
    await waitFor(async () => {
      at = await app.eval<number | null>('main', "return !window.__old && typeof window.__frameAt === 'number' ? window.__frameAt : null;").catch(() => null);
      return at !== null;
    }, 'the frame');
    if (i > 0) times.push(at!);
  }
  times.sort((a, b) => a - b);
  console.log(`navigation start to frame: median ${times[5].toFixed(1)} ms, min ${times[0].toFixed(1)}, max ${times[9].toFixed(1)} (target under 300 ms)`);
});
