// The home section: the greeting, three numbers about the user's dictation, and today's
// dictations with copy and play; it reloads on every change of the history.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { Check, Copy, Pause, Play } from 'lucide-react';
import { copyText } from '../../lib/clipboard';
import { commands, type DictationStats } from '../../lib/commands';
import { formatTimeOfDay } from '../../lib/format';
import { useEvent } from '../../lib/hooks';
import { showError } from '../../lib/toast';
import { cx, NtIconButton } from '../../notetaker/kit';
import { CreditLine } from '../../onboarding/CreditLine';
import { todayRows, type HomeRow } from './homeData';
import { useRecordingPlayer } from './useRecordingPlayer';
import './home.css';

const COPIED_MS = 1500;

function useDictationStats(): DictationStats | null {
  const [stats, setStats] = useState<DictationStats | null>(null);
  const live = useRef(true);
  const load = useCallback(async () => {
    try {
      const answer = await commands.getDictationStats();
      if (answer.status === 'ok') {
        if (live.current) setStats(answer.data);
      } else console.error('Failed to load dictation stats:', answer.error);
    } catch (error) {
      console.error('Failed to load dictation stats:', error);
    }
  }, []);
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);
  useEvent('history-update-payload', () => void load());
  return stats;
}

function TodayRow({ row, playing, onPlay }: { row: HomeRow; playing: boolean; onPlay: () => void }) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    if (await copyText(row.text)) setCopied(true);
    else showError(t('settings.history.copyError'));
  };
  return (
    <li className="home-row" data-entry-id={row.entry.id}>
      <span className="home-row__time nt-tabular">{formatTimeOfDay(row.entry.timestamp * 1000, i18n.language)}</span>
      <p className="home-row__text">{row.text}</p>
      <span className={cx('home-row__actions', (copied || playing) && 'home-row__actions--shown')}>
        <NtIconButton
          size="sm"
          label={t('home.today.copy')}
          onClick={() => void copy()}
          icon={copied ? <Check size={14} className="home-row__copied" aria-hidden /> : <Copy size={14} aria-hidden />}
        />
        <NtIconButton
          size="sm"
          label={playing ? t('home.today.pause') : t('home.today.play')}
          active={playing}
          aria-pressed={playing}
          onClick={onPlay}
          icon={playing ? <Pause size={14} aria-hidden /> : <Play size={14} aria-hidden />}
        />
      </span>
    </li>
  );
}

/** The heading: a first visit (the onboarding just finished) is not greeted as a return. */
function greeting(t: TFunction, name: string | null, firstVisit: boolean): string {
  if (firstVisit) return name ? t('home.welcomeFirstName', { name }) : t('home.welcomeFirst');
  return name ? t('home.welcomeName', { name }) : t('home.welcome');
}

export function HomePage({ firstVisit = false }: { firstVisit?: boolean }) {
  const { t, i18n } = useTranslation();
  const stats = useDictationStats();
  const player = useRecordingPlayer(() => showError(t('home.today.playError')));
  const rows = stats ? todayRows(stats.today) : [];
  const { prefetch } = player;

  useEffect(() => {
    if (stats) prefetch(todayRows(stats.today).map((row) => row.entry.file_name));
  }, [stats, prefetch]);

  const number = (value: number) => new Intl.NumberFormat(i18n.language).format(value);
  const cards = [
    { key: 'words', value: stats ? number(stats.total_words) : '', label: t('home.stats.words') },
    {
      key: 'wpm',
      value: stats ? (stats.words_per_minute === null ? t('home.stats.noPace') : number(stats.words_per_minute)) : '',
      label: t('home.stats.wpm'),
    },
    { key: 'streak', value: stats ? number(stats.day_streak) : '', label: t('home.stats.streak') },
  ];

  return (
    <div className="home-page">
      <h1 className="home-page__greeting">
        {greeting(t, stats?.first_name ?? null, firstVisit)}
      </h1>
      <section className="home-stats" aria-label={t('home.statsLabel')}>
        {cards.map((card) => (
          <div className="home-stats__card" key={card.key} data-stat={card.key}>
            <div className="home-stats__value nt-tabular">{card.value}</div>
            <div className="home-stats__label">{card.label}</div>
          </div>
        ))}
      </section>
      <section className="home-today">
        <h2 className="home-today__title">{t('home.today.title')}</h2>
        {rows.length === 0 ? (
          <div className="home-today__empty">{stats ? t('home.today.empty') : t('settings.history.loading')}</div>
        ) : (
          <ul className="home-today__list">
            {rows.map((row) => (
              <TodayRow
                key={row.entry.id}
                row={row}
                playing={player.playingId === row.entry.id}
                onPlay={() => void player.toggle(row.entry.id, row.entry.file_name)}
              />
            ))}
          </ul>
        )}
      </section>
      <CreditLine className="home-page__credit" />
    </div>
  );
}
