// What other parts of the main window ask of the notetaker screens: open a note (or the list),
// open the consent dialog with the start to retry, open the notetaker settings window.
import { create } from 'zustand';

export type StartRequest = { kind: 'start'; title: string | null } | { kind: 'join'; eventId: string; join: boolean };

export interface OpenRequest {
  id: string | null;
  /** Makes a repeated request for the same id a new request. */
  n: number;
}

export interface NotetakerViewState {
  openRequest: OpenRequest | null;
  consentOpen: boolean;
  pendingStart: StartRequest | null;
  settingsSection: string | null;
  openSettings(section?: string): void;
  closeSettings(): void;
  requestOpen(id: string | null): void;
  clearOpenRequest(): void;
  openConsent(start: StartRequest | null): void;
  closeConsent(): void;
}

export function createNotetakerViewStore() {
  // The last counter given out; it survives a cleared request, so no two requests are equal.
  let issued = 0;
  return create<NotetakerViewState>()((set) => ({
    openRequest: null,
    consentOpen: false,
    pendingStart: null,
    settingsSection: null,
    openSettings: (section = 'general') => set({ settingsSection: section }),
    closeSettings: () => set({ settingsSection: null }),
    requestOpen: (id) => set({ openRequest: { id, n: ++issued } }),
    clearOpenRequest: () => set({ openRequest: null }),
    openConsent: (start) => set({ consentOpen: true, pendingStart: start }),
    closeConsent: () => set({ consentOpen: false, pendingStart: null }),
  }));
}

export const useNotetakerViewStore = createNotetakerViewStore();
