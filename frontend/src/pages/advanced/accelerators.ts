// The acceleration choices the engines report, and how a choice maps onto the two settings.
import type { AvailableAccelerators, GpuDeviceOption } from '../../lib/commands';
import { formatNumber } from '../../lib/format';

export interface Choice {
  value: string;
  label: string;
}

export function vramText(mb: number, locale?: string): string {
  return mb >= 1024 ? `${formatNumber(mb / 1024, locale, 1)} GB` : `${formatNumber(mb, locale)} MB`;
}

export function transcribeChoices(available: AvailableAccelerators | null, labels: { auto: string; cpu: string }, locale?: string): Choice[] {
  if (!available) return [];
  const out: Choice[] = [];
  if (available.transcribe.includes('auto')) out.push({ value: 'auto', label: labels.auto });
  if (available.transcribe.includes('gpu'))
    for (const d of available.gpu_devices as GpuDeviceOption[]) out.push({ value: `gpu:${d.id}`, label: `${d.name} (${vramText(d.total_vram_mb, locale)})` });
  if (available.transcribe.includes('cpu')) out.push({ value: 'cpu', label: labels.cpu });
  return out;
}

/** The shown choice from the two settings; one not offered shows as the first offered. */
export function shownTranscribeChoice(accelerator: string | undefined, device: string | null | undefined, choices: readonly Choice[]): string | undefined {
  let value = 'auto';
  if (accelerator === 'cpu') value = 'cpu';
  else if (accelerator === 'gpu' && device) value = `gpu:${device}`;
  return choices.some((c) => c.value === value) ? value : choices[0]?.value;
}

export function splitTranscribeChoice(value: string): { accelerator: 'auto' | 'cpu' | 'gpu'; device: string | null } {
  if (value === 'cpu') return { accelerator: 'cpu', device: null };
  if (value.startsWith('gpu:')) return { accelerator: 'gpu', device: value.slice(4) };
  return { accelerator: 'auto', device: null };
}

const ORT_LABELS: Readonly<Record<string, string>> = { auto: 'Auto', cpu: 'CPU', cuda: 'CUDA', directml: 'DirectML', rocm: 'ROCm' };

/** The ONNX choices, "auto" first; null when the row is not shown (two choices or fewer). */
export function ortChoices(available: AvailableAccelerators | null): Choice[] | null {
  if (!available) return null;
  const list = available.ort.includes('auto') ? available.ort : ['auto', ...available.ort];
  if (list.length <= 2) return null;
  return list.map((value) => ({ value, label: ORT_LABELS[value] ?? value }));
}
