// The live log viewer: a header with the live state and line count, pause, copy and clear,
// and a scrolling, selectable list that follows new records while it is at its bottom.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button } from '../../components/settings/Button';
import { copyText } from '../../lib/clipboard';
import { levelTag, logsAsText } from './logBuffer';
import { useLiveLogs } from './useLiveLogs';

const FOLLOW_PX = 24;
const COPIED_MS = 1500;

export function LogViewer() {
  const { t } = useTranslation();
  const { records, paused, setPaused, clear } = useLiveLogs();
  const view = useRef<HTMLDivElement>(null);
  const follow = useRef(true);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  useLayoutEffect(() => {
    const el = view.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  }, [records]);

  const copy = async () => {
    if (!(await copyText(logsAsText(records)))) {
      console.error('Failed to copy logs:', 'no clipboard took the text');
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <div className="log-viewer" data-log-lines={records.length}>
      <div className="log-viewer__header">
        <span className={`log-viewer__dot${paused ? '' : ' log-viewer__dot--live'}`} aria-hidden />
        <span>{paused ? t('settings.debug.liveLogs.paused') : t('settings.debug.liveLogs.live')}</span>
        <span aria-hidden>·</span>
        <span className="log-viewer__count">{t('settings.debug.liveLogs.lines', { count: records.length })}</span>
        <span className="log-viewer__spacer" />
        <Button variant="secondary" size="sm" data-log-action="pause" onClick={() => setPaused(!paused)}>
          {paused ? t('settings.debug.liveLogs.resume') : t('settings.debug.liveLogs.pause')}
        </Button>
        <Button variant="secondary" size="sm" data-log-action="copy" disabled={records.length === 0} onClick={() => void copy()}>
          {copied ? t('settings.debug.liveLogs.copied') : t('common.copy')}
        </Button>
        <Button
          variant="secondary"
          size="sm"
          data-log-action="clear"
          disabled={records.length === 0}
          onClick={() => {
            clear();
            follow.current = true;
          }}
        >
          {t('common.clear')}
        </Button>
      </div>
      <div
        ref={view}
        className="log-viewer__list"
        onScroll={(event) => {
          const el = event.currentTarget;
          follow.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_PX;
        }}
      >
        {records.length === 0 ? (
          <div className="log-viewer__empty">{t('settings.debug.liveLogs.empty')}</div>
        ) : (
          records.map((r) => (
            <div key={r.id} className="log-line" data-level={r.level}>
              <span className="log-line__time">{r.time}</span>
              <span className="log-line__tag">{levelTag(r.level)}</span>
              <span className="log-line__message">{r.message}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
