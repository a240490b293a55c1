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

// The cancel key is let go at the stop: while the text is made, the pill's cancel button says
// that it is the way to cancel.
describe('the cancel button', () => {
  it.each([
    ['recording', 'Cancel'],
    ['transcribing', 'Click to cancel: the cancel key works only while recording'],
    ['processing', 'Click to cancel: the cancel key works only while recording'],
  ])('in the %s state', async (kind, label) => {
    bridge.answers.set('overlay_state', { resolve: null });
    const page = await render(<RecordingOverlay />);
    await act(async () => bridge.fire('show-overlay', kind));
    await settle();
    const button = document.querySelector('.pill-btn--cancel');
    expect(button?.getAttribute('aria-label')).toBe(label);
    expect(button?.getAttribute('title')).toBe(label);
    await page.unmount();
  });
});

describe('the notices', () => {
  it.each([
    ['transcription_failed', 'Transcription failed: the recording is kept in History'],
    ['focus_moved', 'The window changed, so nothing was typed: the text is copied and kept in History'],
    ['ai_timeout', 'The AI clean-up took too long: your words are kept as spoken'],
    ['ai_provider_error', 'The AI provider answered with an error: your words are kept as spoken'],
    ['ai_invalid_answer', 'The AI answer could not be used: your words are kept as spoken'],
    ['ai_unreachable', 'The AI provider could not be reached: your words are kept as spoken'],
    ['ai_too_long', 'The AI answer was far too long: your words are kept as spoken'],
    ['ai_failed', 'The AI clean-up failed: your words are kept as spoken'],
    ['nothing_recognized', 'Nothing was recognized'],
  ])('%s', async (kind, text) => {
    bridge.answers.set('overlay_state', { resolve: null });
    const page = await render(<RecordingOverlay />);
    await act(async () => bridge.fire('show-overlay', kind));
    await settle();
    expect(document.querySelector('.pill--notice')?.getAttribute('data-notice')).toBe(kind);
    expect(document.querySelector('.pill-notice')?.textContent).toBe(text);
    await page.unmount();
  });
});
