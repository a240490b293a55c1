// Starts build-test's `orvak` with the test control socket and private data, XDG and runtime
// folders (on the check file's own display, e2e/display.ts, and the PulseAudio and session bus
// that scripts/test started), and drives it through the socket: one JSON request per line, one
// JSON answer per line.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export interface WindowInfo {
  label: string;
  visible: boolean;
  /** Where GTK has the window, in screen pixels. */
  x: number;
  y: number;
  width: number;
  height: number;
  /** Its X window (0 before it is realized). */
  xid: number;
}

/** The six pages: window label, page path, title. */
export const PAGES: [label: string, page: string, title: string][] = [
  ['main', '/', 'Orvak'],
  ['recording_overlay', '/src/overlay/index.html', 'Recording Overlay'],
  ['dictation_card', '/src/notetaker/card.html', 'Orvak'],
  ['notetaker_panel', '/src/notetaker/panel.html', 'Orvak Notetaker'],
  ['notetaker_popup', '/src/notetaker/popup.html', 'Orvak Notetaker'],
  ['notetaker_widget', '/src/notetaker/widget.html', 'Orvak Notetaker'],
];
// The back end makes these windows itself; the others open here until it makes them.
export const FROM_BACK_END = new Set(['main', 'recording_overlay']);

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

export interface StartOptions {
  /** Lines of the desktop's GTK settings ($XDG_CONFIG_HOME/gtk-3.0/settings.ini): the web
   *  view's colour-scheme and reduced-motion preferences come from these. */
  gtkSettings?: Record<string, string | number>;
  /** Variables to set (a string) or remove (null or undefined) in the application's environment. */
  env?: Record<string, string | null | undefined>;
  /** Writes files into the data folder before the application starts. */
  prepare?: (dataDir: string) => void;
}

export class Orvak {
  readonly dir: string;
  readonly dataDir: string;
  #child: ChildProcess;
  #socket: Socket | undefined;
  #buffer = '';
  #waiting: ((line: string) => void)[] = [];
  #queue: Promise<unknown> = Promise.resolve();
  #output = '';
  #exited: Promise<number | null>;
  #closed: Promise<void>;
  #env: NodeJS.ProcessEnv;

