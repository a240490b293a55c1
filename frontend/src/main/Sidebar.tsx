// The navigation rail: the mark, the section buttons in two groups, the settings button and
// Quit (the tray menu's, for desktops that show no tray icons).
import { useTranslation } from 'react-i18next';
import { Power, Settings } from 'lucide-react';
import { commands } from '../lib/commands';
import { useNotetakerViewStore } from '../stores/notetakerView/notetakerViewStore';
import { UpdateButton } from '../update/UpdateButton';
import { SidebarMark, NotetakerLiveIcon, useNotetakerRecording } from './sidebarParts';
import { SECTIONS, type Section, type SectionKey } from './sections';

export interface SidebarProps {
  active: SectionKey;
  debugMode: boolean;
  onSelect: (key: SectionKey) => void;
}

function RailButton({ label, active, section, action, onClick, children }: { label: string; active?: boolean; section?: string; action?: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      className={`rail-button${active ? ' rail-button--active' : ''}`}
      data-section={section}
      data-action={action}
      aria-current={active ? 'page' : undefined}
      aria-label={label}
      onClick={onClick}
    >
      {children}
      <span className="rail-button__tooltip" role="tooltip">
        {label}
      </span>
    </button>
  );
}

export function Sidebar({ active, debugMode, onSelect }: SidebarProps) {
  const { t } = useTranslation();
  const live = useNotetakerRecording();
  const button = (section: Section) => {
    const isLive = section.key === 'notetaker' && live.recording;
    const label = isLive ? `${t(section.label)} · ${t('sidebar.live')}` : t(section.label);
    const Icon = section.icon;
    return (
      <RailButton key={section.key} label={label} section={section.key} active={active === section.key} onClick={() => onSelect(section.key)}>
        {isLive ? <NotetakerLiveIcon level={live.level} /> : <Icon size={18} strokeWidth={1.5} aria-hidden />}
      </RailButton>
    );
  };
  const shown = SECTIONS.filter((s) => s.key !== 'debug' || debugMode);
  return (
    <nav className="sidebar" aria-label={t('sidebar.label')}>
      <SidebarMark />
      <div className="sidebar__group">{shown.filter((s) => s.group === 'upper').map(button)}</div>
      <div className="sidebar__gap" />
      <div className="sidebar__group">{shown.filter((s) => s.group === 'lower').map(button)}</div>
      <UpdateButton compact />
      <RailButton label={t('sidebar.settings')} action="settings" onClick={() => useNotetakerViewStore.getState().openSettings('general')}>
        <Settings size={18} strokeWidth={1.5} aria-hidden />
      </RailButton>
      <RailButton label={t('tray.quit')} action="quit" onClick={() => void commands.quitApplication()}>
        <Power size={18} strokeWidth={1.5} aria-hidden />
      </RailButton>
    </nav>
  );
}
