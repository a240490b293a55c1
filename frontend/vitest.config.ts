import { defineConfig } from 'vitest/config';

// Unit tests of the shared modules in a simulated page. The files of a worker share its process
// and its page instead of making both anew for every file; test/fileStart.ts gives each file
// fresh modules, document and storage. A case's limit is generous: on a busy machine the first
// import of a page's module graph alone took over five seconds (vitest's default); a case that
// hangs still fails.
export default defineConfig({
  test: {
    environment: 'happy-dom',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    isolate: false,
    setupFiles: ['test/fileStart.ts'],
  },
});
