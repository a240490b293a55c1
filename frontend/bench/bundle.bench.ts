// By hand, after a build (build-test/frontend/dist, or ORVAK_FRONTEND_DIST):
//   node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/bundle.bench.ts
// Prints the Brotli size of the translation module (runtime and the whole catalogue), of
// each of the four stylesheets, of the main page's entry, and of the transcript view's module
// (the transcript view with the notetaker controls kit, shared by the main window and the
// live-notes panel), found through the build's manifest.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { it } from 'vitest';

const dist = process.env.ORVAK_FRONTEND_DIST ?? resolve(__dirname, '../../build-test/frontend/dist');

interface Chunk {
  file: string;
  name?: string;
  css?: string[];
  imports?: string[];
  isEntry?: boolean;
}

const brotli = (path: string) =>
  brotliCompressSync(readFileSync(join(dist, path)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;

it('bundle sizes (Brotli)', () => {
  const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, Chunk>;
  const chunks = Object.values(manifest);
  const i18n = chunks.find((c) => c.name === 'i18n');
  if (!i18n) throw new Error('the manifest names no i18n chunk');
  console.log(`translation module ${i18n.file}: ${kb(brotli(i18n.file))} (raw ${kb(readFileSync(join(dist, i18n.file)).length)})`);
  const transcript = chunks.find((c) => c.name === 'transcript');
  if (!transcript) throw new Error('the manifest names no transcript chunk');
  const transcriptCss = (transcript.css ?? []).map(brotli).reduce((a, b) => a + b, 0);
  console.log(`transcript view module ${transcript.file}: ${kb(brotli(transcript.file))} (raw ${kb(readFileSync(join(dist, transcript.file)).length)}), its styles ${kb(transcriptCss)}`);
  const sheets = [...new Set(chunks.flatMap((c) => c.css ?? []))].sort();
  for (const sheet of sheets) console.log(`stylesheet ${sheet}: ${kb(brotli(sheet))} (raw ${kb(readFileSync(join(dist, sheet)).length)})`);
});

// What the main page loads before it renders: its entry, the chunks it imports, their styles
// (target: at most 350 KB).
/** The files a page loads before it renders: its entry, the chunks it imports, their styles. */
function pageFiles(entry: string): Set<string> {
  const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, Chunk>;
  const files = new Set<string>();
  const visit = (key: string) => {
    const chunk = manifest[key];
    if (!chunk || files.has(chunk.file)) return;
    files.add(chunk.file);
    chunk.css?.forEach((css) => files.add(css));
    chunk.imports?.forEach(visit);
  };
  visit(entry);
  return files;
}

it('main entry bundle size (Brotli)', () => {
  const files = pageFiles('index.html');
  let raw = 0;
  let packed = 0;
  for (const file of files) {
    const size = brotli(file);
    raw += readFileSync(join(dist, file)).length;
    packed += size;
    console.log(`main entry part ${file}: ${kb(size)}`);
  }
  console.log(`main entry: ${kb(packed)} Brotli (raw ${kb(raw)}; target at most 350 KB)`);
});

// The notetaker windows (targets: popup and widget at most 60 KB each, panel at most 120 KB).
it.each([
  ['panel', 'src/notetaker/panel.html', 120],
  ['popup', 'src/notetaker/popup.html', 60],
  ['widget', 'src/notetaker/widget.html', 60],
])('%s page bundle size (Brotli)', (name, entry, target) => {
  const packed = [...pageFiles(entry)].map(brotli).reduce((a, b) => a + b, 0);
  console.log(`${name} page: ${kb(packed)} Brotli (target at most ${target} KB)`);
});
