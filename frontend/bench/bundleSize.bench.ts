// By hand, after build-test is built (see pages.bench.ts for the command): the Brotli size of
// what the main page loads before it renders (its entry, the chunks it imports, its styles),
// against the target of at most 350 KB.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { it } from 'vitest';

const dist = process.env.ORVAK_FRONTEND_DIST ?? resolve(__dirname, '../../build-test/frontend/dist');

interface Chunk {
  file: string;
  imports?: string[];
  css?: string[];
}

it('main entry bundle size (Brotli)', () => {
  const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, Chunk>;
  const files = new Set<string>();
  const visit = (key: string) => {
    const chunk = manifest[key];
    if (!chunk || files.has(chunk.file)) return;
    files.add(chunk.file);
    chunk.css?.forEach((css) => files.add(css));
    chunk.imports?.forEach(visit);
  };
  visit('index.html');
  let raw = 0;
  let packed = 0;
  for (const file of files) {
    const bytes = readFileSync(join(dist, file));
    const size = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += bytes.length;
    packed += size;
    console.log(`${file}: ${(bytes.length / 1024).toFixed(1)} KB, Brotli ${(size / 1024).toFixed(1)} KB`);
  }
  console.log(`main entry: ${(raw / 1024).toFixed(1)} KB, Brotli ${(packed / 1024).toFixed(1)} KB (target at most 350 KB)`);
});
