// The transcript renderer and the two functions its callers share with it.
export { findTranscriptHits, groupTranscript, MIN_FIND_LENGTH, type TranscriptBlock, type TranscriptHit } from './transcript';
export { TranscriptView, type TranscriptViewProps } from './TranscriptView';