  private constructor(dir: string, child: ChildProcess, env: NodeJS.ProcessEnv) {
    this.dir = dir;
    this.#env = env;
    this.dataDir = join(dir, 'data', 'co.kalvorend.orvak');
    this.#child = child;
    child.stdout?.on('data', (d) => (this.#output += d));
    child.stderr?.on('data', (d) => (this.#output += d));
    this.#exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    this.#closed = new Promise((resolve) => child.once('close', () => resolve()));
  }

  static async start(options: StartOptions = {}): Promise<Orvak> {
    const binary = process.env.ORVAK_E2E_BINARY;
    if (!binary) throw new Error('ORVAK_E2E_BINARY names no orvak to start');
    const dir = mkdtempSync(join(tmpdir(), 'orvak-e2e-'));
    for (const sub of ['home', 'data', 'state', 'config', 'cache']) mkdirSync(join(dir, sub));
    mkdirSync(join(dir, 'run'), { mode: 0o700 });
    const socketPath = join(dir, 'run', 'control.sock');
    if (options.gtkSettings) {
      mkdirSync(join(dir, 'config', 'gtk-3.0'));
      const lines = Object.entries(options.gtkSettings).map(([key, value]) => `${key}=${value}`);
      writeFileSync(join(dir, 'config', 'gtk-3.0', 'settings.ini'), `[Settings]\n${lines.join('\n')}\n`);
    }
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: join(dir, 'home'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_STATE_HOME: join(dir, 'state'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_RUNTIME_DIR: join(dir, 'run'),
      ORVAK_TEST_CONTROL: socketPath,
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    };
    delete env.ORVAK_DATA_DIR;
    delete env.HF_HOME;
    // The interface language comes from the locale: one fixed locale, whatever the machine's.
    for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES']) delete env[name];
    env.LANG = 'C.UTF-8';
    for (const [key, value] of Object.entries(options.env ?? {})) {
      if (value === null || value === undefined) delete env[key];
      else env[key] = value;
    }
    if (options.prepare) {
      const dataDir = join(dir, 'data', 'co.kalvorend.orvak');
      mkdirSync(dataDir, { recursive: true });
      options.prepare(dataDir);
    }
    const child = spawn(binary, [], { env, cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    const app = new Orvak(dir, child, env);
    await app.#connect(socketPath);
    return app;
  }

  async #connect(path: string): Promise<void> {
    const deadline = Date.now() + 60_000;
    let exited = false;
    void this.#exited.then(() => (exited = true));
    while (!existsSync(path)) {
      if (exited) throw new Error(`orvak ended before opening its control socket:\n${this.#output}`);
      if (Date.now() > deadline) throw new Error(`orvak opened no control socket:\n${this.#output}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    this.#socket = await new Promise<Socket>((resolve, reject) => {
      const socket = connect(path, () => resolve(socket));
      socket.once('error', reject);
    });
    this.#socket.setEncoding('utf8');
    this.#socket.on('data', (chunk: string) => {
      this.#buffer += chunk;
      let at: number;
      while ((at = this.#buffer.indexOf('\n')) >= 0) {
        const line = this.#buffer.slice(0, at);
        this.#buffer = this.#buffer.slice(at + 1);
        this.#waiting.shift()?.(line);
      }
    });
  }

  /** One request; its value, or an error with the application's text. */
  request<T = unknown>(request: Record<string, unknown>): Promise<T> {
    const run = async () => {
      const line = await new Promise<string>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer to ${JSON.stringify(request)}`)), 60_000);
        this.#waiting.push((l) => {
          clearTimeout(timer);
          resolve(l);
        });
        this.#socket!.write(`${JSON.stringify(request)}\n`);
      });
      const answer = JSON.parse(line) as Answer;
      if (!answer.ok) throw new Error(answer.error);
      return answer.value as T;
    };
    const next = this.#queue.then(run, run);
    this.#queue = next.catch(() => {});
    return next;
  }

  windows(): Promise<WindowInfo[]> {
    return this.request({ op: 'windows' });
  }
  /** Runs `body` as an async function in the window's page and answers its JSON result. */
  eval<T = unknown>(label: string, body: string): Promise<T> {
    return this.request({ op: 'eval', label, body });
  }
  invoke<T = unknown>(label: string, name: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.request({ op: 'invoke', label, name, args });
  }
  snapshot(label: string, path: string): Promise<unknown> {
    mkdirSync(join(path, '..'), { recursive: true });
    return this.request({ op: 'snapshot', label, path });
  }
  /** Adds a script run at the start of every document of the window, and reloads it. */
  initScript(label: string, js: string): Promise<unknown> {
    return this.request({ op: 'init_script', label, js });
  }
  /** Opens a window of the page; `size` gives it a size in pixels and a page zoom. */
  openWindow(label: string, page: string, size?: { width: number; height: number; zoom?: number }): Promise<unknown> {
    return this.request({ op: 'open_window', label, page, ...size });
  }

  /** Opens the windows the back end does not open by itself (those not open yet), and waits
   *  for every page. */
  async openAllPages(): Promise<void> {
    await this.waitForPage('main');
    const open = new Set((await this.windows()).map((w) => w.label));
    for (const [label, page] of PAGES) if (!FROM_BACK_END.has(label) && !open.has(label)) await this.openWindow(label, page);
    for (const [label] of PAGES) await this.waitForPage(label);
  }

  /** Waits until the window is listed and its page has rendered into its root. */
  async waitForPage(label: string): Promise<void> {
    await waitFor(async () => {
      const windows = await this.windows();
      if (!windows.some((w) => w.label === label)) return false;
      return this.eval<boolean>(label, "return !!window.orvak && !!document.querySelector('#root > *');").catch(() => false);
    }, `the page of ${label}`);
  }

  get output(): string {
    return this.#output;
  }

  /** The application's exit code, once it has ended. */
  get exited(): Promise<number | null> {
    return this.#exited;
  }

