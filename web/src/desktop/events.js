import { isDesktop, listenToShell } from './vessel.js'
import { askToRestart } from './update.js'
import { toast } from '../ui/toast.js'
import { translate } from '../i18n/index.js'

let wired = false

// The shell's notices to the page; wired once per page load, never removed.
export function wireDesktopEvents() {
  if (wired || !isDesktop()) return false
  wired = true
  listenToShell('update:none', () => toast(translate('dsk.upToDate'), 'success'))
  listenToShell('menu:goto-setup', () => {
    window.location.hash = '#/desktop-setup'
  })
  listenToShell('update:ready', (event) => {
    askToRestart(event?.payload)
  })
  return true
}
