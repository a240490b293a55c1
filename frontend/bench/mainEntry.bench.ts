// By hand, after a build (build-test/frontend/dist, or ORVAK_FRONTEND_DIST):
//   node node_modules/vitest/vitest.mjs run --config vitest.bench.config.ts bench/mainEntry.bench.ts
// Prints the Brotli size of what the main window loads at start: its entry module, the modules
// it imports statically and their stylesheets, found through the build's manifest.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { it } from 'vitest';

const dist = process.env.ORVAK_FRONTEND_DIST ?? resolve(__dirname, '../../build-test/frontend/dist');

interface Chunk {
  file: string;
  css?: string[];
  imports?: string[];
}

const brotli = (path: string) =>
  brotliCompressSync(readFileSync(join(dist, path)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;

it('main entry bundle (Brotli)', () => {
  const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, Chunk>;
  const files = new Set<string>();
  const visit = (key: string) => {
    const chunk = manifest[key];
    if (!chunk || files.has(chunk.file)) return;
    files.add(chunk.file);
    for (const sheet of chunk.css ?? []) files.add(sheet);
    for (const next of chunk.imports ?? []) visit(next);
  };
  visit('index.html');
  let total = 0;
  for (const file of [...files].sort()) {
    const size = brotli(file);
    total += size;
    console.log(`${file}: ${kb(size)} (raw ${kb(readFileSync(join(dist, file)).length)})`);
  }
  console.log(`main window at start: ${files.size} files, ${kb(total)} Brotli`);
});
