import { expect, vi } from 'vitest'
import { h } from 'vue'
import { mount, flushPromises } from '@vue/test-utils'
import { RouterView } from 'vue-router'
import { failWith } from './fakeApi.js'
import { FakeSocket as BaseSocket } from './fakeSocket.js'

// One page load of the whole client (router, sign-in page, agent layout, workspace,
// HTTP client, live channel) with the service and the socket stood in.

// The service takes every socket at once, unless it is down: then the socket
// closes before it opens, as a refused connection does.
export class AcceptingSocket extends BaseSocket {
  static down = false
  constructor(url) {
    super(url)
    queueMicrotask(() => {
      if (this.readyState !== 0) return
      if (AcceptingSocket.down) this.drop()
      else this.accept()
    })
  }
}

// Loads the client afresh, mounted on the sign-in page. Call in beforeEach;
// stopPage() in afterEach.
export async function startPage({ timers = ['setInterval', 'clearInterval'] } = {}) {
  vi.resetModules()
  vi.useFakeTimers({ toFake: timers })
  localStorage.clear()
  localStorage.setItem('server_addr', 'https://cs.example.com')
  localStorage.setItem('lang', 'en')
  BaseSocket.made = []
  AcceptingSocket.down = false
  globalThis.WebSocket = AcceptingSocket
  const { apiClient } = await import('../src/core/api.js')
  const { router } = await import('../src/router.js')
  const { loadInitialLang } = await import('../src/i18n/index.js')
  const { createPinia } = await import('pinia')
  await loadInitialLang()
  await router.push('/login')
  const page = mount({ render: () => h(RouterView) }, { global: { plugins: [createPinia(), router] }, attachTo: document.body })
  page.router = router
  page.apiClient = apiClient
  await flushPromises()
  return page
}

export function stopPage(page) {
  page.unmount()
  vi.useRealTimers()
  delete globalThis.WebSocket
  document.body.innerHTML = ''
}

// The service behind the page's HTTP client. Tokens are handed out in order
// (tok-1, tok-2, ...) and stay valid until removed from `valid`; every other route
// is `routes["METHOD path"](token, body)`. hold(key) keeps the next answer of that
// route back until the returned release(error?) is called.
export function fakeService(apiClient, routes) {
  const s = { log: [], valid: new Set(), issued: 0, gates: {} }
  s.hold = (key) => {
    let release
    const gate = new Promise((resolve, reject) => (release = (err) => (err ? reject(err) : resolve())))
    gate.catch(() => {})
    s.gates[key] = gate
    return release
  }
  const all = {
    'POST /auth/login': () => {
      const token = `tok-${++s.issued}`
      s.valid.add(token)
      return { token, role: '2', name: 'Agent', user_id: 7 }
    },
    'GET /auth/me': () => ({}),
    ...routes,
  }
  apiClient.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    const token = (config.headers.Authorization || '').replace(/^Bearer /, '') || null
    s.log.push({ key, token })
    try {
      if (!all[key]) failWith(404)
      if (!key.startsWith('POST /auth/login') && !s.valid.has(token)) failWith(401, 'Please sign in again')
      const data = await all[key](token, config.data)
      const gate = s.gates[key]
      delete s.gates[key]
      if (gate) await gate
      return { status: 200, statusText: '', headers: {}, config, request: {}, data }
    } catch (e) {
      e.config = config
      throw e
    }
  }
  return s
}

export async function signIn(page) {
  expect(page.router.currentRoute.value.path).toBe('/login')
  await page.get('#login-user').setValue('agent')
  await page.get('#login-pass').setValue('secret')
  await page.get('form').trigger('submit')
  // the layout and the workspace are loaded on first use
  await vi.waitFor(() => expect(page.find('.vt-top').exists()).toBe(true), { timeout: 50000 })
  await flushPromises()
}

export async function signOut(page) {
  await page.get('.vt-top .vt-btn').trigger('click')
  await vi.waitFor(() => expect(page.router.currentRoute.value.path).toBe('/login'), { timeout: 50000 })
  await flushPromises()
}

export const badge = (page) => (page.find('.vt-badge').exists() ? page.get('.vt-badge').text() : null)
