// The main window's mirror of the speech models: the list as the back end reports it, the
// active model, every download's progress, retries, verification and unpacking, and the message
// of a download that failed (kept on its card until the next try; a toast in the interface's
// language only when no card of the model is on screen), fed by the back end's model events.
// Every handler replaces the maps it touches in one step.
import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { commands, type ModelInfo } from '../../lib/commands';
import { listen } from '../../lib/events';
import { newestAnswer } from '../../lib/newestAnswer';
import { showError } from '../../lib/toast';
import { downloadFailureKey } from '../../components/model-card/failure';
import { i18n } from '../../i18n/runtime';
import { nextDownloadStats, type DownloadStats } from './downloadStats';
import { isCardShown } from './shownCards';

export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number;
  percentage: number;
  /** Of `downloaded`, the bytes that were on disk when this attempt began. */
  kept?: number;
}

/** A failed attempt that the back end tries again. */
export interface DownloadRetry {
  model_id: string;
  attempt: number;
  max_attempts: number;
  /** The attempts still to come, the next one included. */
  tries_left: number;
  delay_ms: number;
  error: string;
}

type Flags = Record<string, true>;

export interface ModelState {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: Flags;
  verifyingModels: Flags;
  extractingModels: Flags;
  downloadProgress: Record<string, DownloadProgress>;
  downloadStats: Record<string, DownloadStats>;
  /** Downloads between a failed attempt and the first bytes of the next one. */
  downloadRetries: Record<string, DownloadRetry>;
  /** The back end's message of each model's last failed download. */
  downloadErrors: Record<string, string>;
  loading: boolean;
  error: string | null;
  initialized: boolean;
  isRescanning: boolean;

  initialize(): Promise<void>;
  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  rescanLocalModels(): Promise<void>;
  selectModel(id: string): Promise<boolean>;
  downloadModel(id: string): Promise<boolean>;
  cancelDownload(id: string): Promise<boolean>;
  deleteModel(id: string): Promise<boolean>;
  getModelInfo(id: string): ModelInfo | undefined;
  isModelDownloading(id: string): boolean;
  isModelVerifying(id: string): boolean;
  isModelExtracting(id: string): boolean;
  getDownloadProgress(id: string): DownloadProgress | undefined;
}

export interface ModelStoreDeps {
  /** The page clock in milliseconds. */
  now: () => number;
}

