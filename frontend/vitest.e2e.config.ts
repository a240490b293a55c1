import { defineConfig } from 'vitest/config';

// End-to-end checks: node drives build-test's orvak through its test control socket. One
// application at a time (it owns a single-instance socket and the display's input).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
