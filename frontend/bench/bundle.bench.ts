// By hand, after a build (build-test/frontend/dist, or ORVAK_FRONTEND_DIST):
//   node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/bundle.bench.ts
// Prints the Brotli size of the translation module (runtime and the whole catalogue), of
// each of the four stylesheets, of the main page's entry, and of the transcript view's module
// (the transcript view with the notetaker controls kit, shared by the main window and the
// live-notes panel), found through the build's manifest.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { it } from 'vitest';
import { brotli, dist, eagerFiles, kb, rawSize, readManifest } from './manifest';

it('bundle sizes (Brotli)', () => {
  const chunks = Object.values(readManifest());
  const i18n = chunks.find((c) => c.name === 'i18n');
  if (!i18n) throw new Error('the manifest names no i18n chunk');
  console.log(`translation module ${i18n.file}: ${kb(brotli(i18n.file))} (raw ${kb(rawSize(i18n.file))})`);
  const transcript = chunks.find((c) => c.name === 'transcript');
  if (!transcript) throw new Error('the manifest names no transcript chunk');
  const transcriptCss = (transcript.css ?? []).map(brotli).reduce((a, b) => a + b, 0);
  console.log(`transcript view module ${transcript.file}: ${kb(brotli(transcript.file))} (raw ${kb(rawSize(transcript.file))}), its styles ${kb(transcriptCss)}`);
  const sheets = [...new Set(chunks.flatMap((c) => c.css ?? []))].sort();
  for (const sheet of sheets) console.log(`stylesheet ${sheet}: ${kb(brotli(sheet))} (raw ${kb(rawSize(sheet))})`);
});

// What the main page loads before it renders: its entry, the chunks it imports, their styles
// (target: at most 350 KB).
it('main entry bundle size (Brotli)', () => {
  const files = eagerFiles(readManifest(), 'index.html');
  let raw = 0;
  let packed = 0;
  for (const file of files) {
    const size = brotli(file);
    raw += rawSize(file);
    packed += size;
    console.log(`main entry part ${file}: ${kb(size)}`);
  }
  console.log(`main entry: ${kb(packed)} Brotli (raw ${kb(raw)}; target at most 350 KB)`);
  // The Markdown renderer and the searchable select belong in chunks loaded on demand.
  const eager = [...files].filter((f) => f.endsWith('.js'));
  const holding = (needle: string) => eager.filter((f) => readFileSync(join(dist, f), 'utf8').includes(needle));
  console.log(`main entry parts holding react-markdown: ${JSON.stringify(holding('react-markdown'))}; react-select: ${JSON.stringify(holding('react-select'))}`);
});

// The notetaker windows (targets: popup and widget at most 60 KB each, panel at most 120 KB).
it.each([
  ['panel', 'src/notetaker/panel.html', 120],
  ['popup', 'src/notetaker/popup.html', 60],
  ['widget', 'src/notetaker/widget.html', 60],
])('%s page bundle size (Brotli)', (name, entry, target) => {
  const packed = [...eagerFiles(readManifest(), entry)].map(brotli).reduce((a, b) => a + b, 0);
  console.log(`${name} page: ${kb(packed)} Brotli (target at most ${target} KB)`);
});
