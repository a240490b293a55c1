// One dictation of the History page: time, text, copy / re-transcribe / delete, the star and
// the recording's player.
import { memo, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy, RotateCcw, Star, Trash2 } from 'lucide-react';
import { copyText } from '../../lib/clipboard';
import { commands, type HistoryEntry } from '../../lib/commands';
import { formatTimeOfDay } from '../../lib/format';
import { showError } from '../../lib/toast';
import { cx, NtIconButton } from '../../notetaker/kit';
import { AudioPlayer } from '../../shared/audio-player/AudioPlayer';
import { isBlank } from './historyList';

const COPIED_MS = 2000;

export interface HistoryRowProps {
  entry: HistoryEntry;
  onToggleSaved: (id: number) => void;
  onDelete: (id: number) => void;
}

export const HistoryRow = memo(function HistoryRow({ entry, onToggleSaved, onDelete }: HistoryRowProps) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const blank = isBlank(entry.transcription_text);

  const copy = async () => {
    if (blank) return;
    if (await copyText(entry.transcription_text)) {
      if (live.current) setCopied(true);
    } else showError(t('settings.history.copyError'));
  };

  const retranscribe = async () => {
    setRetrying(true);
    try {
      const answer = await commands.retryHistoryEntryTranscription(entry.id);
      if (answer.status !== 'ok') {
        console.error('Failed to re-transcribe:', answer.error);
        showError(t('settings.history.retranscribeError'));
      }
    } catch (error) {
      console.error('Failed to re-transcribe:', error);
      showError(t('settings.history.retranscribeError'));
    } finally {
      if (live.current) setRetrying(false);
    }
  };

  let text;
  if (retrying) text = <p className="history-row__text history-row__text--pulsing">{t('settings.history.transcribing')}</p>;
  else if (!blank) text = <p className="history-row__text">{entry.transcription_text}</p>;
  else text = <p className="history-row__text history-row__text--failed">{t('settings.history.transcriptionFailed')}</p>;

  return (
    <div className="history-row" data-entry-id={entry.id}>
      <div className="history-row__time nt-tabular">{formatTimeOfDay(entry.timestamp * 1000, i18n.language)}</div>
      <div className="history-row__content">
        <div className="history-row__line">
          {text}
          <div className={cx('history-row__actions', copied && 'history-row__actions--shown')}>
            <NtIconButton
              size="sm"
              className="history-row__copy"
              label={t('settings.history.copyToClipboard')}
              disabled={blank || retrying}
              onClick={() => void copy()}
              icon={copied ? <Check size={14} className="history-row__copied" aria-hidden /> : <Copy size={14} aria-hidden />}
            />
            <NtIconButton
              size="sm"
              label={t('settings.history.retranscribe')}
              disabled={retrying}
              onClick={() => void retranscribe()}
              icon={<RotateCcw size={14} className={retrying ? 'history-row__spin' : undefined} aria-hidden />}
            />
            <NtIconButton
              size="sm"
              label={t('settings.history.delete')}
              disabled={retrying}
              onClick={() => onDelete(entry.id)}
              icon={<Trash2 size={14} aria-hidden />}
            />
          </div>
          <NtIconButton
            size="sm"
            className={cx('history-row__star', entry.saved && 'history-row__star--saved')}
            label={entry.saved ? t('settings.history.unsave') : t('settings.history.save')}
            aria-pressed={entry.saved}
            disabled={retrying}
            onClick={() => onToggleSaved(entry.id)}
            icon={<Star size={14} fill={entry.saved ? 'currentColor' : 'none'} aria-hidden />}
          />
        </div>
        <AudioPlayer fileName={entry.file_name} />
      </div>
    </div>
  );
});