const add = (flags: Flags, id: string): Flags => ({ ...flags, [id]: true });
function drop<T>(map: Record<string, T>, id: string): Record<string, T> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createModelStore(deps: ModelStoreDeps = { now: () => Date.now() }) {
  return create<ModelState>()((set, get) => {
    /** A download that ended one way or another: no marks, progress or statistics remain. */
    const forgetDownload = (id: string, alsoVerifying = false) =>
      set((s) => ({
        downloadingModels: drop(s.downloadingModels, id),
        verifyingModels: alsoVerifying ? drop(s.verifyingModels, id) : s.verifyingModels,
        downloadProgress: drop(s.downloadProgress, id),
        downloadStats: drop(s.downloadStats, id),
        downloadRetries: drop(s.downloadRetries, id),
      }));
    const endDownload = (id: string) => forgetDownload(id, true);
    const reloadAll = () => void Promise.all([get().loadModels(), get().loadCurrentModel()]);

    const subscribe = async () => {
      const on = <T>(name: string, handler: (payload: T) => void) => listen<T>(name, (e) => handler(e.payload));
      await Promise.all([
        on<DownloadProgress>('model-download-progress', (p) =>
          set((s) => ({
            downloadProgress: { ...s.downloadProgress, [p.model_id]: p },
            downloadStats: {
              ...s.downloadStats,
              [p.model_id]: nextDownloadStats(s.downloadStats[p.model_id], p.downloaded, deps.now(), p.kept ?? 0),
            },
            // The retried attempt is under way once it has fetched bytes of its own.
            downloadRetries: p.downloaded > (p.kept ?? 0) ? drop(s.downloadRetries, p.model_id) : s.downloadRetries,
          })),
        ),
        on<DownloadRetry>('model-download-retrying', (r) => set((s) => ({ downloadRetries: { ...s.downloadRetries, [r.model_id]: r } }))),
        on<string>('model-download-complete', (id) => {
          // The model is on disk: its row says so in the same step as the marks go, so that
          // its card stays with the downloaded models until the list comes back.
          set((s) => ({
            downloadingModels: drop(s.downloadingModels, id),
            verifyingModels: drop(s.verifyingModels, id),
            downloadProgress: drop(s.downloadProgress, id),
            downloadStats: drop(s.downloadStats, id),
            downloadRetries: drop(s.downloadRetries, id),
            downloadErrors: drop(s.downloadErrors, id),
            models: s.models.map((m) => (m.id === id ? { ...m, is_downloaded: true, is_downloading: false, partial_size: 0 } : m)),
          }));
          void get().loadModels();
        }),
        on<{ model_id: string; error: string }>('model-download-failed', (p) => {
          endDownload(p.model_id);
          set((s) => ({ error: p.error, downloadErrors: { ...s.downloadErrors, [p.model_id]: p.error } }));
          // The card says it, with the detail on request; a toast only where no card does.
          if (!isCardShown(p.model_id)) {
            const model = get().models.find((m) => m.id === p.model_id);
            const name = model ? i18n.t(`onboarding.models.${model.id}.name`, { defaultValue: model.name }) : p.model_id;
            showError(i18n.t(`modelSelector.downloadFailed.${downloadFailureKey(p.error)}`), name);
          }
          // What was kept for a resume shows on the card.
          void get().loadModels();
        }),
        on<string>('model-download-cancelled', endDownload),
        on<string>('model-verification-started', (id) => set((s) => ({ verifyingModels: add(s.verifyingModels, id) }))),
        on<string>('model-verification-completed', (id) => set((s) => ({ verifyingModels: drop(s.verifyingModels, id) }))),
        on<string>('model-extraction-started', (id) => set((s) => ({ extractingModels: add(s.extractingModels, id) }))),
        on<string>('model-extraction-completed', (id) => {
          set((s) => ({ extractingModels: drop(s.extractingModels, id) }));
          void get().loadModels();
        }),
        on<{ model_id: string; error: string }>('model-extraction-failed', (p) =>
          set((s) => ({ extractingModels: drop(s.extractingModels, p.model_id), error: `Failed to extract model: ${p.error}` })),
        ),
        on<unknown>('model-deleted', reloadAll),
        on<unknown>('model-state-changed', reloadAll),
        on<unknown>('models-updated', reloadAll),
      ]);
    };
    let initializing: Promise<void> | undefined;
    const modelLists = newestAnswer();
    const currentModels = newestAnswer();
    const selecting = new Map<string, Promise<boolean>>();

    return {
      models: [],
      currentModel: '',
      downloadingModels: {},
      verifyingModels: {},
      extractingModels: {},
      downloadProgress: {},
      downloadStats: {},
      downloadRetries: {},
      downloadErrors: {},
      loading: true,
      error: null,
      initialized: false,
      isRescanning: false,

      initialize() {
        initializing ??= (async () => {
          // Listening first: a change while the lists are fetched (a model load that ends
          // and tells what the model can do) asks for them again instead of being missed.
          await subscribe();
          await Promise.all([get().loadModels(), get().loadCurrentModel()]);
          set({ initialized: true });
        })().catch((error) => console.error('Failed to subscribe to model events:', error));
        return initializing;
      },

      async loadModels() {
        const asked = modelLists.ask();
        try {
          const answer = await commands.getAvailableModels();
          if (modelLists.isStale(asked)) return;
          if (answer.status === 'ok') {
            modelLists.take(asked);
            set((s) => {
              const downloading: Flags = {};
              for (const [id] of Object.entries(s.downloadingModels)) {
                const listed = answer.data.find((m) => m.id === id);
                // A progress entry keeps the mark: a download started here may not have
                // reached the back end's list yet.
                if (listed?.is_downloading || id in s.downloadProgress) downloading[id] = true;
              }
              for (const m of answer.data) if (m.is_downloading) downloading[m.id] = true;
              return { models: answer.data, error: null, downloadingModels: downloading };
            });
          } else set({ error: `Failed to load models: ${answer.error}` });
        } catch (error) {
          if (!modelLists.isStale(asked)) set({ error: `Failed to load models: ${messageOf(error)}` });
        } finally {
          set({ loading: false });
        }
      },

      async loadCurrentModel() {
        const asked = currentModels.ask();
        try {
          const answer = await commands.getCurrentModel();
          if (currentModels.isStale(asked)) return;
          if (answer.status === 'ok') {
            currentModels.take(asked);
            set({ currentModel: answer.data });
          } else console.error('Failed to load current model:', answer.error);
        } catch (error) {
          console.error('Failed to load current model:', error);
        }
      },

      async rescanLocalModels() {
        set({ isRescanning: true });
        try {
          const answer = await commands.rescanLocalModels();
          if (answer.status === 'error') set({ error: `Failed to rescan models: ${answer.error}` });
        } catch (error) {
          set({ error: `Failed to rescan models: ${messageOf(error)}` });
        } finally {
          set({ isRescanning: false });
        }
      },

      selectModel(id) {
        // Two callers may choose the same model for one event (the first download's completion
        // reaches both the onboarding step and the main window): they share one switch, and a
        // model that is already selected and loaded is not loaded again.
        const running = selecting.get(id);
        if (running) return running;
        const switched = (async () => {
          set({ error: null });
          try {
            if (get().currentModel === id) {
              const status = await commands.getModelLoadStatus();
              if (status.status === 'ok' && status.data.is_loaded && status.data.current_model === id) return true;
            }
            const answer = await commands.setActiveModel(id);
            if (answer.status === 'ok') {
              set({ currentModel: id });
              return true;
            }
            set({ error: `Failed to switch to model: ${answer.error}` });
          } catch (error) {
            set({ error: `Failed to switch to model: ${messageOf(error)}` });
          }
          return false;
        })().finally(() => selecting.delete(id));
        selecting.set(id, switched);
        return switched;
      },

      async downloadModel(id) {
        set((s) => ({
          error: null,
          downloadErrors: drop(s.downloadErrors, id),
          downloadingModels: add(s.downloadingModels, id),
          downloadProgress: { ...s.downloadProgress, [id]: { model_id: id, downloaded: 0, total: 0, percentage: 0 } },
        }));
        let failed = '';
        try {
          const answer = await commands.downloadModel(id);
          if (answer.status === 'ok') return true;
          console.error(`Failed to download model ${id}:`, answer.error);
          failed = answer.error;
        } catch (error) {
          console.error(`Failed to download model ${id}:`, error);
          failed = messageOf(error);
        }
        // The card keeps the message (the back end's event brings the same text) until the
        // next try, and it can be tried again at once.
        forgetDownload(id);
        set((s) => ({ downloadErrors: { ...s.downloadErrors, [id]: s.downloadErrors[id] ?? failed } }));
        void get().loadModels();
        return false;
      },

      async cancelDownload(id) {
        set({ error: null });
        try {
          const answer = await commands.cancelDownload(id);
          if (answer.status === 'ok') {
            forgetDownload(id);
            set((s) => ({ downloadErrors: drop(s.downloadErrors, id) }));
            await get().loadModels();
            return true;
          }
          set({ error: `Failed to cancel download: ${answer.error}` });
        } catch (error) {
          set({ error: `Failed to cancel download: ${messageOf(error)}` });
        }
        return false;
      },

      async deleteModel(id) {
        set({ error: null });
        try {
          const answer = await commands.deleteModel(id);
          if (answer.status === 'ok') {
            await Promise.all([get().loadModels(), get().loadCurrentModel()]);
            return true;
          }
          set({ error: `Failed to delete model: ${answer.error}` });
        } catch (error) {
          set({ error: `Failed to delete model: ${messageOf(error)}` });
        }
        return false;
      },

      getModelInfo: (id) => get().models.find((m) => m.id === id),
      isModelDownloading: (id) => get().downloadingModels[id] === true,
      isModelVerifying: (id) => get().verifyingModels[id] === true,
      isModelExtracting: (id) => get().extractingModels[id] === true,
      getDownloadProgress: (id) => get().downloadProgress[id],
    };
  });
}

export const useModelStore = createModelStore();

/** What the model screens draw from: the list, the active model and every download's state. */
export function useModelView() {
  return useModelStore(
    useShallow((s) => ({
      models: s.models,
      currentModel: s.currentModel,
      downloadingModels: s.downloadingModels,
      verifyingModels: s.verifyingModels,
      extractingModels: s.extractingModels,
      downloadProgress: s.downloadProgress,
      downloadStats: s.downloadStats,
      downloadRetries: s.downloadRetries,
      downloadErrors: s.downloadErrors,
      loading: s.loading,
      isRescanning: s.isRescanning,
    })),
  );
}
