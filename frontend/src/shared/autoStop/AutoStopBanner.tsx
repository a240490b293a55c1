// The live panel's "Call ended?" strip: the seconds until the back end stops the recording and
// the button that asks it to keep going. The front end never stops a recording itself.
import { useTranslation } from 'react-i18next';
import { commands } from '../../lib/commands';

/** Asks the back end to keep recording; a failure changes nothing (it stops at the instant). */
export function keepRecording(): Promise<void> {
  return commands.notetakerKeepRecording().catch(() => {});
}

export function AutoStopBanner({ secondsLeft }: { secondsLeft: number }) {
  const { t } = useTranslation();
  return (
    <div className="nt-autostop nt-fade" role="status" aria-live="polite">
      <div className="nt-autostop-text">
        <div className="nt-autostop-title">{t('notetaker.autoStop.title', { defaultValue: 'Call ended?' })}</div>
        <div className="nt-autostop-count nt-tabular">
          {t('notetaker.autoStop.stoppingIn', { seconds: secondsLeft, defaultValue: 'Stopping in {{seconds}}s' })}
        </div>
      </div>
      <button type="button" className="nt-autostop-keep nt-brand-fill" onClick={() => void keepRecording()}>
        {t('notetaker.autoStop.keep', { defaultValue: 'Keep recording' })}
      </button>
    </div>
  );
}
