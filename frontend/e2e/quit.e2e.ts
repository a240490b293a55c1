// Quitting where the desktop shows no tray icons (the test display has no tray host): Ctrl+Q and
// the Quit button in the main window, and `orvak --quit` (the desktop entry's Quit action) handed
// to the running instance, each end the application as the tray menu's Quit does.
import { afterEach, describe, expect, it } from 'vitest';
import { Orvak } from './harness';
import { startPastOnboarding } from './mainSetup';
import { clickElement, pressKeys } from './x11';

const TITLE = 'Orvak';
let app: Orvak | undefined;

afterEach(async () => {
  await app?.stop();
  app = undefined;
});

async function started(pastOnboarding = false): Promise<Orvak> {
  app = pastOnboarding ? await startPastOnboarding() : await Orvak.start();
  await app.waitForPage('main');
  expect(await app.invoke('main', 'tray_host_present')).toBe(false);
  return app;
}

/** Whether the application ended, with code 0, within a minute. */
async function endedCleanly(running: Orvak): Promise<boolean> {
  const code = await Promise.race([running.exited, new Promise<'running'>((r) => setTimeout(() => r('running'), 60_000))]);
  return code === 0;
}

describe('quitting without a tray', () => {
  it('Ctrl+Q in the main window quits, also during the first-run steps', async () => {
    const running = await started();
    pressKeys(TITLE, 'ctrl+q');
    expect(await endedCleanly(running)).toBe(true);
  });

  it('the Quit button of the main window quits', async () => {
    const running = await started(true);
    await clickElement(running, 'main', TITLE, '.sidebar [data-action="quit"]');
    expect(await endedCleanly(running)).toBe(true);
  });

  it('`orvak --quit` reaches the running instance and quits it; with none running it starts nothing', async () => {
    const running = await started();
    const second = await running.launch(['--quit']);
    expect(second.code).toBe(0);
    expect(await endedCleanly(running)).toBe(true);
    const alone = await running.launch(['--quit']);
    expect(alone.code).toBe(0);
    expect(alone.output).toContain('no running instance to quit');
  });
});
