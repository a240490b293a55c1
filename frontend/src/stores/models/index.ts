export { useModelStore, createModelStore, useModelView } from './modelStore';
export type { ModelState, DownloadProgress } from './modelStore';
export type { DownloadStats } from './downloadStats';
