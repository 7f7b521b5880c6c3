import { vessel, isDesktop } from './vessel.js'
import { KEPT_ON_SIGN_OUT } from '../core/keys.js'

// Sign-out clean-up: everything the page stored goes, except where to connect
// and which language to speak.
export async function clearDesktopSession() {
  const kept = {}
  for (const key of KEPT_ON_SIGN_OUT) {
    const value = localStorage.getItem(key)
    if (value !== null) kept[key] = value
  }
  if (isDesktop()) {
    try {
      await vessel().webview.clearAllBrowsingData()
    } catch {
      // the program's allow-list refuses it; local storage is cleared below anyway
    }
  }
  localStorage.clear()
  for (const [key, value] of Object.entries(kept)) localStorage.setItem(key, value)
}
