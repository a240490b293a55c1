// The Import section: the Wispr Flow card (only when Wispr Flow is on this computer) and the
// file import of exported notes and subtitles. Imported notes reach the notes list through the
// back end's "notetaker-meetings-changed" event.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Check, Download } from 'lucide-react';
import { commands, type ImportReport } from '../../../lib/commands';
import { errorText } from '../../../lib/hooks';
import { showError } from '../../../lib/toast';
import { invoke } from '../../../lib/transport';
import { NtButton, NtSection } from '../../kit';
import { chosenPaths, importReportLine, importSkipLines } from './importReport';

const SOURCES = [
  { key: 'granola', types: 'txt, md' },
  { key: 'otter', types: 'txt, json' },
  { key: 'subtitles', types: 'vtt, srt' },
] as const;

const EXTENSIONS = ['txt', 'md', 'markdown', 'vtt', 'srt', 'json'];

function ReportLine({ report, tick }: { report: ImportReport; tick: boolean }) {
  const { t } = useTranslation();
  return (
    <p className="nt-import__report" role="status">
      {tick ? <Check size={14} aria-hidden className="nt-import__tick" /> : null}
      <span>{importReportLine(report, t)}</span>
    </p>
  );
}

/** What failed, and the lines each file or meeting had to leave out. */
function ReportDetails({ report }: { report: ImportReport }) {
  const { t } = useTranslation();
  const skips = importSkipLines(report, t);
  return (
    <>
      {report.failed.length > 0 ? (
        <div className="nt-import__failures">
          {report.failed.map((failure, i) => (
            <div key={i} className="nt-import__failure">
              {failure}
            </div>
          ))}
        </div>
      ) : null}
      {skips.length > 0 ? (
        <div className="nt-import__skipped" data-import-skipped>
          {skips.map((line, i) => (
            <div key={i} className="nt-import__skip">
              {line}
            </div>
          ))}
        </div>
      ) : null}
    </>
  );
}

function WisprCard() {
  const { t } = useTranslation();
  const [pending, setPending] = useState<number | null | undefined>(undefined);
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<ImportReport | null>(null);
  const ask = useCallback(() => {
    commands.notetakerWisprPending().then(
      (count) => setPending(typeof count === 'number' ? count : null),
      () => setPending(null),
    );
  }, []);
  useEffect(ask, [ask]);

  if (pending === undefined || pending === null) return null;
  const run = async () => {
    setRunning(true);
    try {
      const answer = await commands.notetakerImportWispr();
      if (answer.status === 'ok') setReport(answer.data);
      else showError(answer.error);
    } catch (error) {
      showError(errorText(error));
    } finally {
      setRunning(false);
      ask();
    }
  };
  return (
    <NtSection title={t('notetaker.import.wispr.title')} description={t('notetaker.import.wispr.body')} className="nt-import__wispr">
      <div className="nt-import__body">
        {pending > 0 ? (
          <NtButton variant="primary" disabled={running} onClick={() => void run()} data-import="wispr">
            <Download size={14} aria-hidden />
            {running ? t('notetaker.import.working') : t('notetaker.import.wispr.button', { count: pending })}
          </NtButton>
        ) : (
          <p className="nt-import__done">
            <Check size={14} aria-hidden className="nt-import__tick" />
            {t('notetaker.import.wispr.done')}
          </p>
        )}
        {report ? <ReportLine report={report} tick={false} /> : null}
        {report ? <ReportDetails report={report} /> : null}
      </div>
    </NtSection>
  );
}

function FileImport() {
  const { t } = useTranslation();
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<ImportReport | null>(null);
  const choose = async () => {
    let paths: string[];
    try {
      const answer = await invoke<string | string[] | null>('shell_dialog_open', {
        multiple: true,
        filters: [{ name: t('notetaker.import.filterName'), extensions: EXTENSIONS }],
      });
      paths = chosenPaths(answer);
    } catch (error) {
      showError(errorText(error));
      return;
    }
    if (paths.length === 0) return;
    setRunning(true);
    try {
      setReport(await commands.notetakerImport(paths));
    } catch (error) {
      showError(errorText(error));
    } finally {
      setRunning(false);
    }
  };
  return (
    <NtSection title={t('notetaker.import.title')} description={t('notetaker.import.body')}>
      {SOURCES.map((source) => (
        <div className="nt-import__source" key={source.key}>
          <span>{t(`notetaker.import.sources.${source.key}`)}</span>
          <span className="nt-import__types">{source.types}</span>
        </div>
      ))}
      <div className="nt-import__body">
        <NtButton variant="primary" disabled={running} onClick={() => void choose()} data-import="files">
          <Download size={14} aria-hidden />
          {running ? t('notetaker.import.working') : t('notetaker.import.choose')}
        </NtButton>
        {report ? <ReportLine report={report} tick={report.imported > 0} /> : null}
        {report ? <ReportDetails report={report} /> : null}
      </div>
    </NtSection>
  );
}

export function ImportSection() {
  return (
    <div className="nt-settings__stack" data-settings-section-body="import">
      <WisprCard />
      <FileImport />
    </div>
  );
}
