// The Zunth Bar: the pill on a screen edge while a meeting records. It shows the level and the
// time, widens under the pointer with the panel, pause and stop buttons, toggles the live
// panel on a click and moves with a drag; during the auto-stop countdown it offers to keep on.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { FileText, Pause, Play, RotateCcw, Square } from 'lucide-react';
import { commands } from '../../lib/commands';
import { formatClock } from '../../lib/format';
import { useEvent, useNotetakerStatus } from '../../lib/hooks';
import { keepRecording, useSecondsLeft } from '../../shared/autoStop';
import { EmberMeter } from '../../shared/marks';
import { startWindowDrag } from '../../lib/windowDrag';
import { barShape, createExpander, createPressTracker, meterLevel, type BarShape } from './barLogic';

const ignore = (call: Promise<unknown>) => void call.catch(() => {});
const readShape = () => barShape(window.innerWidth, window.innerHeight);

export function useBarShape(): BarShape {
  const [shape, setShape] = useState(readShape);
  useEffect(() => {
    const onResize = () => setShape(readShape());
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return shape;
}

function RoundButton({ label, onClick, brand, icon, text }: { label: string; onClick: () => void; brand?: boolean; icon: ReactNode; text?: string }) {
  return (
    <button type="button" title={label} aria-label={label} className={brand ? 'nt-bar__btn nt-bar__btn--brand nt-brand-fill' : 'nt-bar__btn'} onClick={onClick}>
      {icon}
      {text ? <span>{text}</span> : null}
    </button>
  );
}

export function ZunthBar() {
  const { t } = useTranslation();
  const status = useNotetakerStatus();
  const [level, setLevel] = useState(0);
  const { vertical, expanded } = useBarShape();
  const secondsLeft = useSecondsLeft(status?.auto_stop_at_ms);
  const expander = useMemo(() => createExpander((on) => ignore(commands.notetakerWidgetExpand(on))), []);
  const press = useMemo(() => createPressTracker({ startDrag: startWindowDrag, toggle: () => ignore(commands.notetakerTogglePanel()) }), []);
  useEffect(() => () => expander.dispose(), [expander]);
  useEvent<unknown>('notetaker-mic-level', (payload) => setLevel(meterLevel(payload)));
  useEvent<boolean>('widget-hover', (on) => expander.hover(on === true));

  const paused = status?.paused === true;
  const counting = secondsLeft !== null;
  const clock = formatClock(status?.elapsed_ms ?? 0);
  const wideCount = expanded && !vertical;

  let reading;
  if (counting)
    reading = (
      <span className="nt-bar__count nt-tabular" role="status" aria-live="polite" title={t('notetaker.autoStop.title')} data-bar-count>
        {wideCount ? t('notetaker.autoStop.stoppingIn', { seconds: secondsLeft }) : t('notetaker.autoStop.seconds', { seconds: secondsLeft })}
      </span>
    );
  else
    reading = (
      <span
        className={paused ? 'nt-bar__clock nt-tabular nt-bar__clock--paused' : 'nt-bar__clock nt-tabular'}
        aria-label={paused ? t('notetaker.panel.paused') : t('notetaker.widget.elapsed')}
        data-bar-clock
      >
        {vertical ? clock.split(':').map((part, i) => <span key={i}>{part}</span>) : clock}
      </span>
    );

  return (
    <div
      className={['nt-bar', vertical ? 'nt-bar--vertical' : 'nt-bar--horizontal', expanded ? 'nt-bar--expanded' : 'nt-bar--collapsed'].join(' ')}
      title={t('notetaker.widget.toggleNotes')}
      data-bar-shape={`${vertical ? 'vertical' : 'horizontal'}-${expanded ? 'expanded' : 'collapsed'}`}
      data-paused={paused || undefined}
      onMouseEnter={() => expander.hover(true)}
      onMouseLeave={() => expander.hover(false)}
      onMouseDown={(event) => press.down(event.screenX, event.screenY, event.button === 0, !!(event.target as HTMLElement).closest('button'))}
      onMouseMove={(event) => press.move(event.screenX, event.screenY, (event.buttons & 1) === 1)}
      onMouseUp={() => press.up()}
    >
      {counting && wideCount ? null : <EmberMeter level={paused ? 0 : level} vertical={vertical} ready={!paused} dot={3} gap={2} />}
      {reading}
      {expanded ? (
        <div className="nt-bar__buttons nt-fade">
          {counting ? (
            <RoundButton
              brand
              label={t('notetaker.autoStop.keep')}
              icon={<RotateCcw size={10} aria-hidden />}
              text={vertical ? undefined : t('notetaker.autoStop.keepShort')}
              onClick={() => void keepRecording()}
            />
          ) : (
            <RoundButton label={t('notetaker.widget.toggleNotes')} icon={<FileText size={10} aria-hidden />} onClick={() => ignore(commands.notetakerTogglePanel())} />
          )}
          {counting ? null : paused ? (
            <RoundButton brand label={t('notetaker.widget.resume')} icon={<Play size={10} aria-hidden />} onClick={() => ignore(commands.notetakerResume())} />
          ) : (
            <RoundButton label={t('notetaker.widget.pause')} icon={<Pause size={10} aria-hidden />} onClick={() => ignore(commands.notetakerPause())} />
          )}
          <RoundButton label={t('notetaker.widget.stop')} icon={<Square size={9} fill="currentColor" aria-hidden />} onClick={() => ignore(commands.notetakerStop())} />
        </div>
      ) : null}
    </div>
  );
}
