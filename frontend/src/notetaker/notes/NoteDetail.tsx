// One meeting note: its title (renamed in place), when and how long, its people, a status
// line, and the summary, transcript and notes tabs with find-in-transcript, copying, writing a
// summary and deleting after the dialog.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertCircle, ArrowLeft, Check, ChevronDown, ChevronUp, Copy, Info, KeyRound, Loader2, MoreHorizontal, Search, X } from 'lucide-react';
import { commands, type MeetingDetail, type NotetakerStatus } from '../../lib/commands';
import { copyText } from '../../lib/clipboard';
import { formatDuration, formatLongDate, formatTimeOfDay } from '../../lib/format';
import { errorText, useEvent } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { cx, NtButton, NtDialog, NtIconButton, NtMenu, NtMenuItem, NtMenuSeparator, NtTabs, openAiSettings } from '../kit';
import { findNeedle, findTranscriptHits, groupTranscript, TranscriptView } from '../transcript';
import { personOf, type NotePerson } from './attendees';
import { noteIsBusy } from './noteBusy';
import { NoteMarkdown } from './NoteMarkdown';
import { stepHit, transcriptText } from './noteText';
import { isSummaryFailure, summaryFailureText } from './summaryFailure';
import { splitSummary } from './summaryParts';

type Tab = 'summary' | 'transcript' | 'notes';
const COPIED_MS = 1500;

export interface NoteDetailProps {
  id: string;
  status: NotetakerStatus | null;
  summariesAvailable: boolean;
  onBack: () => void;
  onOpenPerson: (person: { key: string; name: string }) => void;
}

