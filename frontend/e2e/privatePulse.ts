// A PulseAudio daemon of the check's own (the shared test daemon's defaults stay untouched):
// a null sink as the default output and a pipe microphone as the default source, fed in real
// time with silence or with speech made by espeak-ng. The application gets its socket through
// PULSE_SERVER.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { constants, mkdirSync, mkdtempSync, openSync, closeSync, writeSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endProcess, removeFolder, waitFor } from './harness';

const RATE = 16000;
const CHUNK = RATE / 50;

export class PrivatePulse {
  readonly server: string;
  #dir: string;
  #daemon: ChildProcess;
  #exited: Promise<unknown>;
  #queue: Int16Array[] = [];
  #timer: ReturnType<typeof setInterval> | undefined;
  #fd = -1;

  private constructor(dir: string, daemon: ChildProcess) {
    this.#dir = dir;
    this.#daemon = daemon;
    this.#exited = new Promise((resolve) => daemon.once('exit', resolve));
    this.server = `unix:${join(dir, 'pulse.sock')}`;
  }

  static async start(): Promise<PrivatePulse> {
    const dir = mkdtempSync(join(tmpdir(), 'orvak-e2e-pulse-'));
    for (const sub of ['home', 'run']) mkdirSync(join(dir, sub), { mode: 0o700 });
    const env = { ...process.env, HOME: join(dir, 'home'), XDG_RUNTIME_DIR: join(dir, 'run') };
    for (const name of ['PULSE_SERVER', 'DBUS_SESSION_BUS_ADDRESS', 'DISPLAY']) delete env[name];
    const daemon = spawn(
      '/usr/bin/pulseaudio',
      ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '-L', `module-native-protocol-unix auth-anonymous=1 socket=${join(dir, 'pulse.sock')}`],
      { env, stdio: 'ignore' },
    );
    const pulse = new PrivatePulse(dir, daemon);
    await waitFor(async () => pulse.#tryPactl('info'), 'the private PulseAudio');
    pulse.pactl('load-module', 'module-null-sink', 'sink_name=spk');
    pulse.pactl('set-default-sink', 'spk');
    pulse.pactl('load-module', 'module-pipe-source', 'source_name=mic', `file=${join(dir, 'mic.fifo')}`, 'format=s16le', `rate=${RATE}`, 'channels=1');
    pulse.pactl('set-default-source', 'mic');
    pulse.#feed();
    return pulse;
  }

  pactl(...args: string[]): string {
    return execFileSync('pactl', [`--server=${this.server}`, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
  }

  #tryPactl(...args: string[]): boolean {
    try {
      this.pactl(...args);
      return true;
    } catch {
      return false;
    }
  }

  /** 20 ms of samples every 20 ms: speech when queued, else silence. */
  #feed(): void {
    // Non-blocking: the source reads its pipe only while something records from it, and a
    // full pipe must not stop the check's own event loop (a chunk that does not fit is dropped).
    this.#fd = openSync(join(this.#dir, 'mic.fifo'), constants.O_RDWR | constants.O_NONBLOCK);
    this.#timer = setInterval(() => {
      const chunk = new Int16Array(CHUNK);
      const next = this.#queue[0];
      if (next) {
        chunk.set(next.subarray(0, CHUNK));
        if (next.length <= CHUNK) this.#queue.shift();
        else this.#queue[0] = next.subarray(CHUNK);
      }
      try {
        writeSync(this.#fd, Buffer.from(chunk.buffer));
      } catch {
        // A full pipe (nobody records yet) or a source that went away.
      }
    }, 20);
  }

  /** Raw 16 kHz mono samples of `text` spoken by espeak-ng. */
  speech(text: string): Int16Array {
    const wav = join(this.#dir, `speech-${Date.now()}.wav`);
    const raw = `${wav}.raw`;
    execFileSync('espeak-ng', ['-w', wav, text]);
    execFileSync('sox', ['-q', wav, '-r', String(RATE), '-c', '1', '-b', '16', '-e', 'signed-integer', '-t', 'raw', raw]);
    const bytes = readFileSync(raw);
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  }

  /** Says `text` into the microphone ("me"). */
  sayIntoMicrophone(text: string): void {
    this.#queue.push(this.speech(text));
  }

  /** Plays `text` into the default output, whose monitor the meeting records ("them"). */
  playIntoOutput(text: string): void {
    const wav = join(this.#dir, `them-${Date.now()}.wav`);
    execFileSync('espeak-ng', ['-w', wav, text]);
    spawn('paplay', [`--server=${this.server}`, wav], { stdio: 'ignore' });
  }

  async stop(): Promise<void> {
    clearInterval(this.#timer);
    if (this.#fd >= 0) closeSync(this.#fd);
    await endProcess(this.#daemon, this.#exited, 5000);
    await removeFolder(this.#dir);
  }
}
