import { vessel, isDesktop, emitToShell } from './vessel.js'
import { openSettings, setStoreValue } from './store.js'
import { LOCAL_KEYS, STORE_KEYS } from '../core/keys.js'
import { DEFAULT_SHORTCUT } from './shortcut.js'

export const DEFAULT_VOLUME = 100

// Whether the start-at-login entry is on; null when it cannot be told.
export async function readAutostart() {
  if (!isDesktop()) return null
  try {
    return !!(await vessel().autostart.isEnabled())
  } catch {
    return null
  }
}

export async function setAutostart(on) {
  if (!isDesktop()) return
  try {
    if (on) await vessel().autostart.enable()
    else await vessel().autostart.disable()
  } catch {
    // the checkbox keeps what the user chose; the next visit shows the truth
  }
}

// The profile page's view of the settings file.
export async function readDesktopPrefs() {
  const prefs = { shortcut: DEFAULT_SHORTCUT, volume: DEFAULT_VOLUME }
  if (!isDesktop()) return prefs
  try {
    const store = await openSettings()
    const shortcut = await store.get(STORE_KEYS.shortcut)
    if (typeof shortcut === 'string' && shortcut !== '') prefs.shortcut = shortcut
    const volume = await store.get(STORE_KEYS.soundVolume)
    if (typeof volume === 'number' && Number.isFinite(volume)) prefs.volume = volume
  } catch {
    // defaults stand
  }
  return prefs
}

// A new global shortcut: stored for the next start and handed to the shell
// now. The store write is not awaited before the shell hears of it.
export function applyShortcut(text) {
  setStoreValue(STORE_KEYS.shortcut, text)
  emitToShell('app:shortcut', text)
}

export function applyVolume(volume) {
  localStorage.setItem(LOCAL_KEYS.soundVolume, String(volume))
  setStoreValue(STORE_KEYS.soundVolume, volume)
}
