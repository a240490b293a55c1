// Each check file gets an X display of its own, so that files can run side by side: there is no
// window manager, every application's windows open at the same place, and a window another
// application maps or raises on its own timers would take a click, the pointer's hover or the
// keyboard focus meant for this one. The session bus and PulseAudio stay the shared ones.
import { spawn, type ChildProcess } from 'node:child_process';
import { afterAll, beforeAll } from 'vitest';

let xvfb: ChildProcess | undefined;

function stop(): void {
  if (xvfb && xvfb.exitCode === null && xvfb.signalCode === null) xvfb.kill('SIGTERM');
}

beforeAll(async () => {
  // The same screen as the shared display; -displayfd picks a free number and reports it once
  // the server accepts connections.
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  xvfb = child;
  process.once('exit', stop);
  const display = await new Promise<string>((resolve, reject) => {
    let number = '';
    let log = '';
    child.stderr!.on('data', (d) => (log += d));
    child.stdio[3]!.on('data', (d) => {
      number += d;
      if (number.includes('\n')) resolve(number.trim());
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it opened a display:\n${log}`)));
  });
  // Everything the file starts (the application, xdotool) inherits it.
  process.env.DISPLAY = `:${display}`;
});

afterAll(async () => {
  const child = xvfb;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  stop();
  await exited;
});
