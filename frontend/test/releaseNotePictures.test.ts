// The release notes' pictures ship at the sizes the notes lay them out for (drawn by Orvak's own
// pages: e2e/releaseNotePictures.e2e.ts).
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { pngSize } from '../e2e/pngCrop';

const PUBLIC = resolve(__dirname, '../public/release-notes');

describe('release-note pictures', () => {
  it.each([
    ['0.9.0/overlay.png', 800, 250],
    ['0.9.7/shortcut-behavior.png', 1022, 480],
  ])('%s is %i x %i', (file, width, height) => {
    expect(pngSize(resolve(PUBLIC, file))).toEqual({ width, height });
  });
});
