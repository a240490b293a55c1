// The General and System sections: rows of the main window's settings screens in their grouped
// form, each group a small heading over a bordered card.
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { AppLanguageRow } from '../../pages/about/AppLanguageRow';
import { ThemeSelector } from '../../pages/about/ThemeSelector';
import { NtSectionLabel } from '../kit';

export function SettingsCardGroup({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="nt-settings__group">
      <NtSectionLabel as="h3">{label}</NtSectionLabel>
      <div className="nt-settings__card">{children}</div>
    </div>
  );
}

export function GeneralSection() {
  const { t } = useTranslation();
  return (
    <div className="nt-settings__stack" data-settings-section-body="general">
      <SettingsCardGroup label={t('notetaker.settingsModal.groups.appearance')}>
        <ThemeSelector grouped />
        <AppLanguageRow grouped />
      </SettingsCardGroup>
    </div>
  );
}
