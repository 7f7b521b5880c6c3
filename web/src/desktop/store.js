import { vessel, isDesktop } from './vessel.js'
import { DEFAULT_SERVER } from '../config.js'
import { LOCAL_KEYS, SETTINGS_FILE, STORE_KEYS } from '../core/keys.js'

function stripSlashes(text) {
  return String(text).replace(/\/+$/, '')
}

// The shell's settings store, opened without options.
export function openSettings() {
  return vessel().store.load(SETTINGS_FILE)
}

// Copies the shell's settings into local storage before the page mounts.
export async function syncDesktopStore() {
  if (!isDesktop()) {
    // In a browser there is no settings file: the build's default stands in
    // until the user picks an address.
    const def = stripSlashes(DEFAULT_SERVER)
    if (!localStorage.getItem(LOCAL_KEYS.serverAddr) && def) localStorage.setItem(LOCAL_KEYS.serverAddr, def)
    return
  }
  try {
    const store = await openSettings()
    const stored = await store.get(STORE_KEYS.serverAddr)
    const addr = typeof stored === 'string' ? stripSlashes(stored) : ''
    if (addr) {
      localStorage.setItem(LOCAL_KEYS.serverAddr, addr)
    } else {
      const def = stripSlashes(DEFAULT_SERVER)
      if (def) await saveServerAddr(def)
    }
    const volume = await store.get(STORE_KEYS.soundVolume)
    if (typeof volume === 'number' && Number.isFinite(volume)) localStorage.setItem(LOCAL_KEYS.soundVolume, String(volume))
  } catch {
    // the page boots with what local storage already holds
  }
}

// Stores the service address for the page and, in the desktop program, for
// the shell's update checks. The local write stands even when the store fails.
export async function saveServerAddr(addr) {
  const value = stripSlashes(addr ?? '')
  localStorage.setItem(LOCAL_KEYS.serverAddr, value)
  if (!isDesktop()) return
  try {
    const store = await openSettings()
    await store.set(STORE_KEYS.serverAddr, value)
    await store.save()
  } catch {
    // swallowed: the page keeps working with local storage
  }
}

// Sets one settings-store key and saves at once; callers do not wait and
// errors are swallowed. A browser has nothing to write to.
export function setStoreValue(key, value) {
  if (!isDesktop()) return Promise.resolve()
  return (async () => {
    const store = await openSettings()
    await store.set(key, value)
    await store.save()
  })().catch(() => {})
}
