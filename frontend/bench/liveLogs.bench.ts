// @vitest-environment happy-dom
// By hand: node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/liveLogs.bench.ts
// Prints what a burst of 1,500 log records costs the Debug page's viewer: the time to take
// them in and hand them to the list, and how many renders the burst causes.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { it } from 'vitest';
import { FakeBridge } from '../test/fakeBridge';
import { LogBuffer } from '../src/pages/debug/logBuffer';
import { useLiveLogs } from '../src/pages/debug/useLiveLogs';

it('live-log burst of 1,500 records', async () => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

  const buffer = new LogBuffer();
  const t0 = performance.now();
  for (let i = 0; i < 1500; i++) buffer.add(3, `record ${i} with a message of ordinary length for a log line`);
  const t1 = performance.now();
  const shown = buffer.flushInto([]);
  const t2 = performance.now();
  console.log(`collect 1,500: ${(t1 - t0).toFixed(2)} ms; flush into the list: ${(t2 - t1).toFixed(2)} ms; kept ${shown?.length}`);

  const bridge = new FakeBridge().install();
  let renders = 0;
  function Probe() {
    useLiveLogs();
    renders++;
    return null;
  }
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(createElement(Probe)));
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  const before = renders;
  const b0 = performance.now();
  await act(async () => {
    for (let i = 0; i < 1500; i++) bridge.fire('log://log', { level: 3, message: `burst ${i}` });
  });
  const fired = performance.now() - b0;
  await act(async () => new Promise((r) => setTimeout(r, 600)));
  console.log(`burst delivered in ${fired.toFixed(2)} ms; renders during the following 600 ms: ${renders - before} (at most 4 per second)`);
  await act(async () => root.unmount());
});
