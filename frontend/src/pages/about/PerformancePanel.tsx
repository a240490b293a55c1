// What Orvak uses on this computer, asked every 2 s while the panel is shown, with a report
// to paste to the team.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Copy } from 'lucide-react';
import { Button } from '../../components/settings/Button';
import { SettingsGroup } from '../../components/settings/SettingsGroup';
import { copyText } from '../../lib/clipboard';
import { commands, type PerfSnapshot } from '../../lib/commands';
import { formatClock } from '../../lib/format';
import { batteryState, DASH, fixed, perfReport, speed } from './perfFormat';

export const PERF_REFRESH_MS = 2000;
const COPIED_MS = 1500;

/** The latest snapshot and how many answers came (the panel's refresh count). */
function usePerfSnapshot(): { snapshot: PerfSnapshot | null; answers: number } {
  const [state, setState] = useState<{ snapshot: PerfSnapshot | null; answers: number }>({ snapshot: null, answers: 0 });
  useEffect(() => {
    let live = true;
    const ask = () => {
      commands.perfSnapshot().then(
        (next) => {
          if (live) setState((old) => ({ snapshot: next, answers: old.answers + 1 }));
        },
        () => {},
      );
    };
    ask();
    const timer = setInterval(ask, PERF_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return state;
}

function Row({ label, hint, value, name }: { label: ReactNode; hint?: ReactNode; value: ReactNode; name: string }) {
  return (
    <div className="perf-row" data-perf-row={name}>
      <div className="perf-row__text">
        <div className="perf-row__label">{label}</div>
        {hint ? <div className="perf-row__hint">{hint}</div> : null}
      </div>
      <div className="perf-row__value">{value}</div>
    </div>
  );
}

export function PerformancePanel() {
  const { t, i18n } = useTranslation();
  const lang = i18n.language;
  const { snapshot: s, answers } = usePerfSnapshot();
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);
  const p = (key: string, values?: Record<string, unknown>) => t(`settings.about.performance.${key}`, values);

  const model = s?.dictation_model ? `${s.dictation_model} · ${p(s.dictation_model_loaded ? 'loaded' : 'notLoaded')}` : DASH;
  const battery = s?.battery ? `${fixed(s.battery.percent, 0, '%', lang)} · ${p(batteryState(s.battery))}` : DASH;
  const r = s?.recording ?? null;
  const copy = async () => {
    if (!s || !(await copyText(perfReport(s)))) return;
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <SettingsGroup title={p('title')} description={p('description')}>
      <div className="perf-panel" data-perf-version={s?.version ?? ''} data-perf-answers={answers}>
        <Row name="cpu" label={p('cpu')} hint={p('cpuHintSystemMonitor')} value={fixed(s?.cpu_percent, 1, '%', lang)} />
        <Row name="memory" label={p('memory')} hint={p('memoryHint', { value: fixed(s?.peak_memory_mb, 0, ' MB', lang) })} value={fixed(s?.memory_mb, 0, ' MB', lang)} />
        <Row name="model" label={p('model')} value={model} />
        <Row name="battery" label={p('battery')} hint={p('batteryHintPowertop')} value={battery} />
        {r ? (
          <>
            <Row name="recording" label={p('recordingNow')} value={`${r.title} · ${formatClock(r.elapsed_ms)}`} />
            <Row
              name="speed"
              label={p('liveSpeed')}
              hint={p('liveSpeedHint', { audio: fixed(r.audio_seconds, 0, '', lang), compute: fixed(r.compute_seconds, 1, '', lang) })}
              value={speed(r.realtime_factor, lang)}
            />
            <Row name="chunk" label={p('lastChunk')} hint={r.call_model ?? undefined} value={fixed(r.last_chunk_ms, 0, ' ms', lang)} />
            <Row
              name="call"
              label={p('callSoFar')}
              value={`${fixed(r.avg_cpu_percent, 0, '%', lang)} ${p('cpuWord')} · ${fixed(r.peak_memory_mb, 0, ' MB', lang)}`}
            />
          </>
        ) : null}
        {s && s.recent.length > 0 ? (
          <div className="perf-recent">
            <div className="perf-recent__title">{p('recentCalls')}</div>
            {s.recent.map((c, i) => (
              <div className="perf-recent__line" key={`${c.finished_at_ms}-${i}`}>
                <span className="perf-recent__name">{c.title}</span>
                <span className="perf-recent__figures">
                  {p('recentLine', {
                    duration: formatClock(c.duration_ms),
                    speed: speed(c.realtime_factor, lang),
                    after: fixed(c.after_stop_seconds, 1, '', lang),
                    cpu: fixed(c.avg_cpu_percent, 0, '%', lang),
                    memory: fixed(c.peak_memory_mb, 0, ' MB', lang),
                  })}
                </span>
              </div>
            ))}
          </div>
        ) : null}
        <div className="perf-panel__footer">
          <span className="perf-row__hint">{p('reportHint')}</span>
          <Button variant="secondary" size="sm" disabled={!s} onClick={() => void copy()} className="perf-panel__copy">
            {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            {copied ? p('copied') : p('copyReport')}
          </Button>
        </div>
      </div>
    </SettingsGroup>
  );
}
