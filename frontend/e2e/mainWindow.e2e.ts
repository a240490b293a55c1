// The main window's frame in the real WebKitGTK window of a running orvak: sections switched
// from another page, back-end error toasts, the theme toggle followed by the other pages,
// Ctrl+Shift+D, a refused setting, and the Models page's cancel, delete, retries, one-line
// failure and resume against the fake hub.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeHub } from './fakeHub';
import { Orvak, screenshotPath, waitFor } from './harness';
import { clickElement, pressKeys } from './x11';

const SUITE = 'main-window';
const TITLE = 'Orvak';
// Whisper Small, a file of the whisper.cpp repository (the rows that this build can download).
const HUB_REPO = 'ggerganov/whisper.cpp';
const HUB_FILE = 'ggml-small.bin';
const HUB_MODEL = 'small';

let app: Orvak;
let hub: FakeHub;

const shot = (label: string, check: string) => app.snapshot(label, screenshotPath(SUITE, check));
const inMain = <T>(body: string) => app.eval<T>('main', body);
const until = (body: string, what: string) => waitFor(() => inMain<boolean>(body).catch(() => false), what);
const bodyText = () => inMain<string>('return document.body.innerText;');
const card = (id: string) => `[data-model-id=${JSON.stringify(id)}]`;

/** A scripted stand-in model as the models folder holds a custom model. */
function customModel(name: string): void {
  const path = join(app.dataDir, 'models', `${name}.bin`);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify({ runs: [{ text: `${name} text` }] }));
}

beforeAll(async () => {
  hub = await FakeHub.start();
  const binary = process.env.ORVAK_E2E_BINARY!;
  app = await Orvak.start({
    env: { HF_ENDPOINT: hub.url, ORVAK_TRANSCRIBE_LIBRARY: join(dirname(binary), 'libtranscribe_standin.so') },
  });
  await app.waitForPage('main');
  // Onboarding done the way the back end records it: a model made active.
  customModel('scripted');
  customModel('spare');
  await app.invoke('main', 'rescan_local_models');
  await waitFor(async () => {
    const models = await app.invoke<{ id: string }[]>('main', 'get_available_models');
    return models.some((m) => m.id === 'spare');
  }, 'the custom models');
  await app.invoke('main', 'set_active_model', { modelId: 'scripted' });
  await inMain('location.reload();');
  await until(`return document.querySelector('.main-window')?.dataset.step === 'done';`, 'the frame');
  await app.openWindow('notetaker_panel', '/src/notetaker/panel.html');
  await app.waitForPage('notetaker_panel');
});

afterAll(async () => {
  await app?.stop();
  hub?.stop();
});

const activeSection = () => inMain<string | null>(`return document.querySelector('[data-active-section]')?.dataset.activeSection ?? null;`);

