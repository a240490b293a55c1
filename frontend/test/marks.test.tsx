import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { AppMark, EmberMeter, FireSwirl, meterDot, swirlShape } from '../src/shared/marks';

// The lit intensity of every dot as rows of columns.
const grid = (level: number, ready = true) =>
  [0, 1, 2].map((row) => [0, 1, 2, 3, 4, 5].map((column) => meterDot(level, column, row, ready).intensity));
const round = (rows: number[][]) => rows.map((r) => r.map((x) => Math.round(x * 1000) / 1000));

describe('EmberMeter', () => {
  it.each([
    [0, [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]]],
    [0.5, [[1, 1, 0.75, 0, 0, 0], [1, 1, 1, 0.25, 0, 0], [1, 1, 0.75, 0, 0, 0]]],
    [1, [[1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1]]],
    [7, [[1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1], [1, 1, 1, 1, 1, 1]]],
    [-1, [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]]],
    [Number.NaN, [[0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0], [0, 0, 0, 0, 0, 0]]],
  ])('level %d lights %j', (level, expected) => expect(round(grid(level))).toEqual(expected));

  it('at 0.35 the middle row is 0.275 in column 2 without glow, full in column 1 with a 4.0 px glow', () => {
    const two = meterDot(0.35, 2, 1, true);
    expect(two.intensity).toBe(0.275);
    expect(two).toMatchObject({ colour: 'color-mix(in srgb, #F78C3B 28%, #3a2a22)', glow: 'none' });
    expect(meterDot(0.35, 1, 1, true)).toEqual({ intensity: 1, colour: '#F26B3A', glow: '0 0 4.0px #F26B3A80' });
    expect(meterDot(0.35, 5, 1, true)).toEqual({ intensity: 0, colour: '#3a2a22', glow: 'none' });
  });

  it('not ready: every dot unlit whatever the level, the first column pulsing', () => {
    expect(grid(1, false).flat().every((x) => x === 0)).toBe(true);
    const html = renderToStaticMarkup(<EmberMeter level={1} />);
    expect(html.match(/orvak-ember-arming/g)).toHaveLength(3);
    expect(html.match(/data-column="0"[^>]*/g)?.every((dot) => dot.includes('background-color:#3a2a22'))).toBe(true);
    expect(html).toContain('aria-hidden="true"');
  });

  it('vertical at level 1/6.5 lights the bottom of the middle column fully and the outer ones at 50 %', () => {
    const html = renderToStaticMarkup(<EmberMeter level={1 / 6.5} vertical ready />);
    const dot = (column: number, row: number) => html.match(new RegExp(`data-column="${column}" data-row="${row}" style="([^"]*)"`))![1];
    expect(dot(0, 1)).toContain('background-color:#E0452B');
    expect(dot(0, 1)).toContain('grid-row:6');
    expect(dot(0, 1)).toContain('grid-column:2');
    expect(dot(0, 0)).toContain('background-color:color-mix(in srgb, #E0452B 50%, #3a2a22)');
    expect(dot(0, 2)).toContain('grid-column:3');
    expect(dot(1, 1)).toContain('background-color:#3a2a22');
    expect(dot(1, 1)).toContain('grid-row:5');
  });
});

describe('FireSwirl', () => {
  it.each([
    [0, 0.94, 3.1],
    [-2, 0.94, 3.1],
    [0.25, 0.99, 3.9],
    [1, 1.04, 4.7],
    [4, 1.04, 4.7],
  ])('level %d: blades at %d, core radius %d', (level, scale, radius) => {
    const shape = swirlShape(level);
    expect(shape.bladeScale).toBeCloseTo(scale, 10);
    expect(shape.coreRadius).toBeCloseTo(radius, 10);
    const html = renderToStaticMarkup(<FireSwirl level={level} />);
    expect(html).toContain(`transform:scale(${shape.bladeScale})`);
    expect(html).toContain(`r="${radius.toFixed(2)}"`);
  });

  it('turns in 3.2 s when active and 9 s at 92 % opacity when not; hidden from assistive technology', () => {
    const active = renderToStaticMarkup(<FireSwirl />);
    expect(active).toContain('orvak-swirl 3.2s linear infinite');
    expect(active).toMatch(/width="28"/);
    expect(active).toContain('aria-hidden="true"');
    const idle = renderToStaticMarkup(<FireSwirl active={false} size={40} className="x" />);
    expect(idle).toContain('orvak-swirl 9s linear infinite');
    expect(idle).toContain('opacity="0.92"');
    expect(idle).toContain('class="orvak-swirl x"');
  });

  it('two swirls on one page keep their own gradients', () => {
    const html = renderToStaticMarkup(
      <>
        <FireSwirl />
        <FireSwirl />
      </>,
    );
    const ids = [...html.matchAll(/<radialGradient id="([^"]+)"/g)].map((m) => m[1]);
    expect(ids).toHaveLength(4);
    expect(new Set(ids).size).toBe(4);
    for (const id of ids) expect(html).toContain(`url(#${id})`);
  });
});

describe('AppMark', () => {
  it('is named by its title or hidden, with its own gradient and mask', () => {
    const named = renderToStaticMarkup(<AppMark title="Orvak" size={32} />);
    expect(named).toContain('role="img"');
    expect(named).toContain('aria-label="Orvak"');
    expect(named).toContain('<title>Orvak</title>');
    const two = renderToStaticMarkup(
      <>
        <AppMark />
        <AppMark />
      </>,
    );
    expect(two.match(/aria-hidden="true"/g)).toHaveLength(2);
    const ids = [...two.matchAll(/ id="([^"]+)"/g)].map((m) => m[1]);
    expect(new Set(ids).size).toBe(4);
    expect(two).toContain('width="24"');
  });
});