/** Loads the note on opening and on every change of the notes; a stale answer is dropped. */
function useNote(id: string) {
  const [note, setNote] = useState<MeetingDetail | null>(null);
  const [answered, setAnswered] = useState(false);
  const shown = useRef(id);
  shown.current = id;
  const load = async () => {
    const asked = id;
    try {
      const answer = await commands.notetakerGet(asked);
      if (shown.current !== asked) return;
      setNote(answer.status === 'ok' ? answer.data : null);
    } catch (error) {
      console.error('Failed to load note:', error);
    }
    if (shown.current === asked) setAnswered(true);
  };
  useEffect(() => {
    setNote(null);
    setAnswered(false);
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  useEvent('notetaker-meetings-changed', () => void load());
  return { note, setNote, answered };
}

export function NoteDetail({ id, status, summariesAvailable, onBack, onOpenPerson }: NoteDetailProps) {
  const { t, i18n } = useTranslation();
  const { note, setNote, answered } = useNote(id);
  const [title, setTitle] = useState('');
  const [tab, setTab] = useState<Tab | null>(null);
  const [writing, setWriting] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [findOpen, setFindOpen] = useState(false);
  const [find, setFind] = useState('');
  const [hit, setHit] = useState(0);
  const moreAnchor = useRef<HTMLSpanElement>(null);
  const findField = useRef<HTMLInputElement>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => setTitle(note?.title ?? ''), [note?.title, note?.id]);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const blocks = useMemo(() => groupTranscript(note?.segments ?? []), [note?.segments]);
  const parts = useMemo(() => splitSummary(note?.summary ?? null), [note?.summary]);
  const hits = useMemo(() => findTranscriptHits(blocks, find), [blocks, find]);
  const people = useMemo(() => (note?.attendees ?? []).map(personOf).filter((p): p is NotePerson => p !== null), [note?.attendees]);
  const shownTab: Tab = tab ?? (parts.summary !== null ? 'summary' : blocks.length > 0 ? 'transcript' : 'summary');

  const openFind = () => {
    setTab('transcript');
    setFindOpen(true);
    requestAnimationFrame(() => findField.current?.focus());
  };
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        openFind();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  useEffect(() => {
    if (findOpen && blocks.length > 0) findField.current?.focus();
  }, [findOpen, blocks.length]);

  const closeFind = () => {
    setFind('');
    setFindOpen(false);
  };
  const markCopied = (ok: boolean) => {
    if (!ok) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  if (!note)
    return (
      <div className="note-detail" data-note-detail={id}>
        <div className="note-detail__bar">
          <BackButton onBack={onBack} />
        </div>
        {answered ? <p className="note-detail__gone">{t('notetaker.detail.gone')}</p> : null}
      </div>
    );

  const saveTitle = async () => {
    const text = title.trim();
    if (text === '' || text === note.title) {
      setTitle(note.title);
      return;
    }
    try {
      const answer = await commands.notetakerRename(note.id, text);
      if (answer.status === 'ok') setNote({ ...note, title: text });
      else {
        showError(answer.error);
        setTitle(note.title);
      }
    } catch (error) {
      showError(errorText(error));
      setTitle(note.title);
    }
  };
  const onTitleKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') event.currentTarget.blur();
    else if (event.key === 'Escape') {
      setTitle(note.title);
      // The blur sees the stored title and saves nothing.
      const field = event.currentTarget;
      requestAnimationFrame(() => field.blur());
    }
  };

  const writeSummary = async () => {
    setWriting(true);
    try {
      const answer = await commands.notetakerSummarize(note.id);
      if (answer.status === 'ok') setNote((current) => (current ? { ...current, summary: answer.data, summary_error: null } : current));
      else {
        const failed = answer.error;
        if (isSummaryFailure(failed)) setNote((current) => (current ? { ...current, summary_error: failed } : current));
        showError(summaryFailureText(t, failed));
      }
    } catch (error) {
      showError(errorText(error));
    }
    setWriting(false);
  };

  // A failed transcription keeps its recording: the note offers to try it again.
  const retranscribe = async () => {
    setRetrying(true);
    try {
      const answer = await commands.notetakerRetranscribe(note.id);
      if (answer.status === 'ok') setNote((current) => (current ? { ...current, status: 'processing', error: null } : current));
      else showError(answer.error);
    } catch (error) {
      showError(errorText(error));
    }
    setRetrying(false);
  };

  const remove = async () => {
    try {
      const answer = await commands.notetakerDelete(note.id);
      if (answer.status === 'ok') {
        setConfirming(false);
        onBack();
      } else showError(answer.error);
    } catch (error) {
      showError(errorText(error));
    }
  };

  const copyShown = async () => {
    const text = shownTab === 'transcript' ? transcriptText(blocks, t) : shownTab === 'notes' ? parts.notes ?? '' : parts.summary ?? '';
    if (text === '') return;
    markCopied(await copyText(text));
  };

  const imported = note.source !== 'orvak';
  const deletable = !noteIsBusy(note.id, note.status, status);
  const progress = status?.processing.find((p) => p.meeting_id === note.id)?.progress ?? 0;
  let statusLine = null;
  if (note.error)
    statusLine = (
      <p className="note-detail__status note-detail__status--error">
        <AlertCircle size={14} aria-hidden />
        {note.error}
        {note.status === 'failed' && !imported ? (
          <NtButton size="sm" disabled={retrying} onClick={() => void retranscribe()}>
            {t('notetaker.detail.retranscribe')}
          </NtButton>
        ) : null}
      </p>
    );
  else {
    let text: string | null = null;
    // A recorded call that ended without a word keeps its audio: say why the note is empty.
    if (!imported && note.status === 'ready' && note.segments.length === 0) text = t('notetaker.detail.noSpeech');
    else if (!imported && note.notice) text = note.notice;
    else if (note.status === 'processing') text = t('notetaker.detail.processing', { percent: Math.round(progress * 100) });
    else if (note.status === 'recording') text = t('notetaker.detail.recording');
    if (text !== null)
      statusLine = (
        <p className="note-detail__status">
          {note.status === 'processing' && !(!imported && note.notice) ? <Loader2 size={14} className="nt-spin" aria-hidden /> : <Info size={14} aria-hidden />}
          {text}
        </p>
      );
  }

  const tabs = [
    { key: 'summary', label: t('notetaker.detail.summary') },
    { key: 'transcript', label: t('notetaker.detail.transcript') },
    ...(parts.notes !== null ? [{ key: 'notes', label: t('notetaker.detail.notes') }] : []),
  ];

  let content;
  if (shownTab === 'transcript')
    content =
      blocks.length === 0 ? (
        <p className="note-detail__empty">{t('notetaker.detail.noTranscript')}</p>
      ) : (
        <TranscriptView blocks={blocks} find={findOpen ? find : ''} activeHit={findOpen && hits.length > 0 ? hit : -1} />
      );
  else if (shownTab === 'notes') content = <NoteMarkdown text={parts.notes ?? ''} />;
  else if (parts.summary !== null) content = <NoteMarkdown text={parts.summary} />;
  else
    content = (
      <div className="note-detail__no-summary">
        <p>{t('notetaker.summary.none')}</p>
        {note.summary_error ? (
          <p className="note-detail__summary-error" role="status">
            <AlertCircle size={14} aria-hidden />
            {summaryFailureText(t, isSummaryFailure(note.summary_error) ? note.summary_error : 'ai_failed')}
          </p>
        ) : null}
        {summariesAvailable ? (
          <NtButton variant="primary" disabled={writing || blocks.length === 0} onClick={() => void writeSummary()}>
            {writing ? <Loader2 size={14} className="nt-spin" aria-hidden /> : null}
            {t(writing ? 'notetaker.summary.writing' : 'notetaker.summary.write')}
          </NtButton>
        ) : (
          <NtButton onClick={() => void openAiSettings()}>
            <KeyRound size={14} aria-hidden />
            {t('settings.ai.noteAddKey')}
          </NtButton>
        )}
      </div>
    );

  const counter = findNeedle(find) === '' ? '' : hits.length === 0 ? '0' : `${hit + 1}/${hits.length}`;
  const step = (by: number) => setHit((index) => stepHit(index, by, hits.length));
  const findBar =
    shownTab === 'transcript' && findOpen && blocks.length > 0 ? (
      <div className="note-find">
        <div className="note-find__field">
          <input
            ref={findField}
            className="nt-input"
            value={find}
            placeholder={t('notetaker.detail.find')}
            aria-label={t('notetaker.detail.find')}
            onChange={(event) => {
              setFind(event.target.value);
              setHit(0);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                step(event.shiftKey ? -1 : 1);
              } else if (event.key === 'Escape') {
                event.preventDefault();
                event.stopPropagation();
                closeFind();
              }
            }}
          />
          <span className="note-find__counter nt-tabular">{counter}</span>
        </div>
        <NtIconButton size="sm" label={t('notetaker.detail.findPrevious')} disabled={hits.length === 0} icon={<ChevronUp size={14} aria-hidden />} onClick={() => step(-1)} />
        <NtIconButton size="sm" label={t('notetaker.detail.findNext')} disabled={hits.length === 0} icon={<ChevronDown size={14} aria-hidden />} onClick={() => step(1)} />
        <NtIconButton size="sm" label={t('notetaker.detail.findClose')} icon={<X size={14} aria-hidden />} onClick={closeFind} />
      </div>
    ) : null;

  const meta = [formatLongDate(note.started_at, i18n.language), formatTimeOfDay(note.started_at, i18n.language)];
  if (note.duration_ms > 0) meta.push(formatDuration(note.duration_ms, t));

  return (
    <div className="note-detail" data-note-detail={note.id}>
      <div className="note-detail__bar">
        <BackButton onBack={onBack} />
        <div className="note-detail__actions">
          <NtButton size="sm" className="note-detail__copy" onClick={() => void copyShown()}>
            {copied ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
            {t(copied ? 'notetaker.detail.copied' : 'notetaker.detail.copy')}
          </NtButton>
          {deletable || blocks.length > 0 ? (
            <span ref={moreAnchor}>
              <NtIconButton size="sm" label={t('notetaker.detail.more')} icon={<MoreHorizontal size={14} aria-hidden />} onClick={() => setMoreOpen(!moreOpen)} />
            </span>
          ) : null}
        </div>
      </div>
      <div className="note-detail__scroll">
        <input
          className="note-detail__title"
          value={title}
          aria-label={t('notetaker.detail.titleLabel')}
          onChange={(event) => setTitle(event.target.value)}
          onBlur={() => void saveTitle()}
          onKeyDown={onTitleKey}
        />
        <p className="note-detail__meta">
          {meta.map((part, i) => (
            <span key={i}>
              {i > 0 ? ' · ' : ''}
              {part}
            </span>
          ))}
          {imported && note.notice ? (
            <span className="note-detail__notice">
              {' · '}
              {note.notice}
            </span>
          ) : null}
        </p>
        {people.length > 0 ? (
          <div className="note-detail__people">
            {people.map((person) => {
              const notesWith = t('notetaker.detail.notesWith', { name: person.name });
              return (
                <button
                  key={person.key}
                  type="button"
                  className="note-person"
                  title={person.address ? `${person.address} · ${notesWith}` : notesWith}
                  onClick={() => onOpenPerson({ key: person.key, name: person.name })}
                >
                  <span className="note-person__name">{person.name}</span>
                </button>
              );
            })}
          </div>
        ) : null}
        {statusLine}
        <div className="note-detail__tabs">
          <NtTabs
            label={t('notetaker.detail.tabsLabel')}
            items={tabs}
            value={shownTab}
            onChange={(key) => setTab(key as Tab)}
            right={
              shownTab === 'transcript' && blocks.length > 0 && !findOpen ? (
                <NtIconButton size="sm" label={t('notetaker.detail.find')} icon={<Search size={14} aria-hidden />} onClick={openFind} />
              ) : null
            }
          />
          {findBar}
        </div>
        <div className={cx('note-detail__content', `note-detail__content--${shownTab}`)}>{content}</div>
      </div>
      <NtMenu open={moreOpen} onClose={() => setMoreOpen(false)} anchor={moreAnchor.current} align="end">
        {blocks.length > 0 ? (
          <NtMenuItem
            icon={<Copy size={14} aria-hidden />}
            onSelect={async () => {
              setMoreOpen(false);
              markCopied(await copyText(transcriptText(blocks, t)));
            }}
          >
            {t('notetaker.detail.copyTranscript')}
          </NtMenuItem>
        ) : null}
        {deletable ? (
          <>
            {blocks.length > 0 ? <NtMenuSeparator /> : null}
            <NtMenuItem
              danger
              onSelect={() => {
                setMoreOpen(false);
                setConfirming(true);
              }}
            >
              {t('notetaker.detail.delete')}
            </NtMenuItem>
          </>
        ) : null}
      </NtMenu>
      <DeleteNoteDialog open={confirming} onClose={() => setConfirming(false)} onConfirm={() => void remove()} />
    </div>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  const { t } = useTranslation();
  return (
    <NtButton size="sm" variant="ghost" className="note-detail__back" onClick={onBack}>
      <ArrowLeft size={14} className="nt-mirror" aria-hidden />
      {t('notetaker.detail.back')}
    </NtButton>
  );
}

export function DeleteNoteDialog({ open, onClose, onConfirm }: { open: boolean; onClose: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <NtDialog
      open={open}
      onClose={onClose}
      title={t('notetaker.detail.deleteTitle')}
      description={t('notetaker.detail.confirmDelete')}
      closeLabel={t('notetaker.detail.cancel')}
      footer={
        <>
          <NtButton className="note-delete__cancel" onClick={onClose}>
            {t('notetaker.detail.cancel')}
          </NtButton>
          <NtButton variant="danger" className="note-delete__confirm" onClick={onConfirm}>
            {t('notetaker.detail.delete')}
          </NtButton>
        </>
      }
    />
  );
}
