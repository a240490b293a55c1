/** The kinds of failure the back end answers and keeps on a note when a summary could not be
 * written: the same kinds the dictation pill tells of its clean-up. */
const KINDS = ['ai_timeout', 'ai_provider_error', 'ai_invalid_answer', 'ai_unreachable', 'ai_too_long', 'ai_failed'] as const;
type Kind = (typeof KINDS)[number];

export const isSummaryFailure = (text: string | null | undefined): text is Kind => KINDS.includes(text as Kind);

/** What the person is told: a kind in their language; any other text (a settings check the back
 * end words itself) as it came. */
export function summaryFailureText(t: (key: string) => string, error: string): string {
  if (!isSummaryFailure(error)) return error;
  return {
    ai_timeout: t('notetaker.summary.failed.timeout'),
    ai_provider_error: t('notetaker.summary.failed.providerError'),
    ai_invalid_answer: t('notetaker.summary.failed.invalidAnswer'),
    ai_unreachable: t('notetaker.summary.failed.unreachable'),
    ai_too_long: t('notetaker.summary.failed.tooLong'),
    ai_failed: t('notetaker.summary.failed.failed'),
  }[error];
}
