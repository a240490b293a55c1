import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import '../src/i18n';
import { RecordingOverlay } from '../src/overlay/RecordingOverlay';
import { FakeBridge } from './fakeBridge';
import { render } from './renderElement';

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers.set('get_app_settings', { resolve: { overlay_position: 'bottom' } });
});

// A pill page that loads while a dictation runs (late at the start, or again after its page
// stopped) asks what the pill shows now; a show or hide that came first wins over that answer.
describe('the recording pill at its page start', () => {
  it('takes up the dictation that runs', async () => {
    bridge.answers.set('overlay_state', { resolve: { state: 'recording', ready: true } });
    const page = await render(<RecordingOverlay />);
    await settle();
    expect(bridge.calls.map((c) => c.cmd)).toContain('overlay_state');
    expect(document.querySelector('.overlay-root')?.getAttribute('data-state')).toBe('recording');
    expect(document.querySelector('.pill--compact')).not.toBeNull();
    await page.unmount();
  });

  it('stays hidden when nothing shows', async () => {
    bridge.answers.set('overlay_state', { resolve: null });
    const page = await render(<RecordingOverlay />);
    await settle();
    expect(document.querySelector('.overlay-root')?.getAttribute('data-state')).toBe('hidden');
    await page.unmount();
  });

  it('keeps an event that came before the answer', async () => {
    bridge.hold('overlay_state');
    const page = await render(<RecordingOverlay />);
    await act(async () => bridge.fire('hide-overlay', null));
    bridge.release('overlay_state', { resolve: { state: 'recording', ready: false } });
    await settle();
    expect(document.querySelector('.overlay-root')?.getAttribute('data-state')).toBe('hidden');
    await page.unmount();
  });
});
