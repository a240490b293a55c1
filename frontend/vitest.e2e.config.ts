import { defineConfig } from 'vitest/config';
import { BaseSequencer } from 'vitest/node';

// One test file as the sequencer sees it.
type E2eFile = Awaited<ReturnType<BaseSequencer['sort']>>[number];

// The files that wait longest on the application's own timers (the call-ended countdown, a
// meeting's live lines): started first, they end beside the others instead of after them.
const LONGEST = ['autoStop.e2e.ts', 'meeting.e2e.ts'];

class LongestFirst extends BaseSequencer {
  async sort(files: E2eFile[]): Promise<E2eFile[]> {
    const rank = (file: E2eFile) => {
      const at = LONGEST.findIndex((name) => file.moduleId.endsWith(`/${name}`));
      return at < 0 ? LONGEST.length : at;
    };
    return (await super.sort(files)).sort((a, b) => rank(a) - rank(b));
  }
}

// End-to-end checks: node drives build-test's orvak through its test control socket. Files run
// a few at a time, each in a process of its own with its own X display (e2e/display.ts); every
// application start has its own data, runtime folder (where its single-instance socket lives)
// and control socket (e2e/harness.ts). Most of a file's time is spent waiting on the
// application's own timers, so three at once keep two cores busy without starving any of them.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    setupFiles: ['e2e/display.ts'],
    pool: 'forks',
    maxWorkers: 3,
    minWorkers: 1,
    sequence: { sequencer: LongestFirst },
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
