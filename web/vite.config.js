import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The desktop build is served from the program's own asset table under a strict
// content-security policy: relative addresses, no inline script, one stylesheet.
export default defineConfig(({ mode }) => ({
  base: './',
  plugins: [vue()],
  build: {
    outDir: mode === 'desktop' ? 'dist-desktop' : 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    // slack for a loaded two-core machine; no test measures time
    testTimeout: 20000,
    // a first import of the whole client in a hook, beside the browser tests
    hookTimeout: 60000,
  },
}))
