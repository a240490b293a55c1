import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// One entry per window page. The build lands wherever CMake asks (ORVAK_FRONTEND_OUT) so that
// the source tree stays clean; the host tool then packs that folder into the asset table.
const root = fileURLToPath(new URL('.', import.meta.url));
const page = (path: string) => resolve(root, path);

export default defineConfig({
  root,
  base: '/',
  plugins: [react()],
  build: {
    outDir: process.env.ORVAK_FRONTEND_OUT ?? resolve(root, 'dist'),
    emptyOutDir: true,
    manifest: true,
    target: 'es2022',
    // The web view supports module preloads itself.
    modulePreload: { polyfill: false },
    // Every file must reach the asset table as a file of its own.
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The pages come from the asset table inside the executable, never over a network, and the
    // translation module carries all 26 catalogues on purpose (every page switches language at
    // once): its 1.7 MB is no download to split. Only a module far beyond it is worth a word.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: page('index.html'),
        overlay: page('src/overlay/index.html'),
        dictationCard: page('src/notetaker/card.html'),
        notetakerPanel: page('src/notetaker/panel.html'),
        notetakerPopup: page('src/notetaker/popup.html'),
        notetakerWidget: page('src/notetaker/widget.html'),
      },
      output: {
        // The shared module of every page holds the component runtime, the command client,
        // the event functions and the theme functions; the boot routine of the four
        // notetaker-style windows is a module of its own, and so is the translation module
        // with its runtime and the catalogue. The transcript view and the notetaker controls kit
        // are one module, shared by the main window and the live-notes panel.
        manualChunks(id) {
          if (/[\\/]node_modules[\\/](react|react-dom|scheduler)[\\/]/.test(id)) return 'theme';
          if (/[\\/]node_modules[\\/](i18next|react-i18next|void-elements|html-parse-stringify)[\\/]/.test(id)) return 'i18n';
          if (/[\\/]src[\\/]i18n[\\/]/.test(id)) return 'i18n';
          if (/[\\/]src[\\/]lib[\\/]boot\.tsx$/.test(id)) return 'boot';
          if (/[\\/]src[\\/]notetaker[\\/](kit|transcript)[\\/]/.test(id)) return 'transcript';
          if (/[\\/]src[\\/]lib[\\/]/.test(id)) return 'theme';
          return undefined;
        },
      },
    },
  },
  server: { port: 1420, strictPort: true },
});
