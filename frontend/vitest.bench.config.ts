import { defineConfig } from 'vitest/config';

// Figures of the real pages, run by hand under scripts/test's services (see bench/pages.bench.ts).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts', 'bench/**/*.bench.tsx'],
    fileParallelism: false,
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});
