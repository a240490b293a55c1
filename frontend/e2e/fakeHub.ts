// The download tests' fake hub (tests/support/fake_hub.py) on 127.0.0.1, run by Debian's own
// python3: it serves the files it is told, at the rate it is told, and logs the requests.
import { spawn, type ChildProcess } from 'node:child_process';
import { resolve } from 'node:path';

const SCRIPT = resolve(__dirname, '../../tests/support/fake_hub.py');

export class FakeHub {
  readonly url: string;
  #child: ChildProcess;

  private constructor(url: string, child: ChildProcess) {
    this.url = url;
    this.#child = child;
  }

  static async start(): Promise<FakeHub> {
    const child = spawn('/usr/bin/python3', [SCRIPT], { stdio: ['ignore', 'pipe', 'inherit'] });
    const port = await new Promise<number>((ok, fail) => {
      let out = '';
      child.stdout!.on('data', (d) => {
        out += d;
        const m = /^PORT (\d+)\n/.exec(out);
        if (m) ok(Number(m[1]));
      });
      child.once('exit', (code) => fail(new Error(`the fake hub ended (${code})`)));
    });
    return new FakeHub(`http://127.0.0.1:${port}`, child);
  }

  /** A file of a hub repository at /{repo}/resolve/{revision}/{file}, with the hub's headers;
   *  `faults` as tests/support/fake_hub.py takes them (rate, stall_after, ...). */
  async serveHubFile(repo: string, revision: string, file: string, bodyPath: string, size: number, faults: Record<string, number> = {}): Promise<void> {
    const spec = {
      path: `/${repo}/resolve/${revision}/${file}`,
      size,
      file: bodyPath,
      headers: { 'X-Repo-Commit': 'c'.repeat(40), 'X-Linked-Etag': '"e2e-etag"', 'X-Linked-Size': String(size) },
      faults,
    };
    const answer = await fetch(`${this.url}/_control/files`, { method: 'POST', body: JSON.stringify(spec) });
    if (!answer.ok) throw new Error(`the fake hub refused the file: ${answer.status}`);
  }

  /** The data requests (GET) of a path so far. */
  async gets(path: string): Promise<number> {
    return (await this.ranges(path)).length;
  }

  /** The Range header of each data request (GET) of a path so far, in order ('' for none). */
  async ranges(path: string): Promise<string[]> {
    const log = (await (await fetch(`${this.url}/_control/log`)).json()) as {
      requests: { method: string; path: string; range: string | null }[];
    };
    return log.requests.filter((r) => r.method === 'GET' && r.path === path).map((r) => r.range ?? '');
  }

  stop(): void {
    this.#child.kill('SIGTERM');
  }
}
