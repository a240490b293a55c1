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

export function deriveAi(settings: SettingsRecord | null, fetchedByProvider: Record<string, string[]>): AiDerived {
  const providers = settings?.post_process_providers ?? [];
  const providerId = settings?.post_process_provider_id || providers[0]?.id || 'openai';
  const provider = providers.find((p) => p.id === providerId) ?? providers[0];
  const baseUrl = provider?.base_url ?? '';
  const apiKey = settings?.post_process_api_keys?.[providerId] ?? '';
  const model = settings?.post_process_models?.[providerId] ?? '';
  const configured = isConfigured(providerId, baseUrl, apiKey);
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
  };
}
