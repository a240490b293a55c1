// The notetaker settings window: a large modal over the main window with a navigation column
// and the open section, held in the notetaker view store's `settingsSection`.
import { useRef, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Calendar, Database, Download, Monitor, Settings2, Sparkles, X, type LucideIcon } from 'lucide-react';
import { commands } from '../../lib/commands';
import { useNotetakerSettings, useSummariesAvailable, type NotetakerSettingsHook } from '../../lib/hooks';
import { AppMark, FireSwirl } from '../../shared/marks';
import { useNotetakerViewStore } from '../../stores/notetakerView/notetakerViewStore';
import { NtIconButton, useFocusTrap } from '../kit';
import { CalendarsSection } from './CalendarsSection';
import { ClaudeSection } from './claude/ClaudeSection';
import { DataSection } from './DataSection';
import { GeneralSection, SystemSection } from './GeneralSection';
import { ImportSection } from './import/ImportSection';
import { NotetakerSection } from './NotetakerSection';
import './settingsWindow.css';

export const SETTINGS_SECTIONS = ['general', 'system', 'notetaker', 'calendars', 'import', 'claude', 'data'] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number];

const ICONS: Record<Exclude<SettingsSection, 'notetaker'>, LucideIcon> = {
  general: Settings2,
  system: Monitor,
  calendars: Calendar,
  import: Download,
  claude: Sparkles,
  data: Database,
};

function asSection(value: string | null): SettingsSection {
  return (SETTINGS_SECTIONS as readonly string[]).includes(value ?? '') ? (value as SettingsSection) : 'general';
}

function SectionBody({ section, hook, summariesAvailable }: { section: SettingsSection; hook: NotetakerSettingsHook; summariesAvailable: boolean }): ReactNode {
  switch (section) {
    case 'general':
      return <GeneralSection />;
    case 'system':
      return <SystemSection />;
    case 'notetaker':
      return <NotetakerSection {...hook} summariesAvailable={summariesAvailable} />;
    case 'calendars':
      return <CalendarsSection {...hook} onCalendarChanged={() => void commands.notetakerRefreshCalendar().catch(() => {})} />;
    case 'import':
      return <ImportSection />;
    case 'claude':
      return <ClaudeSection />;
    case 'data':
      return <DataSection {...hook} />;
  }
}

export function NotetakerSettingsWindow() {
  const { t } = useTranslation();
  const requested = useNotetakerViewStore((s) => s.settingsSection);
  const hook = useNotetakerSettings();
  const summariesAvailable = useSummariesAvailable(requested);
  const dialog = useRef<HTMLDivElement>(null);
  const open = requested !== null && hook.settings !== null;
  const close = () => useNotetakerViewStore.getState().closeSettings();
  useFocusTrap(dialog, open, close);
  if (!open) return null;
  const section = asSection(requested);
  return (
    <div
      className="nt-scrim nt-settings-scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div ref={dialog} className="nt-settings nt-in" role="dialog" aria-modal="true" aria-labelledby="nt-settings-heading" tabIndex={-1} data-settings-section={section}>
        <nav className="nt-settings__nav" aria-label={t('notetaker.settingsModal.title')}>
          <div className="nt-settings__brand">
            <AppMark size={18} />
            <span>{t('notetaker.settingsModal.title')}</span>
          </div>
          {SETTINGS_SECTIONS.map((key) => {
            const Icon = key === 'notetaker' ? null : ICONS[key];
            return (
              <button
                key={key}
                type="button"
                className={`nt-settings__nav-item${key === section ? ' nt-settings__nav-item--current' : ''}`}
                aria-pressed={key === section}
                data-settings-nav={key}
                onClick={() => useNotetakerViewStore.getState().openSettings(key)}
              >
                {Icon ? <Icon size={15} strokeWidth={1.75} aria-hidden /> : <FireSwirl size={15} active={false} />}
                <span>{t(`notetaker.settingsModal.nav.${key}`)}</span>
              </button>
            );
          })}
        </nav>
        <div className="nt-settings__main">
          <div className="nt-settings__head">
            <h2 id="nt-settings-heading" className="nt-settings__heading">
              {t(`notetaker.settingsModal.nav.${section}`)}
            </h2>
            <NtIconButton size="sm" label={t('notetaker.settingsModal.close')} icon={<X size={15} aria-hidden />} onClick={close} data-settings-close />
          </div>
          <div className="nt-settings__content" key={section}>
            <SectionBody section={section} hook={hook} summariesAvailable={summariesAvailable} />
          </div>
        </div>
      </div>
    </div>
  );
}
