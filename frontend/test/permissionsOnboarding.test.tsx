import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { showError } from '../src/lib/toast';
import { PermissionsOnboarding } from '../src/onboarding/PermissionsOnboarding';
import { FakeBridge } from './fakeBridge';
import { render, type RenderedElement } from './renderElement';

vi.mock('../src/lib/toast', () => ({ showError: vi.fn() }));

class PlatformBridge extends FakeBridge {
  constructor(readonly platform: string) {
    super();
  }
}

let bridge: PlatformBridge;
let shown: RenderedElement | undefined;
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(showError).mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  await shown?.unmount();
  shown = undefined;
  vi.useRealTimers();
});

function on(platform: string) {
  bridge = new PlatformBridge(platform).install();
  for (const cmd of ['get_available_microphones', 'get_available_output_devices']) bridge.answers.set(cmd, { resolve: [] });
}

describe('permission step', () => {
  it('on Linux completes at once: no delay, no device refresh, no permission query', async () => {
    on('linux');
    const done = vi.fn();
    shown = await render(<PermissionsOnboarding onComplete={done} />);
    expect(done).toHaveBeenCalledTimes(1);
    expect(bridge.calls).toEqual([]);
  });

  it('on Windows with the microphone denied polls every 1.5 s until it is allowed, then completes 300 ms after "All set!"', async () => {
    on('windows');
    let access = 'denied';
    bridge.answers.set('get_windows_microphone_permission_status', { run: () => ({ supported: true, overall_access: access }) });
    const done = vi.fn();
    shown = await render(<PermissionsOnboarding onComplete={done} />);
    await advance(0);
    expect(shown.text()).toContain('Microphone Access');
    await advance(1500);
    expect(bridge.argsOf('get_windows_microphone_permission_status')).toHaveLength(2);
    access = 'allowed';
    await advance(1500);
    expect(shown.text()).toContain('All set!');
    expect(bridge.argsOf('get_available_microphones')).toHaveLength(1);
    await advance(299);
    expect(done).not.toHaveBeenCalled();
    await advance(1);
    expect(done).toHaveBeenCalledTimes(1);
  });

  it('three polls in a row that fail stop the polling with one toast; a status with supported false passes', async () => {
    on('windows');
    let calls = 0;
    bridge.answers.set('get_windows_microphone_permission_status', {
      run: () => {
        calls += 1;
        if (calls === 1) return { supported: true, overall_access: 'denied' };
        throw new Error('no answer');
      },
    });
    shown = await render(<PermissionsOnboarding onComplete={() => {}} />);
    await advance(1500 * 5);
    expect(calls).toBe(4);
    expect(showError).toHaveBeenCalledTimes(1);
    expect(showError).toHaveBeenCalledWith('Failed to check permissions. Please try again.');

    await shown.unmount();
    on('windows');
    bridge.answers.set('get_windows_microphone_permission_status', { resolve: { supported: false, overall_access: 'denied' } });
    const done = vi.fn();
    shown = await render(<PermissionsOnboarding onComplete={done} />);
    await advance(300);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
