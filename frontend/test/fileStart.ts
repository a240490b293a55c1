// Runs before each test file. The files share a worker and its simulated page (a page and a
// process per file cost more than the tests themselves), so each file starts here from what a
// file of its own would have: our modules evaluated afresh (with this file's mocks), and in a
// page environment no global that an earlier file added (the page bridge above all), an empty
// document and empty storage.
import { vi } from 'vitest';

vi.resetModules();

const BASELINE = Symbol.for('orvak.test.globalsBeforeTheFirstFile');
type WithBaseline = typeof globalThis & { [BASELINE]?: Set<string> };
const root = globalThis as WithBaseline;
root[BASELINE] ??= new Set(Object.getOwnPropertyNames(globalThis));
for (const name of Object.getOwnPropertyNames(globalThis)) {
  if (root[BASELINE].has(name)) continue;
  if (Object.getOwnPropertyDescriptor(globalThis, name)?.configurable) delete (globalThis as Record<string, unknown>)[name];
}

if (typeof document !== 'undefined') {
  document.head.replaceChildren();
  document.body.replaceChildren();
  for (const name of document.documentElement.getAttributeNames()) document.documentElement.removeAttribute(name);
  localStorage.clear();
  sessionStorage.clear();
}