describe('frame', () => {
  it('"orvak-open-section" from another page switches section; a key outside the table changes nothing', async () => {
    expect(await activeSection()).toBe('home');
    const send = (payload: string) =>
      app.eval('notetaker_panel', `await window.orvak.invoke('shell_emit', { event: 'orvak-open-section', payload: ${JSON.stringify(payload)} });`);
    await send('postprocessing');
    await until(`return document.querySelector('[data-active-section]')?.dataset.activeSection === 'postprocessing';`, 'the AI section');
    expect(await inMain(`return document.querySelector('[aria-current="page"]')?.dataset.section;`)).toBe('postprocessing');
    await shot('main', 'section-postprocessing');
    // The root's listener was made first, so once this one has the event the root has seen it.
    await inMain(`window.__sections = []; window.orvak.listen('orvak-open-section', (e) => window.__sections.push(e.payload));`);
    await send('nowhere');
    await until(`return window.__sections.includes('nowhere');`, 'the unknown key delivered');
    expect(await activeSection()).toBe('postprocessing');
  });

  it('a "recording-error" without detail shows "Failed to start recording: Unknown error"', async () => {
    await app.eval('notetaker_panel', `await window.orvak.invoke('shell_emit', { event: 'recording-error', payload: { error_type: 'unknown' } });`);
    await until(`return document.body.innerText.includes('Failed to start recording: Unknown error');`, 'the toast');
    await shot('main', 'recording-error-toast');
  });

  it('the theme toggle cycles light → dark → system and the other page follows', async () => {
    const current = () => inMain<string>(`return document.querySelector('.theme-toggle').dataset.themeCurrent;`);
    for (let i = 0; i < 3 && (await current()) !== 'light'; i++) {
      const before = await current();
      await clickElement(app, 'main', TITLE, '.theme-toggle');
      await waitFor(async () => (await current()) !== before, 'the toggle to move on');
    }
    expect(await current()).toBe('light');
    const themes = async () => ({
      main: await inMain<string | null>(`return document.documentElement.getAttribute('data-theme');`),
      panel: await app.eval<string | null>('notetaker_panel', `return document.documentElement.getAttribute('data-theme');`),
    });
    for (const [next, attribute] of [
      ['dark', 'dark'],
      ['system', null],
      ['light', 'light'],
    ] as const) {
      await clickElement(app, 'main', TITLE, '.theme-toggle');
      await waitFor(async () => {
        const seen = await themes();
        return seen.main === attribute && seen.panel === attribute;
      }, `${next} on both pages`);
      expect((await app.invoke<{ theme: string }>('main', 'get_app_settings')).theme).toBe(next);
      await shot('main', `theme-${next}`);
    }
  });

  it('Ctrl+Shift+D twice shows and hides Debug', async () => {
    const debugShown = `return !!document.querySelector('[data-section="debug"]');`;
    expect(await inMain(debugShown)).toBe(false);
    pressKeys(TITLE, 'ctrl+shift+d');
    await until(debugShown.replace('return !!', 'return !!'), 'the Debug button');
    await shot('main', 'debug-shown');
    pressKeys(TITLE, 'ctrl+shift+d');
    await until(`return !document.querySelector('[data-section="debug"]');`, 'the Debug button gone');
    expect((await app.invoke<{ debug_mode: boolean }>('main', 'get_app_settings')).debug_mode).toBe(false);
  });
});

