import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { copyText } from '../src/lib/clipboard';
import { FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let webWrite: ReturnType<typeof vi.fn>;
beforeEach(() => {
  bridge = new FakeBridge().install();
  webWrite = vi.fn();
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: webWrite }, configurable: true });
});
afterEach(() => vi.restoreAllMocks());

describe('copyText', () => {
  it.each([
    ['the shell takes it', { resolve: null }, 'unused', true, 0, false],
    ['the web view takes it', { reject: 'no X selection' }, 'ok', true, 1, true],
    ['neither takes it', { reject: 'no X selection' }, 'fail', false, 2, true],
  ] as const)('%s', async (_what, shell, web, copied, failures, webAsked) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.answers.set('shell_clipboard_write_text', shell);
    webWrite.mockImplementation(() => (web === 'fail' ? Promise.reject(new Error('denied')) : Promise.resolve()));
    expect(await copyText('hello')).toBe(copied);
    expect(bridge.calls).toEqual([{ cmd: 'shell_clipboard_write_text', args: { text: 'hello' } }]);
    expect(webWrite).toHaveBeenCalledTimes(webAsked ? 1 : 0);
    expect(log.mock.calls.map((c) => c[0])).toEqual(Array(failures).fill('Failed to copy to clipboard:'));
  });

  it('answers false after one failure when the page has no clipboard of its own', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    bridge.answers.set('shell_clipboard_write_text', { reject: 'no X selection' });
    expect(await copyText('hello')).toBe(false);
    expect(log).toHaveBeenCalledTimes(1);
  });
});
