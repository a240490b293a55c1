// The sidebar's update button: one automatic check when update checks are allowed, a manual
// check on "check-for-updates", a check mark for 3 s when a manual check found nothing, and
// the portable installation's dialog. A manual check that finds nothing (or that cannot run,
// update checks being off) is answered with a toast that says how this installation updates.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowDownToLine, Check, Loader2 } from 'lucide-react';
import { commands } from '../lib/commands';
import { listen } from '../lib/events';
import { toast } from '../lib/toast';
import { useSettings } from '../stores/settings/useSettings';
import { PortableUpdateDialog } from './PortableUpdateDialog';
import { updateAction, updateButtonShown, updateLabel, type UpdateView } from './updateLabel';
import { checkForUpdate, FALLBACK_RELEASE_PAGE, installerAddress } from './updater';
import './update.css';

export const UP_TO_DATE_MS = 3000;

function useUpdateControl() {
  const { t } = useTranslation();
  const { settings, isLoading, updateChecksLocked } = useSettings();
  const ready = !isLoading && !!settings && updateChecksLocked !== null;
  const enabled = settings?.update_checks_enabled === true && updateChecksLocked === false;
  const [checking, setChecking] = useState(false);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [upToDate, setUpToDate] = useState(false);
  const [portableOpen, setPortableOpen] = useState(false);
  const [installer, setInstaller] = useState(FALLBACK_RELEASE_PAGE);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = useRef(false);
  const manual = useRef(false);
  const enabledNow = useRef(enabled);
  enabledNow.current = enabled;
  const translate = useRef(t);
  translate.current = t;
  // Orvak runs from a clone of its repository, which no release channel updates: the answer
  // says how it is updated.
  const answerManualCheck = () => {
    const t = translate.current;
    toast(t('footer.updatesFromClone'));
  };

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const check = useCallback(async () => {
    if (!enabledNow.current || running.current) return;
    running.current = true;
    setChecking(true);
    try {
      const update = await checkForUpdate();
      if (update) {
        setUpdateAvailable(true);
        setUpToDate(false);
        setInstaller(await installerAddress(update));
      } else {
        setUpdateAvailable(false);
        if (manual.current) {
          answerManualCheck();
          setUpToDate(true);
          stopTimer();
          timer.current = setTimeout(() => setUpToDate(false), UP_TO_DATE_MS);
        }
      }
    } catch (error) {
      console.error('Failed to check for updates:', error);
    } finally {
      running.current = false;
      manual.current = false;
      setChecking(false);
    }
  }, []);

  const manualCheck = useCallback(() => {
    if (running.current) return;
    if (!enabledNow.current) {
      answerManualCheck();
      return;
    }
    manual.current = true;
    void check();
  }, [check]);

  const install = useCallback(async () => {
    if (!enabledNow.current) return;
    try {
      if (await commands.isPortable()) {
        setPortableOpen(true);
        return;
      }
      setInstalling(true);
      setProgress(0);
      const update = await checkForUpdate();
      // The shell offers no download on this platform, so the only outcome is the log line.
      if (!update) console.log('No update available during install attempt');
    } catch (error) {
      console.error('Failed to install update:', error);
    } finally {
      setInstalling(false);
      setProgress(0);
    }
  }, []);

  useEffect(() => {
    if (!ready) return;
    if (!enabled) {
      stopTimer();
      setChecking(false);
      setUpdateAvailable(false);
      setUpToDate(false);
      return;
    }
    void check();
    return () => stopTimer();
  }, [ready, enabled, check]);
  // A request is answered also while update checks are off.
  useEffect(() => {
    if (!ready) return;
    const off = listen('check-for-updates', () => manualCheck());
    return () => void off.then((unlisten) => unlisten()).catch(() => {});
  }, [ready, manualCheck]);

  const view: UpdateView = { enabled, checking, updateAvailable, installing, progress, upToDate };
  return { view, install, manualCheck, portableOpen, setPortableOpen, installer };
}

export function UpdateButton({ compact = true, className = '' }: { compact?: boolean; className?: string }) {
  const { t } = useTranslation();
  const { view, install, manualCheck, portableOpen, setPortableOpen, installer } = useUpdateControl();
  const label = updateLabel(view, t);
  const action = updateAction(view);
  const dialog = portableOpen ? <PortableUpdateDialog installer={installer} onClose={() => setPortableOpen(false)} /> : null;
  if (!compact || !updateButtonShown(view)) return dialog;
  const busy = view.checking || view.installing;
  const Icon = busy ? Loader2 : view.updateAvailable ? ArrowDownToLine : Check;
  const clickable = view.updateAvailable && !view.installing;
  return (
    <>
      <button
        type="button"
        className={`update-button${clickable ? ' update-button--clickable' : ''} ${className}`}
        data-update-state={busy ? 'busy' : view.updateAvailable ? 'available' : 'up-to-date'}
        title={label}
        aria-label={label}
        disabled={action === null}
        onClick={() => {
          if (action === 'install') void install();
          else if (action === 'check') manualCheck();
        }}
      >
        <Icon size={18} strokeWidth={1.5} className={busy ? 'update-button__spin' : undefined} aria-hidden />
      </button>
      {dialog}
    </>
  );
}
