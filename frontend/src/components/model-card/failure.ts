// Which of the failures a user can act on a download's message names. The back end's texts
// carry these words (the hub client's error kinds, libcurl's texts of a cut transfer, the
// watchdog's stall and the verification's message).
export type DownloadFailureKey = 'unreachable' | 'notFound' | 'checksum' | 'diskFull' | 'interrupted' | 'other';

const KINDS: readonly [RegExp, DownloadFailureKey][] = [
  [/no host reachable/i, 'unreachable'],
  [/not found on the hub/i, 'notFound'],
  [/checksum mismatch|verification failed/i, 'checksum'],
  [/disk full/i, 'diskFull'],
  [/transfer closed|transfer stalled|ended after \d+ of \d+ bytes|connection reset|recv failure/i, 'interrupted'],
];

export function downloadFailureKey(message: string): DownloadFailureKey {
  for (const [pattern, key] of KINDS) if (pattern.test(message)) return key;
  return 'other';
}
