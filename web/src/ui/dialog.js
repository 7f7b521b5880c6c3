import { createApp, reactive } from 'vue'
import DialogHost from './DialogHost.vue'
import { translate } from '../i18n/index.js'

const state = reactive({ current: null })
let seq = 0
let host = null

function ensureHost() {
  if (host && document.body.contains(host)) return
  host = document.createElement('div')
  host.className = 'vt-dialog-root'
  document.body.appendChild(host)
  createApp(DialogHost, { state, answer }).mount(host)
}

function answer(value) {
  const open = state.current
  if (!open) return
  state.current = null
  open.resolve(value)
}

// One modal question at a time: opening a new one answers the open one with
// false. An empty cancelText means the question has no cancel button.
export function confirmDialog({ title = '', message = '', okText, cancelText } = {}) {
  ensureHost()
  answer(false)
  return new Promise((resolve) => {
    state.current = {
      id: ++seq,
      title: String(title ?? ''),
      message: String(message ?? ''),
      okText: okText ?? translate('common.ok'),
      cancelText: cancelText === undefined ? translate('common.cancel') : String(cancelText ?? ''),
      resolve,
    }
  })
}
