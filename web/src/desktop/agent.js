import { effectScope, watch } from 'vue'
import { vessel, isDesktop, emitToShell, listenToShell } from './vessel.js'
import { startAgentReports, changeAvailability, toCode } from '../core/agent.js'

let wired = false

// The agent layout's reports to the tray: language, unread count and
// availability, and the tray's availability choice stored on the service.
// Wired once per page load and never removed: the language watch outlives the
// layout that wired it, so it still reports after a sign-out and a new sign-in.
export function wireAgentDesktopEvents({ api, ws, lang }) {
  if (wired || !isDesktop() || !vessel()?.event) return false
  wired = true

  effectScope(true).run(() => watch(lang, (code) => emitToShell('app:lang', code), { immediate: true }))

  const { reportAvailability } = startAgentReports({
    api,
    ws,
    onUnread: (n) => emitToShell('app:unread', n),
    onAvailability: (code) => emitToShell('app:availability', code),
  })

  listenToShell('tray:set-availability', async (event) => {
    const held = await changeAvailability(api, toCode(event?.payload))
    if (held !== null) reportAvailability(held)
  })
  return true
}
