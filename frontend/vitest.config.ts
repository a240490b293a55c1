import { defineConfig } from 'vitest/config';

// Unit tests of the shared modules in a simulated page. The files of a worker share its process
// and its page instead of making both anew for every file; test/fileStart.ts gives each file
// fresh modules, document and storage.
export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
    isolate: false,
    setupFiles: ['test/fileStart.ts'],
  },
});
