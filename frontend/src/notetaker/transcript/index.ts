// The transcript renderer and the functions its callers share with it.
export { findNeedle, findTranscriptHits, groupTranscript, MIN_FIND_LENGTH, type TranscriptBlock, type TranscriptHit } from './transcript';
export { TranscriptView, type TranscriptViewProps } from './TranscriptView';
