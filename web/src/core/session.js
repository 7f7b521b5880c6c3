import { wsClient } from './ws.js'
import { resetAgentState } from './agent.js'
import { clearDesktopSession } from '../desktop/session.js'

export const NOTIFY_PREF_KEY = 'notify_desktop'

export function notificationsEnabled() {
  return localStorage.getItem(NOTIFY_PREF_KEY) !== '0'
}

export function setNotificationsEnabled(on) {
  localStorage.setItem(NOTIFY_PREF_KEY, on ? '1' : '0')
}

// Stores the sign-in keys from a successful LoginResult.
export function storeLogin(result) {
  localStorage.setItem('token', String(result.token ?? ''))
  localStorage.setItem('role', String(result.role ?? ''))
  localStorage.setItem('user_name', String(result.name ?? ''))
  localStorage.setItem('user_id', String(result.user_id ?? ''))
}

// The parts of the current user that other screens read from storage.
export function storeCurrentUser(me) {
  if (!me || typeof me !== 'object') return
  const tenant = me.tenant && typeof me.tenant === 'object' ? me.tenant : {}
  const pairs = {
    tenant_name: me.tenant_name ?? tenant.name,
    tenant_currency: me.tenant_currency ?? tenant.currency,
    work_lang: me.work_lang,
  }
  for (const [key, value] of Object.entries(pairs)) {
    if (value !== undefined && value !== null && value !== '') localStorage.setItem(key, String(value))
  }
}

// What a session leaves in the page ends with it: the live channel and the
// counts shown for it. Sign-out and a rejected token both come here.
export function endSession() {
  wsClient.disconnect()
  resetAgentState()
}

export async function signOut(router) {
  endSession()
  await clearDesktopSession()
  await router.replace('/login')
}
