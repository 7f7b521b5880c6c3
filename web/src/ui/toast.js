import { createApp, reactive } from 'vue'
import ToastHost from './ToastHost.vue'

export const TOAST_MS = 3000
const KINDS = new Set(['info', 'success', 'error'])
const state = reactive({ items: [] })
let seq = 0
let host = null

function ensureHost() {
  if (host && document.body.contains(host)) return
  host = document.createElement('div')
  host.className = 'vt-toast-root'
  document.body.appendChild(host)
  createApp(ToastHost, { state }).mount(host)
}

// Shows a short notice; it goes away by itself after TOAST_MS.
export function toast(text, kind = 'info') {
  ensureHost()
  const id = ++seq
  state.items.push({ id, text: String(text ?? ''), kind: KINDS.has(kind) ? kind : 'info' })
  setTimeout(() => {
    const at = state.items.findIndex((item) => item.id === id)
    if (at >= 0) state.items.splice(at, 1)
  }, TOAST_MS)
  return id
}

toast.info = (text) => toast(text, 'info')
toast.success = (text) => toast(text, 'success')
toast.error = (text) => toast(text, 'error')
