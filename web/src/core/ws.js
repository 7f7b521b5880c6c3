import { wsBase } from './server.js'
import { LOCAL_KEYS } from './keys.js'

const RETRY_FIRST_MS = 2000
const RETRY_MAX_MS = 30000

// The one WebSocket channel to the service. Frames are {t, d}; handlers
// subscribe by frame type ("*" gets every frame). Frames sent while the channel
// was down are lost, so views that show the service's state reload it when
// the channel comes back (onReconnect).
export class WsClient {
  constructor({ WebSocketImpl, baseUrl } = {}) {
    this.WebSocketImpl = WebSocketImpl
    this.baseUrl = baseUrl || wsBase
    this.socket = null
    this.handlers = new Map()
    this.reconnectHandlers = new Set()
    // sockets opened for the current session; all but the first are reconnects
    this.opens = 0
    this.lastMsgId = 0
    this.token = null
    this.wanted = false
    this.retryTimer = null
    this.retryMs = RETRY_FIRST_MS
  }

  get connected() {
    return !!this.socket && this.socket.readyState === 1
  }

  // Opens the channel for a session. The same session keeps its channel; another
  // token gets a new one, since the service ties a socket to the token it signed
  // in with.
  connect(token = localStorage.getItem(LOCAL_KEYS.token)) {
    if (this.wanted && token === this.token) {
      this.open()
      return
    }
    this.disconnect()
    this.token = token
    this.lastMsgId = 0
    this.opens = 0
    this.retryMs = RETRY_FIRST_MS
    this.wanted = true
    this.open()
  }

  disconnect() {
    this.wanted = false
    clearTimeout(this.retryTimer)
    this.retryTimer = null
    const s = this.socket
    this.socket = null
    if (s) {
      try {
        s.close()
      } catch {
        // already closed
      }
    }
  }

  send(t, d) {
    if (!this.connected) return false
    this.socket.send(JSON.stringify({ t, d }))
    return true
  }

  subscribe(type, handler) {
    if (!this.handlers.has(type)) this.handlers.set(type, new Set())
    this.handlers.get(type).add(handler)
    return () => this.handlers.get(type)?.delete(handler)
  }

  // Called each time the session's channel opens again after it was lost.
  onReconnect(handler) {
    this.reconnectHandlers.add(handler)
    return () => this.reconnectHandlers.delete(handler)
  }

  open() {
    if (this.socket || !this.wanted) return
    const Impl = this.WebSocketImpl || globalThis.WebSocket
    let s
    try {
      s = new Impl(this.baseUrl() + '/ws/agent')
    } catch {
      this.scheduleRetry()
      return
    }
    this.socket = s
    s.onopen = () => {
      if (this.socket !== s) return
      this.retryMs = RETRY_FIRST_MS
      s.send(JSON.stringify({ t: 'auth', d: { token: this.token } }))
      if (++this.opens > 1) this.notify([...this.reconnectHandlers], [])
    }
    s.onmessage = (event) => {
      if (this.socket === s) this.receive(event.data)
    }
    s.onclose = () => {
      if (this.socket !== s) return
      this.socket = null
      this.scheduleRetry()
    }
    s.onerror = () => {}
  }

  scheduleRetry() {
    if (!this.wanted || this.retryTimer) return
    const wait = this.retryMs
    this.retryMs = Math.min(this.retryMs * 2, RETRY_MAX_MS)
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null
      this.open()
    }, wait)
  }

  receive(text) {
    let frame
    try {
      frame = JSON.parse(text)
    } catch {
      return
    }
    if (!frame || typeof frame !== 'object' || typeof frame.t !== 'string') return
    if (frame.t === 'msg.new') this.noteMessageId(frame.d?.id)
    for (const key of [frame.t, '*']) this.notify([...(this.handlers.get(key) || [])], [frame.d, frame])
  }

  notify(handlers, args) {
    for (const handler of handlers) {
      try {
        handler(...args)
      } catch (err) {
        // one failing view must not keep the news from the others
        console.error(err)
      }
    }
  }

  noteMessageId(id) {
    const n = Number(id)
    if (Number.isFinite(n) && n > this.lastMsgId) this.lastMsgId = n
  }
}

export const wsClient = new WsClient()
