import { describe, expect, it } from 'vitest';
import { dotLook, swirlIntensity } from '../src/components/marks';

describe('EmberMeter dots', () => {
  it.each([
    // level, column, row, intensity
    [0, 0, 1, 0],
    [0.5, 2, 1, 1],
    [0.5, 3, 1, 0.25],
    [0.5, 1, 0, 1],
    [0.5, 2, 0, 0.75],
    [0.5, 2, 2, 0.75],
    [1, 5, 0, 1],
    [0.35, 2, 1, 0.275],
    [1 / 6.5, 0, 1, 1],
    [1 / 6.5, 0, 0, 0.5],
    [1 / 6.5, 1, 1, 0],
  ])('level %s lights column %i row %i at %s', (level, column, row, intensity) => {
    expect(dotLook(level, column, row, true).intensity).toBeCloseTo(intensity, 6);
  });

  it('glows above 0.35 with a radius of intensity × 4 px, and nothing lights before ready', () => {
    expect(dotLook(0.35, 2, 1, true).glow).toBeNull();
    expect(dotLook(0.35, 1, 1, true).glow).toBe('0 0 4.0px #F26B3A80');
    expect(dotLook(1, 3, 1, false)).toMatchObject({ intensity: 0, color: '#3a2a22', glow: null });
    expect(dotLook(0.5, 3, 1, true).color).toBe('color-mix(in srgb, #FFA041 25%, #3a2a22)');
  });
});

describe('FireSwirl', () => {
  it.each([
    [4, 1],
    [0, 0],
    [-1, 0],
    [0.25, 0.5],
  ])('level %s gives intensity %s', (level, i) => expect(swirlIntensity(level)).toBeCloseTo(i, 6));
});
