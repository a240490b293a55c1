// What the AI page works out from the settings record on every change.
import type { PostProcessProvider } from '../../lib/commands';
import type { SettingsRecord } from '../../stores/settings/settingsStore';

export const CUSTOM_PROVIDER = 'custom';

export interface AiDerived {
  providers: PostProcessProvider[];
  providerId: string;
  provider: PostProcessProvider | undefined;
  baseUrl: string;
  apiKey: string;
  model: string;
  configured: boolean;
  canSummarise: boolean;
  modelOptions: string[];
  /** A usable prompt is chosen: the clean-up runs only with one. */
  promptChosen: boolean;
}

const blank = (text: string) => text.trim() === '';

/** Whether a provider can be used: the custom one needs its base URL, the others a key. */
export function isConfigured(providerId: string, baseUrl: string, apiKey: string): boolean {
  return providerId === CUSTOM_PROVIDER ? !blank(baseUrl) : !blank(apiKey);
}

/** Fetched names first, then the current model; trimmed, without blanks or repeats. */
export function modelOptions(fetched: readonly string[], current: string): string[] {
  const out: string[] = [];
  for (const name of [...fetched, current].map((n) => n.trim())) if (name !== '' && !out.includes(name)) out.push(name);
  return out;
}

/** What the clean-up still lacks while it is switched on (the back end then pastes the
 *  transcript as it is), or null when it can run or is off. */
export function cleanupMissing(ai: AiDerived, enabled: boolean): 'model' | 'prompt' | null {
  if (!enabled || !ai.configured) return null;
  if (blank(ai.model)) return 'model';
  return ai.promptChosen ? null : 'prompt';
}

export function deriveAi(settings: SettingsRecord | null, fetchedByProvider: Record<string, string[]>): AiDerived {
  const providers = settings?.post_process_providers ?? [];
  const providerId = settings?.post_process_provider_id || providers[0]?.id || 'openai';
  const provider = providers.find((p) => p.id === providerId) ?? providers[0];
  const baseUrl = provider?.base_url ?? '';
  const apiKey = settings?.post_process_api_keys?.[providerId] ?? '';
  const model = settings?.post_process_models?.[providerId] ?? '';
  const configured = isConfigured(providerId, baseUrl, apiKey);
  const chosenId = settings?.post_process_selected_prompt_id ?? null;
  const prompt = (settings?.post_process_prompts ?? []).find((p) => p.id === chosenId);
  return {
    providers,
    providerId,
    provider,
    baseUrl,
    apiKey,
    model,
    configured,
    canSummarise: configured && !blank(model),
    modelOptions: modelOptions(fetchedByProvider[providerId] ?? [], model),
    promptChosen: prompt !== undefined && !blank(prompt.prompt),
  };
}
