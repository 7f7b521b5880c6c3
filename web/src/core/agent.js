import { LOCAL_KEYS } from './keys.js'
import { useAgentStore } from '../stores/agent.js'
import { sessionRead, newestRead } from './reads.js'

export const UNREAD_POLL_MS = 30000

// A count or code from the service; missing, null or garbage counts as 0.
export function toCode(value) {
  if (value === null || value === undefined || value === '') return 0
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

export function readAvailability(api) {
  return api.get('/agent/availability').then((r) => toCode(r.data?.availability))
}

// Stores the agent's availability on the service. Resolves with the code the
// service now holds: the one asked for, or after a failed PUT the one it
// reports; null when even that cannot be read.
export async function changeAvailability(api, code) {
  try {
    await api.put('/agent/availability', { availability: code })
    return code
  } catch {
    try {
      return await readAvailability(api)
    } catch {
      return null
    }
  }
}

// The counts of a session that ended are not the next session's.
export function resetAgentState() {
  useAgentStore().reset()
}

let reports = null

// Keeps the unread count and the agent's availability in the agent store
// current: at once, on the frames that change them, when the live channel
// comes back and on a timer. Reporters are called after each successful read;
// failures report nothing.
export function startAgentReports({ api, ws, onUnread = () => {}, onAvailability = () => {} }) {
  const agent = useAgentStore()
  const unreadRead = newestRead()
  const refreshUnread = () =>
    unreadRead(
      () => api.get('/agent/unread-summary').then((r) => toCode(r.data?.unread_conversations)),
      (n) => {
        agent.unread = n
        onUnread(n)
      },
    )
  const reportAvailability = (code) => {
    agent.availability = code
    onAvailability(code)
  }
  const refreshAvailability = () => sessionRead(() => readAvailability(api), reportAvailability)

  refreshUnread()
  ws.subscribe('msg.new', refreshUnread)
  ws.subscribe('conv.update', refreshUnread)
  // what changed while the channel was down came without frames
  ws.onReconnect(refreshUnread)
  const timer = setInterval(refreshUnread, UNREAD_POLL_MS)

  refreshAvailability()
  ws.subscribe('presence', (d) => {
    if (!d || String(d.subject_kind) !== '0') return
    if (String(d.subject_id) !== localStorage.getItem(LOCAL_KEYS.userId)) return
    reportAvailability(toCode(d.state))
  })
  reports = { refreshUnread, refreshAvailability, reportAvailability, timer }
  return reports
}

// A new session in a page whose reports already run: its own counts at once,
// not the last session's until the next poll.
export function refreshAgentReports() {
  if (!reports) return false
  reports.refreshUnread()
  reports.refreshAvailability()
  return true
}

let browserStarted = false
// The same reports without a shell to tell: once per page load.
export function startAgentState({ api, ws }) {
  if (browserStarted) return false
  browserStarted = true
  startAgentReports({ api, ws })
  return true
}
