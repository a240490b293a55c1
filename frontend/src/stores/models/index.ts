export { useModelStore, createModelStore } from './modelStore';
export type { ModelState, DownloadProgress } from './modelStore';
export type { DownloadStats } from './downloadStats';
