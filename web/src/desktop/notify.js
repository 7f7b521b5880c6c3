import { vessel, isDesktop } from './vessel.js'
import { translate } from '../i18n/index.js'
import { AVAILABILITY } from '../stores/agent.js'

export const NOTICE_TEXT_CHARS = 60
export const FOCUS_OPENS_WITHIN_MS = 15000
const BUSY = AVAILABILITY.busy

function pageActive() {
  return document.hasFocus() && document.visibilityState === 'visible'
}

// Whether a msg.new frame deserves a desktop notice.
export function shouldNotify(frame, { availability, enabled, active }) {
  if (!frame || typeof frame !== 'object') return false
  if (String(frame.sender_kind) !== '0' || frame.private) return false
  if (Number(availability) === BUSY) return false
  if (!enabled) return false
  return !active
}

// The first characters of a message, counted as characters and not as UTF-16
// units, so an emoji is never cut in half.
export function noticeBody(content) {
  return Array.from(String(content ?? '')).slice(0, NOTICE_TEXT_CHARS).join('')
}

function desktopNotifier() {
  const n = vessel().notification
  return {
    async prepare() {
      try {
        if (!(await n.isPermissionGranted())) await n.requestPermission()
      } catch {
        // without permission the notices just do not show
      }
    },
    send(title, body) {
      Promise.resolve()
        .then(() => n.sendNotification({ title, body }))
        .catch(() => {})
    },
  }
}

function browserNotifier() {
  const N = typeof window !== 'undefined' ? window.Notification : undefined
  return {
    async prepare() {
      try {
        if (N && N.permission === 'default') await N.requestPermission()
      } catch {
        // the browser refused to ask
      }
    },
    send(title, body) {
      try {
        if (N && N.permission === 'granted') new N(title, { body })
      } catch {
        // some browsers only allow notices from a service worker
      }
    },
  }
}

let started = false

// Desktop notices of new visitor messages. Once per page load.
//   ws: the WebSocket client; getAvailability / isEnabled: the agent's state
//   and preference; openConversation(id): what focusing the window soon after
//   a notice does.
export function startNotify({ ws, getAvailability, isEnabled, openConversation, isActive = pageActive, now = Date.now }) {
  if (started) return false
  started = true
  const notifier = isDesktop() ? desktopNotifier() : browserNotifier()
  notifier.prepare()
  let last = null
  ws.subscribe('msg.new', (d) => {
    if (!shouldNotify(d, { availability: getAvailability(), enabled: isEnabled(), active: isActive() })) return
    notifier.send(translate('ws.newMsgTitle'), noticeBody(d.content))
    last = { conversationId: d.conversation_id, at: now() }
  })
  window.addEventListener('focus', () => {
    const notice = last
    last = null
    if (notice && now() - notice.at <= FOCUS_OPENS_WITHIN_MS) openConversation(notice.conversationId)
  })
  return true
}
