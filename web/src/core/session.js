import { wsClient } from './ws.js'
import { resetAgentState } from './agent.js'
import { endSessionReads } from './reads.js'
import { clearDesktopSession } from '../desktop/session.js'
import { LOCAL_KEYS } from './keys.js'

const K = LOCAL_KEYS

export function notificationsEnabled() {
  return localStorage.getItem(K.notifyDesktop) !== '0'
}

export function setNotificationsEnabled(on) {
  localStorage.setItem(K.notifyDesktop, on ? '1' : '0')
}

// Stores the sign-in keys from a successful LoginResult.
export function storeLogin(result) {
  localStorage.setItem(K.token, String(result.token ?? ''))
  localStorage.setItem(K.role, String(result.role ?? ''))
  localStorage.setItem(K.userName, String(result.name ?? ''))
  localStorage.setItem(K.userId, String(result.user_id ?? ''))
}

// The parts of the current user that other screens read from storage.
export function storeCurrentUser(me) {
  if (!me || typeof me !== 'object') return
  const tenant = me.tenant && typeof me.tenant === 'object' ? me.tenant : {}
  const pairs = [
    [K.tenantName, me.tenant_name ?? tenant.name],
    [K.tenantCurrency, me.tenant_currency ?? tenant.currency],
    [K.workLang, me.work_lang],
  ]
  for (const [key, value] of pairs) {
    if (value !== undefined && value !== null && value !== '') localStorage.setItem(key, String(value))
  }
}

// What a session leaves in the page ends with it: the live channel and the
// counts shown for it. Sign-out and a rejected token both come here.
export function endSession() {
  wsClient.disconnect()
  endSessionReads()
  resetAgentState()
}

export async function signOut(router) {
  endSession()
  await clearDesktopSession()
  await router.replace('/login')
}
