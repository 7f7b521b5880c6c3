import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './router.js'
import { loadInitialLang } from './i18n/index.js'
import { syncDesktopStore } from './desktop/store.js'

// The language and the shell's settings are both needed before the first
// route is chosen; neither waits for the other.
export async function boot(target = '#app') {
  await Promise.all([loadInitialLang(), syncDesktopStore()])
  const app = createApp(App)
  app.use(createPinia())
  app.use(router)
  app.mount(target)
  await router.isReady()
  return app
}