describe('Models page', () => {
  it('Cancel stops a download from the fake hub, and a confirmed delete removes a downloaded card', async () => {
    const size = 8 * 1024 * 1024;
    const body = join(app.dir, 'hub-body.bin');
    writeFileSync(body, JSON.stringify({ runs: [{ text: 'hub model' }] }).padEnd(size, ' '));
    // The body stops after its first megabyte, so only Cancel can end the download, however
    // long the clicks take on a busy machine.
    await hub.serveHubFile(HUB_REPO, 'main', HUB_FILE, body, size, { stall_after: 1024 * 1024 });
    await clickElement(app, 'main', TITLE, '[data-section="models"]');
    await until(`return document.querySelector('[data-active-section]')?.dataset.activeSection === 'models';`, 'the Models section');
    await until(`return !!document.querySelector(${JSON.stringify(`[data-group="available"] ${card(HUB_MODEL)}`)});`, 'the hub model listed');

    await clickElement(app, 'main', TITLE, card(HUB_MODEL));
    await until(`return /Downloading \\d+%/.test(document.querySelector(${JSON.stringify(card(HUB_MODEL))})?.innerText ?? '');`, 'the download');
    await shot('main', 'models-downloading');
    await clickElement(app, 'main', TITLE, `${card(HUB_MODEL)} [aria-label="Cancel download"]`);
    await until(`return document.querySelector(${JSON.stringify(card(HUB_MODEL))})?.dataset.status === 'downloadable';`, 'the cancel');
    const requests = await hub.gets(`/${HUB_REPO}/resolve/main/${HUB_FILE}`);
    expect(requests).toBeGreaterThan(0);
    const models = await app.invoke<{ id: string; is_downloaded: boolean; is_downloading: boolean }[]>('main', 'get_available_models');
    expect(models.find((m) => m.id === HUB_MODEL)).toMatchObject({ is_downloaded: false, is_downloading: false });
    await shot('main', 'models-cancelled');

    const spare = `[data-group="downloaded"] ${card('spare')}`;
    expect(await inMain(`return !!document.querySelector(${JSON.stringify(spare)});`)).toBe(true);
    await clickElement(app, 'main', TITLE, `${spare} .model-card__delete`);
    const asked = await waitForDialog({ response: 'yes' });
    expect(asked).toMatch(/Are you sure you want to delete spare\? You will need to download it again/i);
    await until(`return !document.querySelector(${JSON.stringify(spare)});`, 'the deleted card gone');
    expect(await bodyText()).not.toContain('spare text');
    await shot('main', 'models-deleted');
  });

  it('a download cut by the network says it retries, fails in one line with the detail on request, and resumes by range', async () => {
    const MIB = 1024 * 1024;
    // Not the size of the cancelled file above: the fake hub gives every file the same tag.
    const size = 6 * MIB;
    const file = 'ggml-medium-q5_0.bin';
    const path = `/${HUB_REPO}/resolve/main/${file}`;
    const medium = card('medium');
    const body = join(app.dir, 'hub-medium.bin');
    writeFileSync(body, JSON.stringify({ runs: [{ text: 'medium model' }] }).padEnd(size, ' '));
    // Every answer is cut after its first mebibyte: each attempt goes on from the last one's
    // end, and the fourth fails with 4 MiB on disk.
    await hub.serveHubFile(HUB_REPO, 'main', file, body, size, { disconnect_after: MIB });
    await until(`return !!document.querySelector(${JSON.stringify(`[data-group="available"] ${medium}`)});`, 'the medium model listed');
    // Every text the progress line shows, however briefly.
    await inMain(`
      window.__progressTexts = [];
      const seen = () => {
        const line = document.querySelector(${JSON.stringify(`${medium} .model-card__progress-text`)});
        if (line && window.__progressTexts.at(-1) !== line.textContent) window.__progressTexts.push(line.textContent);
      };
      window.__progressWatch = new MutationObserver(seen);
      window.__progressWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
      return true;`);
    await clickElement(app, 'main', TITLE, medium);
    const failure = `${medium} [role="alert"]`;
    await until(`return !!document.querySelector(${JSON.stringify(failure)});`, 'the failure');
    const seen = await inMain<string[]>('window.__progressWatch.disconnect(); return window.__progressTexts;');
    for (const left of ['3 tries', '2 tries', '1 try']) expect(seen).toContain(`Download interrupted. Retrying (${left} left)`);
    // One line, and no toast saying it again; the back end's message only under Details.
    const line = await inMain<string>(`return document.querySelector(${JSON.stringify(failure)}).innerText;`);
    expect(line).toContain('Download failed: the connection was cut. Try again to go on from where it stopped.');
    expect(line).not.toContain('transfer closed');
    expect(await inMain<number>(`return [...document.querySelectorAll('.nt-toast')].filter((t) => /Download failed/.test(t.textContent)).length;`)).toBe(0);
    await clickElement(app, 'main', TITLE, `${failure} .model-card__details`);
    await until(`return /range error: transfer closed/.test(document.querySelector(${JSON.stringify(failure)})?.innerText ?? '');`, 'the details');
    await shot('main', 'models-download-failed');
    expect(await hub.ranges(path)).toEqual([0, 1, 2, 3].map((n) => `bytes=${n * MIB}-${size - 1}`));

    // As after a restart: the page knows nothing of the failure, the card shows what is on disk.
    await inMain('window.__beforeReload = true; setTimeout(() => location.reload(), 0); return true;');
    await until(`return !window.__beforeReload && document.querySelector('.main-window')?.dataset.step === 'done';`, 'the reloaded frame');
    await clickElement(app, 'main', TITLE, '[data-section="models"]');
    await until(`return document.querySelector('[data-active-section]')?.dataset.activeSection === 'models';`, 'the Models section');
    await until(`return /Partly downloaded: .*4 MB/.test(document.querySelector(${JSON.stringify(medium)})?.innerText ?? '');`, 'the partial download');
    await shot('main', 'models-partial');
    await hub.serveHubFile(HUB_REPO, 'main', file, body, size);
    await clickElement(app, 'main', TITLE, `${medium} .model-card__resume`);
    await until(`return !!document.querySelector(${JSON.stringify(`[data-group="downloaded"] ${medium}`)});`, 'the resumed download');
    const asked = await hub.ranges(path);
    expect(asked.at(-1)).toBe(`bytes=${4 * MIB}-${size - 1}`);
    expect(asked).toHaveLength(5);
  });
});

/** Answers the shell's dialog once it is open; resolves to what the control socket described. */
async function waitForDialog(answer: Record<string, unknown>): Promise<string> {
  let described = '';
  await waitFor(async () => {
    try {
      described = JSON.stringify(await app.request({ op: 'answer_dialog', ...answer }));
      return true;
    } catch (error) {
      if (String(error).includes('no dialog is open')) return false;
      throw error;
    }
  }, 'the confirmation dialog');
  return described;
}
