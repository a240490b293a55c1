// A running orvak whose main window is past onboarding: a scripted stand-in model made
// active, the way the back end records a finished onboarding.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Orvak, waitFor } from './harness';

export async function startPastOnboarding(prepare?: (dataDir: string) => void, env: Record<string, string> = {}): Promise<Orvak> {
  const binary = process.env.ORVAK_E2E_BINARY!;
  const app = await Orvak.start({ env: { ORVAK_TRANSCRIBE_LIBRARY: join(dirname(binary), 'libtranscribe_standin.so'), ...env }, prepare });
  await app.waitForPage('main');
  const model = join(app.dataDir, 'models', 'scripted.bin');
  mkdirSync(dirname(model), { recursive: true });
  writeFileSync(model, JSON.stringify({ runs: [{ text: 'scripted text' }] }));
  await app.invoke('main', 'rescan_local_models');
  await waitFor(async () => (await app.invoke<{ id: string }[]>('main', 'get_available_models')).some((m) => m.id === 'scripted'), 'the model');
  await app.invoke('main', 'set_active_model', { modelId: 'scripted' });
  await reloadMain(app);
  return app;
}

export async function reloadMain(app: Orvak): Promise<void> {
  // The mark tells the old document from the new one.
  await app.eval('main', 'window.__beforeReload = true; location.reload();').catch(() => {});
  await waitFor(
    () =>
      app
        .eval<boolean>('main', "return !window.__beforeReload && document.querySelector('.main-window')?.dataset.step === 'done' && !!document.querySelector('[data-section]');")
        .catch(() => false),
    'the main frame',
  );
}

/** Switches the main window to a section through its sidebar button. */
export async function openSection(app: Orvak, section: string): Promise<void> {
  // Some buttons (Debug) join the sidebar only once the page has read the settings.
  const button = `document.querySelector('[data-section=${JSON.stringify(section)}]')`;
  await waitFor(() => app.eval<boolean>('main', `return !!${button};`).catch(() => false), `the ${section} button`);
  await app.eval('main', `${button}.click();`);
  await waitFor(
    () => app.eval<boolean>('main', `return document.querySelector('[data-active-section]')?.dataset.activeSection === ${JSON.stringify(section)};`),
    `the section ${section}`,
  );
}

/** Opens the settings window (the sidebar's last button) on one of its sections. */
export async function openNotetakerSettings(app: Orvak, section: string): Promise<void> {
  const inMain = <T>(body: string) => app.eval<T>('main', body);
  const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
  if (!(await inMain<boolean>("return !!document.querySelector('.nt-settings');"))) {
    await inMain("document.querySelector('.sidebar > [data-action=settings]').click();");
    await until("return !!document.querySelector('.nt-settings');", 'the settings window');
  }
  await inMain(`document.querySelector('[data-settings-nav="${section}"]').click();`);
  await until(`return document.querySelector('.nt-settings')?.dataset.settingsSection === '${section}';`, `the ${section} section`);
}
