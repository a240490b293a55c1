// The status line of an import report and the file dialog's answer as a list.
import type { ImportReport } from '../../../lib/commands';

export type Translate = (key: string, values?: Record<string, unknown>) => string;

/** "Imported 2 notes." and, with failures, " 1 file could not be read:". */
export function importReportLine(report: ImportReport, t: Translate): string {
  const line = t('notetaker.import.result', { count: report.imported });
  if (report.failed.length === 0) return line;
  return `${line} ${t('notetaker.import.failedCount', { count: report.failed.length })}`;
}

/** "call.srt: 2 lines left out (unreadable time)", one line per file and reason. */
export function importSkipLines(report: ImportReport, t: Translate): string[] {
  return (report.skipped ?? []).map((skip) =>
    t('notetaker.importSkips.line', { count: skip.count, file: skip.file, reason: t(`notetaker.importSkips.${skip.reason}`) }),
  );
}

/** null (cancelled) gives no paths, one path a list of one. */
export function chosenPaths(answer: string | string[] | null | undefined): string[] {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}
