// The build's manifest, read once per benchmark: what a page loads before it renders and the
// Brotli size of a built file.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

export const dist = process.env.ORVAK_FRONTEND_DIST ?? resolve(__dirname, '../../build-test/frontend/dist');

export interface Chunk {
  file: string;
  name?: string;
  css?: string[];
  imports?: string[];
  isEntry?: boolean;
}

export const readManifest = () =>
  JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8')) as Record<string, Chunk>;

export const rawSize = (path: string) => readFileSync(join(dist, path)).length;

export const brotli = (path: string) =>
  brotliCompressSync(readFileSync(join(dist, path)), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

export const kb = (bytes: number) => `${(bytes / 1024).toFixed(1)} KiB`;

/** The files a page's entry pulls in eagerly: its chunk, the chunks it imports, their styles. */
export function eagerFiles(manifest: Record<string, Chunk>, entry: string): Set<string> {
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
