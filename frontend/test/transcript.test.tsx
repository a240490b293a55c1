import { afterEach, describe, expect, it, vi } from 'vitest';
import '../src/i18n/runtime';
import { findTranscriptHits, groupTranscript, TranscriptView, type TranscriptBlock } from '../src/notetaker/transcript';
import { render, type RenderedElement } from './renderElement';

const seg = (speaker: string, start_ms: number, text: string) => ({ speaker, start_ms, end_ms: start_ms + 1000, text });
const block = (speaker: string, start_ms: number, text: string): TranscriptBlock => ({ speaker, start_ms, text });

describe('groupTranscript', () => {
  it.each([
    ['out of order segments in start order', [seg('a', 2000, 'two'), seg('b', 1000, 'one')], [block('b', 1000, 'one'), block('a', 2000, 'two')]],
    ['equal starts keep their given order', [seg('a', 0, 'first'), seg('b', 0, 'second')], [block('a', 0, 'first'), block('b', 0, 'second')]],
    ['blank segments vanish, pieces joined by one space', [seg('a', 0, '  hello '), seg('a', 1000, '   '), seg('a', 2000, '\tworld\n')], [block('a', 0, 'hello world')]],
    ['A, B, A gives three blocks', [seg('A', 0, 'x'), seg('B', 1, 'y'), seg('A', 2, 'z')], [block('A', 0, 'x'), block('B', 1, 'y'), block('A', 2, 'z')]],
    ['A, A, B gives two, the first at the first start', [seg('A', 5, 'x'), seg('A', 9, 'y'), seg('B', 12, 'z')], [block('A', 5, 'x y'), block('B', 12, 'z')]],
    ['speakers compare exactly', [seg('me', 0, 'x'), seg(' me', 1, 'y')], [block('me', 0, 'x'), block(' me', 1, 'y')]],
    ['nothing gives nothing', [], []],
  ])('%s', (_, segments, blocks) => {
    expect(groupTranscript(segments)).toEqual(blocks);
  });

  it('does not reorder the caller\'s list', () => {
    const list = [seg('a', 2, 'x'), seg('b', 1, 'y')];
    groupTranscript(list);
    expect(list.map((s) => s.start_ms)).toEqual([2, 1]);
  });
});

describe('findTranscriptHits', () => {
  const blocks = [block('a', 0, 'The Budget and the budget'), block('b', 1, 'BUDGET a.b (x) aaaa')];
  it.each([
    ['one character finds nothing', 'a', []],
    ['blanks around one character find nothing', '  b  ', []],
    ['two letters with blanks around them', ' x) ', [{ block: 1, start: 12, end: 14 }]],
    ['case is ignored', 'Budget', [{ block: 0, start: 4, end: 10 }, { block: 0, start: 19, end: 25 }, { block: 1, start: 0, end: 6 }]],
    ['a.b is literal', 'a.b', [{ block: 1, start: 7, end: 10 }]],
    ['(x) is literal', '(x)', [{ block: 1, start: 11, end: 14 }]],
    ['non-overlapping from the left', 'aaa', [{ block: 1, start: 15, end: 18 }]],
    ['nothing found', 'zeppelin', []],
  ])('%s', (_, query, hits) => {
    expect(findTranscriptHits(blocks, query)).toEqual(hits);
  });

  // What a person types into the find field, found as written and never read as a pattern.
  const said = [
    block('a', 0, 'A follow-up by e-mail for Q3-Q4 at 50% (or 2*3+1?)'),
    block('b', 1, 'Paths like C:\\temp\\new and \\d+ or [a-z]{2,3} ^start$ a|b x/y'),
    block('c', 2, 'Party 🎉🎉 time, naïve ÉCOLE, 10.5 km, $5, <b>tag</b> & "quotes"'),
  ];
  const at = (index: number, query: string) => {
    const start = said[index].text.toLowerCase().indexOf(query.toLowerCase());
    if (start < 0) throw new Error(`${query} is not in block ${index}`);
    return { block: index, start, end: start + query.length };
  };
  it.each([
    ['a hyphen', 'follow-up', [at(0, 'follow-up')]],
    ['hyphens in a range', 'Q3-Q4', [at(0, 'Q3-Q4')]],
    ['a leading hyphen', '-mail', [at(0, '-mail')]],
    ['a percent and brackets', '50% (or', [at(0, '50% (or')]],
    ['quantifiers', '2*3+1?', [at(0, '2*3+1?')]],
    ['backslashes', 'C:\\temp\\new', [at(1, 'C:\\temp\\new')]],
    ['a class escape', '\\d+', [at(1, '\\d+')]],
    ['a character class with a range', '[a-z]{2,3}', [at(1, '[a-z]{2,3}')]],
    ['anchors', '^start$', [at(1, '^start$')]],
    ['an alternation', 'a|b', [at(1, 'a|b')]],
    ['a slash', 'x/y', [at(1, 'x/y')]],
    ['an unclosed bracket', '[a-', [at(1, '[a-')]],
    ['an unclosed group', '(or 2', [at(0, '(or 2')]],
    ['a lone backslash and a letter', '\\q', []],
    ['two emoji', '🎉🎉', [at(2, '🎉🎉')]],
    ['one emoji is one character', '🎉', []],
    ['an emoji and a word', '🎉 time', [at(2, '🎉 time')]],
    ['accents ignore case', 'école', [at(2, 'ÉCOLE')]],
    ['a dot is not any character', '10,5', []],
    ['a dollar sign', '$5', [at(2, '$5')]],
    ['markup', '<b>tag</b>', [at(2, '<b>tag</b>')]],
    ['quotes and an ampersand', '& "quotes"', [at(2, '& "quotes"')]],
    ['the empty text', '', []],
    ['only blanks', '   ', []],
  ])('%s', (_, query, hits) => {
    expect(findTranscriptHits(said, query)).toEqual(hits);
  });

  // Every printable ASCII character between two letters, in a text that holds it once.
  it.each(Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i)))('%j between letters is found as written', (char) => {
    const text = `zz q${char}w zz`;
    expect(findTranscriptHits([block('a', 0, text)], `q${char}w`)).toEqual([{ block: 0, start: 3, end: 6 }]);
    expect(findTranscriptHits([block('a', 0, 'zz qxw zz')], `q${char}w`)).toEqual(char.toLowerCase() === 'x' ? [{ block: 0, start: 3, end: 6 }] : []);
  });
});

