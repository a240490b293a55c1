export { useNotetakerViewStore, createNotetakerViewStore } from './notetakerViewStore';
export type { NotetakerViewState, OpenRequest, StartRequest } from './notetakerViewStore';
