import { describe, expect, it } from 'vitest';
import { addCustomWord, addRule, canAddCustomWord, normalizeCustomWord, phraseTooLong } from '../src/pages/advanced/listEditors';
import { ortChoices, shownTranscribeChoice, splitTranscribeChoice, transcribeChoices, vramText } from '../src/pages/advanced/accelerators';
import { parseHistoryLimit } from '../src/pages/advanced/AdvancedPage';

describe('custom words', () => {
  it.each([
    ['"Kubernetes"', 'Kubernetes'],
    ["  <Ka'l>   vor\tend  ", 'Kal vor end'],
    ['\n', ''],
  ])('%j is normalised to %j', (typed, word) => expect(normalizeCustomWord(typed)).toBe(word));

  it('50 characters are accepted, 51 are not, nor an empty word', () => {
    expect(canAddCustomWord('x'.repeat(50))).toBe(true);
    expect(canAddCustomWord('x'.repeat(51))).toBe(false);
    expect(canAddCustomWord('')).toBe(false);
    expect(addCustomWord([], `"${'y'.repeat(51)}"`).kind).toBe('invalid');
  });

  it('a word already listed is a duplicate; another case is a new word, appended', () => {
    expect(addCustomWord(['Kubernetes'], '"Kubernetes"')).toEqual({ kind: 'duplicate', word: 'Kubernetes' });
    expect(addCustomWord(['Kubernetes'], 'kubernetes')).toEqual({ kind: 'add', words: ['Kubernetes', 'kubernetes'] });
  });
});

describe('dictionary rules', () => {
  it('a rule with the same first phrase in another case replaces it and goes last', () => {
    const first = addRule([{ from: 'other', to: 'x' }], 'gonna', 'going to');
    expect(first).toMatchObject({ kind: 'add', replaced: false });
    if (first.kind !== 'add') return;
    const second = addRule(first.rules, ' Gonna ', 'gonna');
    expect(second).toEqual({ kind: 'add', replaced: true, from: 'Gonna', rules: [{ from: 'other', to: 'x' }, { from: 'Gonna', to: 'gonna' }] });
  });

  it('80 characters per phrase are accepted, 81 are not; the second phrase may be empty, the first not', () => {
    expect(phraseTooLong('p'.repeat(80))).toBe(false);
    expect(phraseTooLong('p'.repeat(81))).toBe(true);
    expect(addRule([], 'p'.repeat(81), 'x').kind).toBe('invalid');
    expect(addRule([], 'x', 'p'.repeat(81)).kind).toBe('invalid');
    expect(addRule([], '   ', 'x').kind).toBe('invalid');
    expect(addRule([], 'um', '   ')).toMatchObject({ kind: 'add', rules: [{ from: 'um', to: '' }] });
  });
});

describe('history limit field', () => {
  it.each([
    ['', null],
    ['0', 0],
    ['25', 25],
    ['1500', 1500],
    ['-1', null],
    ['2.5', null],
    ['abc', null],
  ])('%j gives %s', (text, limit) => expect(parseHistoryLimit(text)).toBe(limit));
});

describe('acceleration choices', () => {
  const available = {
    transcribe: ['auto', 'gpu', 'cpu'],
    ort: ['cpu', 'directml'],
    gpu_devices: [
      { id: 'g1', name: 'Big GPU', total_vram_mb: 8192 },
      { id: 'g2', name: 'Small GPU', total_vram_mb: 768 },
    ],
  };
  it('lists Auto, each GPU with its memory, then CPU', () => {
    expect(transcribeChoices(available, { auto: 'Auto', cpu: 'CPU' })).toEqual([
      { value: 'auto', label: 'Auto' },
      { value: 'gpu:g1', label: 'Big GPU (8.0 GB)' },
      { value: 'gpu:g2', label: 'Small GPU (768 MB)' },
      { value: 'cpu', label: 'CPU' },
    ]);
    expect(vramText(1024)).toBe('1.0 GB');
  });
  it('maps a choice onto the two settings and back; an unknown device shows the first choice', () => {
    const choices = transcribeChoices(available, { auto: 'Auto', cpu: 'CPU' });
    expect(splitTranscribeChoice('gpu:g2')).toEqual({ accelerator: 'gpu', device: 'g2' });
    expect(splitTranscribeChoice('cpu')).toEqual({ accelerator: 'cpu', device: null });
    expect(splitTranscribeChoice('weird')).toEqual({ accelerator: 'auto', device: null });
    expect(shownTranscribeChoice('gpu', 'g2', choices)).toBe('gpu:g2');
    expect(shownTranscribeChoice('gpu', 'gone', choices)).toBe('auto');
    expect(shownTranscribeChoice('gpu', 'gone', choices.slice(1))).toBe('gpu:g1');
  });
  it('the ONNX row shows only with more than two choices, Auto first', () => {
    expect(ortChoices({ ...available, ort: ['cpu', 'auto'] })).toBeNull();
    expect(ortChoices(available)?.map((c) => c.label)).toEqual(['Auto', 'CPU', 'DirectML']);
    expect(ortChoices(null)).toBeNull();
  });
});
