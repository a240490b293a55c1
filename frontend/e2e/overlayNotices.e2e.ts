// The pill's notices in the real overlay page: every notice's sentence fits its pill whole (no
// ellipsis, no clipped line) in each of the 26 interface languages, in the pill's own font. The
// pill is the size of the window the back end gives every notice (320 x 56).
import { readdirSync, readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { flatten } from '../scripts/check-translations.mjs';
import { Orvak } from './harness';

const LOCALES = new URL('../src/i18n/locales/', import.meta.url);
const LANGUAGES = readdirSync(LOCALES).sort();
const catalogue = (code: string) =>
  flatten(JSON.parse(readFileSync(new URL(`${code}/translation.json`, LOCALES), 'utf8'))) as Map<string, string>;

const NOTICES: [kind: string, key: string][] = [
  ['disk_full', 'overlay.diskFull'],
  ['audio_lost', 'overlay.audioLost'],
  ['nothing_recognized', 'overlay.nothingRecognized'],
  ['transcription_failed', 'overlay.transcriptionFailed'],
  ['focus_moved', 'overlay.focusMoved'],
  ['ai_timeout', 'overlay.aiTimeout'],
  ['ai_provider_error', 'overlay.aiProviderError'],
  ['ai_invalid_answer', 'overlay.aiInvalidAnswer'],
  ['ai_unreachable', 'overlay.aiUnreachable'],
  ['ai_too_long', 'overlay.aiTooLong'],
  ['ai_failed', 'overlay.aiFailed'],
];

interface Measured {
  kind: string;
  text: string | null;
  width: number;
  height: number;
  fits: boolean;
}

// Shows each notice through the shell's events and measures its text once it reads `want`.
const MEASURE = (notices: { kind: string; want: string }[]) => `
  // A hidden window runs no animation frames: the waits are timers.
  const pause = () => new Promise((r) => setTimeout(r, 20));
  await Promise.race([document.fonts.ready, new Promise((r) => setTimeout(r, 5000))]);
  await Promise.race([document.fonts.load('11px Montserrat'), new Promise((r) => setTimeout(r, 5000))]);
  const out = [];
  for (const { kind, want } of ${JSON.stringify(notices)}) {
    await window.orvak.invoke('shell_emit', { event: 'show-overlay', payload: kind });
    const deadline = Date.now() + 4500;
    let el = null;
    for (;;) {
      el = document.querySelector('.pill--notice[data-notice="' + kind + '"] .pill-notice');
      if (el && el.textContent === want) break;
      if (Date.now() > deadline) break;
      await pause();
    }
    const pill = el && el.closest('.pill');
    const box = pill ? pill.getBoundingClientRect() : { width: 0, height: 0 };
    const fits = !!el && el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight &&
      pill.scrollHeight <= pill.clientHeight && pill.scrollWidth <= pill.clientWidth;
    out.push({ kind, text: el ? el.textContent : null, width: box.width, height: box.height, fits });
  }
  return out;`;

let app: Orvak;

beforeAll(async () => {
  app = await Orvak.start();
  await app.waitForPage('recording_overlay');
});

afterAll(async () => {
  await app?.stop();
});

describe('overlay notices', () => {
  it.each(LANGUAGES)('every notice fits in %s', async (code) => {
    const texts = catalogue(code);
    const english = catalogue('en');
    await app.invoke('main', 'change_app_language_setting', { language: code });
    const notices = NOTICES.map(([kind, key]) => ({ kind, want: texts.get(key) ?? english.get(key)! }));
    const measured = await app.eval<Measured[]>('recording_overlay', MEASURE(notices));
    for (const [i, m] of measured.entries()) {
      expect(m.text, `${code} ${m.kind}`).toBe(notices[i].want);
      expect([m.width, m.height], `${code} ${m.kind}`).toEqual([320, 56]);
      expect(m.fits, `${code} ${m.kind}: "${m.text}" does not fit`).toBe(true);
    }
  });
});
