export { ModelCard, type ModelCardProps } from './ModelCard';
export * from './display';
