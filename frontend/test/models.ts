// A model record as the back end lists it, with the given fields changed.
import type { ModelInfo } from '../src/lib/commands';

export function model(id: string, extra: Partial<ModelInfo> = {}): ModelInfo {
  return {
    id,
    name: id,
    description: '',
    filename: `${id}.bin`,
    source: { HuggingFace: { repo_id: `org/${id}`, revision: 'main' } },
    size_mb: 0,
    is_downloaded: false,
    is_downloading: false,
    partial_size: 0,
    is_directory: false,
    engine_type: 'MurmexCore',
    accuracy_score: 0,
    speed_score: 0,
    supports_translation: false,
    is_recommended: false,
    supported_languages: [],
    supports_language_selection: false,
    is_custom: false,
    supports_streaming: false,
    supports_language_detection: false,
    ...extra,
  };
}
