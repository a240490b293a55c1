// The class-name helpers of the controls kit and the hue of a name's tile.

/** The class names among `parts` that are not empty or false, one space apart. */
export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(' ');
}

export type NtButtonVariant = 'primary' | 'record' | 'secondary' | 'ghost' | 'danger';
export type NtSize = 'md' | 'sm';

/** The classes of a text button; links drawn as buttons use them too. */
export function ntButtonClass(variant: NtButtonVariant = 'secondary', size: NtSize = 'md'): string {
  return cx('nt-btn', `nt-btn--${variant}`, `nt-btn--${size}`, variant === 'record' && 'nt-brand-fill');
}

/** The look of a single-line text field. */
export const ntInputClass = 'nt-input';

const HUES = [18, 212, 148, 268, 336, 42, 186] as const;

/** The same hue for the same text in every window and run. */
export function nameHue(text: string): number {
  let n = 0;
  for (const char of text) n = (Math.imul(n, 31) + (char.codePointAt(0) ?? 0)) | 0;
  return HUES[Math.abs(n) % HUES.length];
}
