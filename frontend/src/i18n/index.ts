// The translation module. Loading it initialises the interface texts; the pages wait for it
// (the notetaker-style windows) or load it with their entry module (main, overlay).
export const i18nReady: Promise<void> = Promise.resolve();
