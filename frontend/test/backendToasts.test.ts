import { describe, expect, it } from 'vitest';
import { i18n } from '../src/i18n';
import { modelLoadFailedToast, settingsSaveToast, transcriptionFailedToast } from '../src/main/backendToasts';

describe('model load failure toast', () => {
  const t = i18n.t.bind(i18n);
  it.each([
    // The worker's text under the manager's: the reason alone under the title.
    ['Failed to load model broken: Failed to load model: not a GGUF file', 'not a GGUF file'],
    ['Failed to load model whisper-small: failed to load model: failed to load model: out of memory', 'out of memory'],
    ['Model not downloaded', 'Model not downloaded'],
    ['Failed to load model x: ', undefined],
    [null, undefined],
  ])('%s', (error, reason) => {
    const [title, description] = modelLoadFailedToast({ event_type: 'loading_failed', model_name: 'Whisper Small', error }, t);
    expect(title).toBe('Failed to load model: Whisper Small');
    expect(description).toBe(reason);
  });

  it('names an unknown model when the event has no name', () => {
    expect(modelLoadFailedToast({ event_type: 'loading_failed', model_name: null, error: 'Model not found: x' }, t)).toEqual([
      'Failed to load model: unknown model',
      'Model not found: x',
    ]);
  });
});

describe('transcription failure toast', () => {
  const t = i18n.t.bind(i18n);
  it('says one sentence in the language and keeps the engine words as the details', () => {
    const engine = 'murmex-core: transcription worker crashed (killed by signal 9 (Killed))';
    expect(transcriptionFailedToast(engine, t)).toEqual([
      'Transcription failed: the recording is kept in History',
      `Details: ${engine}`,
    ]);
    expect(transcriptionFailedToast(null, t)).toEqual(['Transcription failed: the recording is kept in History', undefined]);
  });
});

describe('settings save toast', () => {
  const t = i18n.t.bind(i18n);
  it.each([
    [
      { saved: false, disk_full: true, kept: true },
      {
        kind: 'error',
        title: 'Settings are not being saved',
        description: 'The disk is full. Your changes are kept and will be saved as soon as there is room.',
        duration: Infinity,
      },
    ],
    [
      { saved: false, disk_full: true, kept: false },
      {
        kind: 'error',
        title: 'Settings are not being saved',
        description: 'The disk is full. Your changes are saved as soon as there is room, and lost if Orvak quits before then.',
        duration: Infinity,
      },
    ],
    [
      { saved: false, disk_full: false, kept: false },
      {
        kind: 'error',
        title: 'Settings are not being saved',
        description:
          'The settings file cannot be written. Your changes are saved as soon as it can be, and lost if Orvak quits before then.',
        duration: Infinity,
      },
    ],
    [
      { saved: true, disk_full: false, kept: false },
      { kind: 'success', title: 'Settings are being saved again', duration: 4000 },
    ],
  ])('%o', (payload, shown) => {
    expect(settingsSaveToast(payload, t)).toEqual(shown);
  });
});
