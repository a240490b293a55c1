// The About section: language, theme, version with a manual update check, release notes,
// the website, the data and log folders, the performance panel and the acknowledgments.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/settings/Button';
import { PageHeader } from '../../components/settings/PageHeader';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { SettingsGroup } from '../../components/settings/SettingsGroup';
import { ToggleSwitch } from '../../components/settings/ToggleSwitch';
import { emit } from '../../lib/events';
import { appVersion, openUrl } from '../../main/shellServices';
import { CREDIT_LINKS, CreditLine } from '../../onboarding/CreditLine';
import { useSettings } from '../../stores/settings/useSettings';
import { AppLanguageRow } from './AppLanguageRow';
import { AppDataDirectory, LogDirectory } from './FolderRows';
import { PerformancePanel } from './PerformancePanel';
import { ThemeSelector } from './ThemeSelector';
import './about.css';

/** The product's web site (a setting of the build). */
export const WEBSITE = CREDIT_LINKS[0];

function VersionRow() {
  const { t } = useTranslation();
  const [version, setVersion] = useState('');
  useEffect(() => {
    let live = true;
    appVersion().then(
      (v) => {
        if (live) setVersion(v);
      },
      (error) => console.error('Failed to get app version:', error),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <SettingContainer title={t('settings.about.version.title')} description={t('settings.about.version.description')} grouped>
      <div className="about-version">
        <span className="about-version__text" data-app-version>{`v${version}`}</span>
        <Button variant="secondary" size="sm" data-check-updates onClick={() => void emit('check-for-updates').catch(() => {})}>
          {t('footer.checkForUpdates')}
        </Button>
      </div>
    </SettingContainer>
  );
}

function Acknowledgments() {
  const { t } = useTranslation();
  return (
    <SettingsGroup title={t('settings.about.acknowledgments.title')}>
      {(['hinglish', 'tensorLibrary'] as const).map((key) => (
        <SettingContainer key={key} title={t(`settings.about.acknowledgments.${key}.title`)} description={t(`settings.about.acknowledgments.${key}.description`)} grouped layout="stacked">
          <p className="about-ack">{t(`settings.about.acknowledgments.${key}.details`)}</p>
        </SettingContainer>
      ))}
    </SettingsGroup>
  );
}

export function AboutPage() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdating } = useSettings();
  return (
    <div className="about-page">
      <PageHeader title={t('sidebar.about')} subtitle={t('pages.about.subtitle')} />
      <SettingsGroup title={t('settings.about.title')}>
        <AppLanguageRow grouped />
        <ThemeSelector grouped />
        <VersionRow />
        <ToggleSwitch
          grouped
          label={t('settings.about.showWhatsNew.title')}
          description={t('settings.about.showWhatsNew.description')}
          checked={settings?.show_whats_new_on_update !== false}
          isUpdating={isUpdating('show_whats_new_on_update')}
          onChange={(enabled) => void updateSetting('show_whats_new_on_update', enabled)}
        />
        <SettingContainer title={t('settings.about.website.title')} description={t('settings.about.website.description')} grouped>
          <Button variant="primary" size="sm" onClick={() => openUrl(WEBSITE).catch((error) => console.error('Failed to open link:', error))}>
            {t('settings.about.website.button')}
          </Button>
        </SettingContainer>
        <AppDataDirectory />
        <LogDirectory />
      </SettingsGroup>
      <PerformancePanel />
      <Acknowledgments />
      <CreditLine className="about-page__credit" />
    </div>
  );
}
