// The permission step: makes sure the system lets the program hear the microphone (and on
// macOS type into other applications). Systems that ask nothing pass at once.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Keyboard, Loader2, Mic } from 'lucide-react';
import { Button } from '../components/settings/Button';
import { commands } from '../lib/commands';
import { showError } from '../lib/toast';
import { checkPermission, osKind, requestPermission, type OsKind } from '../main/shellServices';
import { useSettingsStore } from '../stores/settings/settingsStore';
import { CreditLine } from './CreditLine';
import { OnboardingMark } from './OnboardingMark';

export type PermissionStatus = 'checking' | 'needed' | 'waiting' | 'granted';

const POLL_MS = 1500;
const COMPLETE_DELAY_MS = 300;
const MAX_POLL_FAILURES = 3;

async function windowsMicrophoneGranted(): Promise<boolean> {
  const status = await commands.getWindowsMicrophonePermissionStatus();
  return !status.supported || status.overall_access !== 'denied';
}

function startInputServices(): void {
  Promise.all([commands.initializeInputSimulator(), commands.initializeShortcuts()]).catch((error) =>
    console.error('Failed to initialize after permission grant:', error),
  );
}

export function PermissionsOnboarding({ onComplete, preview = false }: { onComplete: () => void; preview?: boolean }) {
  const { t } = useTranslation();
  const [os, setOs] = useState<OsKind | undefined>();
  const [microphone, setMicrophone] = useState<PermissionStatus>('checking');
  const [accessibility, setAccessibility] = useState<PermissionStatus>('checking');
  const poll = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const completion = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const failures = useRef(0);
  const done = useRef(onComplete);
  done.current = onComplete;

  const stopPolling = () => {
    clearInterval(poll.current);
    poll.current = undefined;
  };
  const finish = () => {
    stopPolling();
    const store = useSettingsStore.getState();
    void Promise.all([store.refreshAudioDevices(), store.refreshOutputDevices()]).then(() => {
      completion.current = setTimeout(() => done.current(), COMPLETE_DELAY_MS);
    });
  };

  useEffect(() => {
    const kind = osKind();
    setOs(kind);
    if (preview) {
      setAccessibility(kind === 'macos' ? 'needed' : 'granted');
      setMicrophone(kind === 'other' ? 'granted' : 'needed');
      return;
    }
    if (kind === 'other') {
      done.current();
      return;
    }
    let live = true;
    void (async () => {
      if (kind === 'windows') {
        setAccessibility('granted');
        try {
          const granted = await windowsMicrophoneGranted();
          if (!live) return;
          setMicrophone(granted ? 'granted' : 'needed');
          if (granted) finish();
        } catch (error) {
          console.warn('Failed to check Windows microphone permission:', error);
          if (!live) return;
          setMicrophone('granted');
          finish();
        }
        return;
      }
      try {
        const [a11y, mic] = await Promise.all([checkPermission('accessibility'), checkPermission('microphone')]);
        if (!live) return;
        if (a11y) startInputServices();
        setAccessibility(a11y ? 'granted' : 'needed');
        setMicrophone(mic ? 'granted' : 'needed');
        if (a11y && mic) finish();
      } catch {
        if (!live) return;
        showError(t('onboarding.permissions.errors.checkFailed'));
        setAccessibility('needed');
        setMicrophone('needed');
      }
    })();
    return () => {
      live = false;
      stopPolling();
      clearTimeout(completion.current);
    };
    // Runs once per mount: the step reads the system once and then polls.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const allGranted = os === 'other' || (os === 'windows' ? microphone === 'granted' : microphone === 'granted' && accessibility === 'granted');
  const known = microphone !== 'checking' && accessibility !== 'checking';

  useEffect(() => {
    if (preview || !known || allGranted || (os !== 'macos' && os !== 'windows') || poll.current) return;
    let granted = { microphone: microphone === 'granted', accessibility: accessibility === 'granted' };
    poll.current = setInterval(() => {
      void (async () => {
        try {
          if (os === 'windows') {
            const ok = await windowsMicrophoneGranted();
            failures.current = 0;
            if (ok) {
              setMicrophone('granted');
              finish();
            }
            return;
          }
          const [a11y, mic] = await Promise.all([checkPermission('accessibility'), checkPermission('microphone')]);
          failures.current = 0;
          if (a11y && !granted.accessibility) {
            setAccessibility('granted');
            startInputServices();
          }
          if (mic && !granted.microphone) setMicrophone('granted');
          granted = { microphone: granted.microphone || mic, accessibility: granted.accessibility || a11y };
          if (granted.microphone && granted.accessibility) finish();
        } catch (error) {
          console.error('Error checking permissions:', error);
          failures.current += 1;
          if (failures.current >= MAX_POLL_FAILURES) {
            stopPolling();
            showError(t('onboarding.permissions.errors.checkFailed'));
          }
        }
      })();
    }, POLL_MS);
    // The timer is started once and stopped by `finish`, the failure limit or unmount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [known, allGranted, os, preview]);

  const ask = async (kind: 'microphone' | 'accessibility') => {
    if (preview) return;
    try {
      if (kind === 'microphone' && os === 'windows') await commands.openMicrophonePrivacySettings();
      else await requestPermission(kind);
      (kind === 'microphone' ? setMicrophone : setAccessibility)('waiting');
    } catch {
      showError(t('onboarding.permissions.errors.requestFailed'));
    }
  };

  if (!os || (os === 'macos' && microphone === 'checking' && accessibility === 'checking') || (os === 'windows' && microphone === 'checking'))
    return (
      <div className="onboarding onboarding--center">
        <Loader2 className="spin" size={28} aria-hidden />
      </div>
    );
  if (allGranted && !preview)
    return (
      <div className="onboarding onboarding--center">
        <div className="onboarding__all-set">
          <Check size={32} aria-hidden />
        </div>
        <p>{t('onboarding.permissions.allSet')}</p>
      </div>
    );

  const row = (kind: 'microphone' | 'accessibility', status: PermissionStatus) => (
    <div className="permission-row" data-permission={kind}>
      {kind === 'microphone' ? <Mic size={20} aria-hidden /> : <Keyboard size={20} aria-hidden />}
      <div className="permission-row__text">
        <div className="permission-row__title">{t(`onboarding.permissions.${kind}.title`)}</div>
        <div className="permission-row__description">{t(`onboarding.permissions.${kind}.description`)}</div>
        {kind === 'accessibility' && status !== 'granted' ? (
          <div className="permission-row__hint">{t('onboarding.permissions.accessibility.hint')}</div>
        ) : null}
      </div>
      {status === 'granted' ? (
        <span className="permission-row__status">
          <Check size={14} aria-hidden /> {t('onboarding.permissions.granted')}
        </span>
      ) : status === 'waiting' ? (
        <span className="permission-row__status">
          <Loader2 size={14} className="spin" aria-hidden /> {t('onboarding.permissions.waiting')}
        </span>
      ) : (
        <Button size="sm" onClick={() => void ask(kind)}>
          {t(kind === 'microphone' && os === 'windows' ? 'onboarding.permissions.openSettings' : 'onboarding.permissions.grant')}
        </Button>
      )}
    </div>
  );

  return (
    <div className="onboarding onboarding--center" data-onboarding-step="accessibility">
      <OnboardingMark size={56} />
      <h1 className="nt-display">{t('onboarding.permissions.title')}</h1>
      <p className="onboarding__lead">{t('onboarding.permissions.description')}</p>
      <div className="permission-rows">
        {os !== 'other' ? row('microphone', microphone) : null}
        {os === 'macos' ? row('accessibility', accessibility) : null}
      </div>
      <CreditLine />
    </div>
  );
}
