import { DEFAULT_SERVER } from '../config.js'

// Turns what a user typed into a service address: trimmed, no trailing "/",
// "https://" assumed when no scheme was given.
export function normalizeServerAddr(input) {
  let addr = String(input ?? '').trim().replace(/\/+$/, '')
  if (!addr) return ''
  if (!/^https?:\/\//i.test(addr)) addr = 'https://' + addr
  return addr
}

export function serverBase() {
  return (localStorage.getItem('server_addr') || '').replace(/\/+$/, '')
}

export function apiBase() {
  return serverBase() + '/api'
}

export function wsBase() {
  return serverBase().replace(/^http/i, 'ws')
}

export { DEFAULT_SERVER }
