// By hand, with the test services running (Xvfb, PulseAudio, session bus) and build-test built:
//   ORVAK_E2E_BINARY=$PWD/../build-test/src/main/orvak node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts
// Prints the main page's first contentful paint (targets: under 300 ms, no theme flash) and
// the invoke round trip averaged over 2,000 calls from the page (target: under 2 ms; the page's
// clock is rounded to 1 ms, so only the average over many calls means anything).
import { afterAll, beforeAll, it } from 'vitest';
import { Orvak } from '../e2e/harness';

let app: Orvak;
beforeAll(async () => {
  app = await Orvak.start();
  await app.waitForPage('main');
});
afterAll(async () => {
  await app?.stop();
});

it('main page first contentful paint and theme changes before it', async () => {
  await app.eval('main', "localStorage.setItem('tilvo.theme', 'dark');");
  await app.initScript(
    'main',
    `window.__themes = [];
     new MutationObserver(() => window.__themes.push([performance.now(), document.documentElement.getAttribute('data-theme')]))
       .observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });`,
  );
  const figures = await app.eval<{ paints: [string, number][]; themes: [number, string][] }>(
    'main',
    `for (let i = 0; i < 200 && !performance.getEntriesByName('first-contentful-paint').length; i++)
       await new Promise((r) => setTimeout(r, 25));
     return { paints: performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]),
              themes: window.__themes };`,
  );
  console.log('paint entries (ms since navigation):', JSON.stringify(figures.paints));
  const fcp = figures.paints.find(([name]) => name === 'first-contentful-paint')?.[1];
  const before = figures.themes.filter(([t]) => fcp !== undefined && t <= fcp).map(([, v]) => v);
  console.log('data-theme changes (ms, value):', JSON.stringify(figures.themes));
  console.log(`first contentful paint: ${fcp?.toFixed(1)} ms; data-theme values set before it: ${JSON.stringify(before)}`);
});

it('invoke round trip from the page', async () => {
  const calls = 2000;
  const ms = await app.eval<number>(
    'main',
    `for (let i = 0; i < 50; i++) await window.orvak.invoke('is_portable');
     const t0 = performance.now();
     for (let i = 0; i < ${calls}; i++) await window.orvak.invoke('is_portable');
     return performance.now() - t0;`,
  );
  console.log(`invoke round trip: ${(ms / calls).toFixed(3)} ms average over ${calls} calls (is_portable)`);
});
