// By hand, after a build (build-test/frontend/dist, or ORVAK_FRONTEND_DIST):
//   node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/bundle.bench.ts
// Prints the Brotli size of the translation module (runtime and the whole catalogue) and of
// each of the four stylesheets, found through the build's manifest.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { it } from 'vitest';

const dist = process.env.ORVAK_FRONTEND_DIST ?? resolve(__dirname, '../../build-test/frontend/dist');

interface Chunk {
  file: string;
  name?: string;
  css?: string[];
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
  const sheets = [...new Set(chunks.flatMap((c) => c.css ?? []))].sort();
  for (const sheet of sheets) console.log(`stylesheet ${sheet}: ${kb(brotli(sheet))} (raw ${kb(readFileSync(join(dist, sheet)).length)})`);
});

interface ManifestChunk extends Chunk {
  imports?: string[];
  dynamicImports?: string[];
}

// The main page loads its entry and every chunk that entry imports statically; the Markdown
// renderer and the searchable select belong in chunks loaded on demand.
it('main entry bundle (Brotli, target at most 350 KB)', () => {
  const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, ManifestChunk>;
  const seen = new Set<string>();
  const walk = (key: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    for (const next of manifest[key]?.imports ?? []) walk(next);
  };
  walk('index.html');
  const files = [...seen].flatMap((key) => [manifest[key].file, ...(manifest[key].css ?? [])]);
  const total = [...new Set(files)].reduce((sum, file) => sum + brotli(file), 0);
  console.log(`main entry with its static imports: ${kb(total)} Brotli over ${files.length} files`);
  const text = (file: string) => readFileSync(join(dist, file), 'utf8');
  const eager = [...seen].map((key) => manifest[key].file).filter((f) => f.endsWith('.js'));
  const holds = (needle: string) => eager.filter((f) => text(f).includes(needle));
  console.log(`eager chunks holding react-markdown: ${JSON.stringify(holds('react-markdown'))}; react-select: ${JSON.stringify(holds('react-select'))}`);
});
