import { defineConfig } from 'vitest/config';

// Unit tests of the shared modules in a simulated page.
export default defineConfig({
  test: {
    environment: 'happy-dom',
    include: ['test/**/*.test.ts', 'test/**/*.test.tsx'],
  },
});