describe('TranscriptView', () => {
  let mounted: RenderedElement | undefined;
  afterEach(async () => {
    await mounted?.unmount();
    mounted = undefined;
  });
  const blocks = [block('me', 65_000, 'an apple and a banana'), block(' Ana ', 3_725_000, 'Anything'), block('', -5, 'plain')];

  it('labels speakers and times and numbers the hits across blocks', async () => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    mounted = await render(<TranscriptView blocks={blocks} find="an" activeHit={3} />);
    const c = mounted.container;
    expect(Array.from(c.querySelectorAll('.transcript-block__speaker')).map((e) => e.textContent)).toEqual(['You', 'Ana', 'Speaker']);
    expect(Array.from(c.querySelectorAll('.transcript-block__time')).map((e) => e.textContent)).toEqual(['01:05', '1:02:05', '00:00']);
    expect(c.querySelector('.transcript-block__speaker--me')?.textContent).toBe('You');
    const marks = Array.from(c.querySelectorAll('mark'));
    expect(marks.map((m) => [m.dataset.hit, m.textContent])).toEqual([
      ['0', 'an'],
      ['1', 'an'],
      ['2', 'an'],
      ['3', 'an'],
      ['4', 'An'],
    ]);
    expect(c.querySelectorAll('.transcript-hit--active')).toHaveLength(1);
    expect(c.querySelector('.transcript-hit--active')?.getAttribute('data-hit')).toBe('3');
    expect(c.querySelector('.transcript-block__text')?.textContent).toBe('an apple and a banana');
    expect(scrolled).toHaveBeenCalledWith({ block: 'center', behavior: 'smooth' });
  });

  it.each([-1, 9])('with activeHit %i nothing is scrolled or active', async (activeHit) => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    mounted = await render(<TranscriptView blocks={blocks} find="an" activeHit={activeHit} compact />);
    expect(mounted.container.querySelector('.transcript-hit--active')).toBeNull();
    expect(mounted.container.querySelector('.transcript--compact')).not.toBeNull();
    expect(scrolled).not.toHaveBeenCalled();
  });

  it('an empty block list draws an empty container', async () => {
    mounted = await render(<TranscriptView blocks={[]} />);
    expect(mounted.container.querySelector('.transcript')?.childElementCount).toBe(0);
  });
});
