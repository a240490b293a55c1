// The application data folder and log folder rows: the path asked once on mount, an Open
// button, and the failure shown in place.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/settings/Button';
import { SettingContainer } from '../../components/settings/SettingContainer';
import { errorText } from '../../lib/hooks';
import { commands, type CommandResult } from '../../lib/commands';

type Path = { state: 'loading' } | { state: 'error'; error: string } | { state: 'ok'; path: string };

function useDirPath(ask: () => Promise<CommandResult<string>>, fallbackError: string): Path {
  const [path, setPath] = useState<Path>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    ask().then(
      (answer) => {
        if (!live) return;
        setPath(answer.status === 'ok' ? { state: 'ok', path: answer.data } : { state: 'error', error: answer.error || fallbackError });
      },
      (error) => {
        if (live) setPath({ state: 'error', error: errorText(error) || fallbackError });
      },
    );
    return () => {
      live = false;
    };
  }, [ask, fallbackError]);
  return path;
}

async function openFolder(open: () => Promise<CommandResult<null>>, failure: string) {
  try {
    const answer = await open();
    if (answer.status !== 'ok') console.error(failure, answer.error);
  } catch (error) {
    console.error(failure, error);
  }
}

function PathBox({ path, onOpen, name }: { path: string; onOpen: () => void; name: string }) {
  const { t } = useTranslation();
  return (
    <div className="folder-row">
      <div className="folder-row__path" data-folder={name}>
        {path}
      </div>
      <Button variant="secondary" size="sm" disabled={!path} onClick={onOpen}>
        {t('common.open')}
      </Button>
    </div>
  );
}

export function AppDataDirectory() {
  const { t } = useTranslation();
  const path = useDirPath(commands.getAppDirPath, 'Failed to load app directory');
  if (path.state === 'loading')
    return (
      <div className="folder-placeholder" aria-hidden>
        <span className="folder-placeholder__bar" />
        <span className="folder-placeholder__bar folder-placeholder__bar--short" />
      </div>
    );
  if (path.state === 'error') return <div className="folder-error">{t('errors.loadDirectory', { error: path.error })}</div>;
  return (
    <SettingContainer title={t('settings.about.appDataDirectory.title')} description={t('settings.about.appDataDirectory.description')} grouped layout="stacked">
      <PathBox name="app" path={path.path} onOpen={() => void openFolder(commands.openAppDataDir, 'Failed to open app data directory:')} />
    </SettingContainer>
  );
}

export function LogDirectory() {
  const { t } = useTranslation();
  const path = useDirPath(commands.getLogDirPath, 'Failed to load log directory');
  return (
    <SettingContainer title={t('settings.about.logDirectory.title')} description={t('settings.about.logDirectory.description')} grouped layout="stacked">
      {path.state === 'loading' ? <span className="folder-placeholder__bar" aria-hidden /> : null}
      {path.state === 'error' ? <div className="folder-error folder-error--small">{t('errors.loadDirectory', { error: path.error })}</div> : null}
      {path.state === 'ok' ? <PathBox name="log" path={path.path} onOpen={() => void openFolder(commands.openLogDir, 'Failed to open log directory:')} /> : null}
    </SettingContainer>
  );
}
