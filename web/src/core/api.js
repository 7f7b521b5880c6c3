import axios from 'axios'
import { apiBase } from './server.js'
import { currentLang, translate } from '../i18n/index.js'
import { LOCAL_KEYS } from './keys.js'

export const API_TIMEOUT_MS = 15000

// The operators' console has a token of its own.
function tokenFor(url) {
  const path = String(url || '')
  return localStorage.getItem(path.startsWith('/platform') ? LOCAL_KEYS.platformToken : LOCAL_KEYS.token)
}

export const apiClient = axios.create({ timeout: API_TIMEOUT_MS })

// The address can change while the page runs (setup page), so the base is
// taken from storage on every request rather than once.
apiClient.interceptors.request.use((config) => {
  config.baseURL = apiBase()
  const token = tokenFor(config.url)
  if (token) config.headers.Authorization = `Bearer ${token}`
  config.headers['X-UI-Lang'] = currentLang.value
  return config
})

let onUnauthorized = null
// The router registers what a rejected sign-in means (back to the sign-in page).
export function setUnauthorizedHandler(fn) {
  onUnauthorized = fn
}

apiClient.interceptors.response.use(undefined, (error) => {
  const status = error?.response?.status
  const url = String(error?.config?.url || '')
  if (status === 401 && !url.startsWith('/auth/login') && onUnauthorized) onUnauthorized()
  return Promise.reject(error)
})

// What to show for a failed call: the service's own message, else ours.
export function errorMessage(error) {
  const message = error?.response?.data?.message
  if (typeof message === 'string' && message.trim() !== '') return { text: message }
  return { key: 'common.netError' }
}

// The text shown for a failed call.
export function errorText(error) {
  const message = errorMessage(error)
  return message.key ? translate(message.key) : message.text
}
