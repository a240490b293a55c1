// The main window's sections in sidebar order: key, label key and icon.
import { AudioLines, Box, Clock, FlaskConical, House, Info, KeyRound, Mic, Scissors, SlidersHorizontal, type LucideIcon } from 'lucide-react';

export type SectionKey = 'home' | 'notetaker' | 'general' | 'history' | 'snippets' | 'models' | 'postprocessing' | 'advanced' | 'debug' | 'about';

export interface Section {
  key: SectionKey;
  label: string;
  icon: LucideIcon;
  group: 'upper' | 'lower';
}

export const SECTIONS: readonly Section[] = [
  { key: 'home', label: 'sidebar.home', icon: House, group: 'upper' },
  { key: 'notetaker', label: 'sidebar.notetaker', icon: AudioLines, group: 'upper' },
  { key: 'general', label: 'sidebar.dictation', icon: Mic, group: 'upper' },
  { key: 'history', label: 'sidebar.history', icon: Clock, group: 'upper' },
  { key: 'snippets', label: 'sidebar.snippets', icon: Scissors, group: 'upper' },
  { key: 'models', label: 'sidebar.models', icon: Box, group: 'upper' },
  { key: 'postprocessing', label: 'sidebar.ai', icon: KeyRound, group: 'upper' },
  { key: 'advanced', label: 'sidebar.advanced', icon: SlidersHorizontal, group: 'lower' },
  { key: 'debug', label: 'sidebar.debug', icon: FlaskConical, group: 'lower' },
  { key: 'about', label: 'sidebar.about', icon: Info, group: 'lower' },
];

export function isSectionKey(value: unknown): value is SectionKey {
  return typeof value === 'string' && SECTIONS.some((s) => s.key === value);
}