  /** Runs a second `orvak` with these arguments in the application's environment (its
   *  runtime folder, so that it finds the running instance); answers its exit code and output. */
  async launch(args: string[]): Promise<{ code: number | null; output: string }> {
    const child = spawn(process.env.ORVAK_E2E_BINARY!, args, { env: this.#env, cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout?.on('data', (d) => (output += d));
    child.stderr?.on('data', (d) => (output += d));
    const exited = new Promise<number | null>((resolve) => child.on('exit', (code) => resolve(code)));
    if (!(await within(exited, 60_000))) {
      child.kill('SIGKILL');
      throw new Error(`orvak ${args.join(' ')} did not end:\n${output}`);
    }
    return { code: await exited, output };
  }

  async stop(): Promise<void> {
    this.#socket?.destroy();
    await endProcess(this.#child, this.#exited);
    // The web view's processes inherit the desktop's output and write into the data and cache
    // folders until they notice that the desktop has gone: the folder is removed once the last
    // of them has closed that output ('close' comes after 'exit' for that).
    await within(this.#closed, 30_000);
    await removeFolder(this.dir);
  }
}

/** Whether `event` came within `ms`. */
async function within(event: Promise<unknown>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<false>((resolve) => (timer = setTimeout(() => resolve(false), ms)));
  const came = await Promise.race([event.then(() => true), late]);
  clearTimeout(timer);
  return came;
}

/** Asks `child` to end and waits until it has, killing it when it takes longer than `graceMs`.
 *  `exited` is its 'exit', taken when it was spawned so that an early end is not missed. */
export async function endProcess(child: ChildProcess, exited: Promise<unknown>, graceMs = 30_000): Promise<void> {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  if (await within(exited, graceMs)) return;
  child.kill('SIGKILL');
  await exited;
}

/** Removes a check's private folder. A process that is still ending can create a file in it
 *  between the removal of a folder's entries and of the folder itself (ENOTEMPTY): the whole
 *  removal is tried again until the folder is gone. */
export async function removeFolder(dir: string): Promise<void> {
  await waitFor(
    () => {
      try {
        rmSync(dir, { recursive: true, force: true });
      } catch (error) {
        if ((error as NodeJS.ErrnoException).code !== 'ENOTEMPTY') throw error;
      }
      return !existsSync(dir);
    },
    `the removal of ${dir}`,
    30_000,
  );
}

/** A zone a whole number of hours from UTC in which it is now between noon and one o'clock, and
 *  its offset. A check that compares stored times with the page's "today" starts the desktop in
 *  it (TZ) and counts days in it: whatever the hour a run starts at, its next midnight is at least
 *  eleven hours away. (The "Etc/GMT" names count west of Greenwich as positive.) */
export function middayZone(now = Date.now()): { tz: string; offsetHours: number } {
  const offsetHours = 12 - new Date(now).getUTCHours();
  const tz = offsetHours === 0 ? 'Etc/GMT' : `Etc/GMT${offsetHours > 0 ? '-' : '+'}${Math.abs(offsetHours)}`;
  return { tz, offsetHours };
}

/** Polls `check` until it answers true; fails with `what` after the deadline. */
export async function waitFor(check: () => Promise<boolean> | boolean, what: string, deadlineMs = 60_000): Promise<void> {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Where a check's snapshot goes: build-test/e2e-screenshots/<suite>/<check>.png. */
export function screenshotPath(suite: string, check: string): string {
  const root = process.env.ORVAK_E2E_SCREENSHOTS ?? join(tmpdir(), 'orvak-e2e-screenshots');
  return join(root, suite, `${check}.png`);
}

/** The checks of a suite that drives several windows, on its application once started: a
 *  script in a window, waiting for one to answer true, a snapshot, and whether a window shows. */
export function windowChecks(app: () => Orvak, suite: string) {
  const inPage = <T>(label: string, body: string) => app().eval<T>(label, body);
  return {
    inPage,
    until: (label: string, body: string, what: string) => waitFor(() => inPage<boolean>(label, body).catch(() => false), what),
    shot: (label: string, check: string) => app().snapshot(label, screenshotPath(suite, check)),
    visible: async (label: string) => (await app().windows()).some((w) => w.label === label && w.visible),
  };
}
