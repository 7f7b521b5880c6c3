import axios from 'axios'
import { DEFAULT_SERVER } from '../config.js'
import { LOCAL_KEYS } from './keys.js'

// Turns what a user typed into a service address: trimmed, no trailing "/",
// "https://" assumed when no scheme was given.
export function normalizeServerAddr(input) {
  let addr = String(input ?? '').trim().replace(/\/+$/, '')
  if (!addr) return ''
  if (!/^https?:\/\//i.test(addr)) addr = 'https://' + addr
  return addr
}

export function serverBase() {
  return (localStorage.getItem(LOCAL_KEYS.serverAddr) || '').replace(/\/+$/, '')
}

export function apiBase() {
  return serverBase() + '/api'
}

export function wsBase() {
  return serverBase().replace(/^http/i, 'ws')
}

export { DEFAULT_SERVER }

export const PROBE_TIMEOUT_MS = 8000

// Whether a service answers its readiness probe with 2xx in time.
export async function probeServer(addr, { http = axios } = {}) {
  try {
    await http.get(addr + '/healthz', {
      timeout: PROBE_TIMEOUT_MS,
      validateStatus: (status) => status >= 200 && status < 300,
    })
    return true
  } catch {
    return false
  }
}
