import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { h } from 'vue'
import { mount, flushPromises } from '@vue/test-utils'
import { RouterView } from 'vue-router'
import { failWith } from './fakeApi.js'
import { FakeSocket as BaseSocket } from './fakeSocket.js'

// One page load, two sessions: the whole client (router, sign-in page, agent
// layout, HTTP client, live channel) with the service and the socket stood in.

// The service takes every socket at once.
class FakeSocket extends BaseSocket {
  constructor(url) {
    super(url)
    queueMicrotask(() => {
      if (this.readyState === 0) this.accept()
    })
  }
}

let page
let service
beforeEach(async () => {
  vi.resetModules()
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
  localStorage.clear()
  localStorage.setItem('server_addr', 'https://cs.example.com')
  localStorage.setItem('lang', 'en')
  BaseSocket.made = []
  globalThis.WebSocket = FakeSocket
  const { apiClient } = await import('../src/core/api.js')
  const { router } = await import('../src/router.js')
  const { loadInitialLang } = await import('../src/i18n/index.js')
  const { createPinia } = await import('pinia')
  await loadInitialLang()
  service = fakeService(apiClient)
  await router.push('/login')
  page = mount({ render: () => h(RouterView) }, { global: { plugins: [createPinia(), router] }, attachTo: document.body })
  page.router = router
  await flushPromises()
})
afterEach(() => {
  page.unmount()
  vi.useRealTimers()
  delete globalThis.WebSocket
})

// Tokens are handed out in order; each one's unread count can be held back to
// look at the page before the answer.
function fakeService(apiClient) {
  const s = { log: [], valid: new Set(), issued: 0, unread: {}, hold: {}, availability: {}, holdAvailability: {} }
  const routes = {
    'POST /auth/login': () => {
      const token = `tok-${++s.issued}`
      s.valid.add(token)
      return { token, role: '2', name: 'Agent', user_id: 7 }
    },
    'GET /auth/me': () => ({}),
    'GET /agent/conversations': () => ({ items: [] }),
    'GET /agent/availability': (token) => s.holdAvailability[token] ?? { availability: s.availability[token] ?? 0 },
    'GET /agent/unread-summary': (token) => s.hold[token] ?? { unread_conversations: s.unread[token] ?? 0 },
  }
  apiClient.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    const token = (config.headers.Authorization || '').replace(/^Bearer /, '') || null
    s.log.push({ key, token })
    try {
      if (!routes[key]) failWith(404)
      if (!key.startsWith('POST /auth/login') && !s.valid.has(token)) failWith(401, 'Please sign in again')
      const data = await routes[key](token)
      return { status: 200, statusText: '', headers: {}, config, request: {}, data }
    } catch (e) {
      e.config = config
      throw e
    }
  }
  return s
}

async function signIn() {
  expect(page.router.currentRoute.value.path).toBe('/login')
  await page.get('#login-user').setValue('agent')
  await page.get('#login-pass').setValue('secret')
  await page.get('form').trigger('submit')
  // the layout and the workspace are loaded on first use
  await vi.waitFor(() => expect(page.find('.vt-top').exists()).toBe(true), { timeout: 50000 })
  await flushPromises()
}

const badge = () => (page.find('.vt-badge').exists() ? page.get('.vt-badge').text() : null)
const unreadReads = () => service.log.filter((r) => r.key === 'GET /agent/unread-summary')

const endings = {
  // the service stops taking the token; the next poll finds out
  async expires() {
    service.valid.clear()
    await vi.advanceTimersByTimeAsync(30000)
    await flushPromises()
  },
  async 'signs out'() {
    await page.get('.vt-top .vt-btn').trigger('click')
    await vi.waitFor(() => expect(page.router.currentRoute.value.path).toBe('/login'), { timeout: 50000 })
    await flushPromises()
  },
}

// Two sign-ins load the layout and the workspace: generous bounds for a loaded machine.
describe('a second session in the same page', { timeout: 60000 }, () => {
  it.each(Object.keys(endings))('after the first one %s, starts clean', async (ending) => {
    service.unread['tok-1'] = 5
    await signIn()
    expect(page.router.currentRoute.value.path).toBe('/workspace')
    expect(badge()).toBe('5')
    const [first] = BaseSocket.made
    expect(first.sent).toEqual([{ t: 'auth', d: { token: 'tok-1' } }])

    await endings[ending]()
    expect(page.router.currentRoute.value.path).toBe('/login')
    expect(first.readyState).toBe(3)

    // Signed out: the poll's timer runs on but asks nothing without a token.
    const before = unreadReads().length
    await vi.advanceTimersByTimeAsync(90000)
    expect(unreadReads().length).toBe(before)
    expect(service.log.filter((r) => r.token === null && r.key !== 'POST /auth/login')).toEqual([])

    let answer
    service.hold['tok-2'] = new Promise((resolve) => (answer = resolve))
    await signIn()
    expect(page.router.currentRoute.value.path).toBe('/workspace')
    // The new session's count is on its way; the old one is not shown meanwhile.
    expect(badge()).toBe(null)
    answer({ unread_conversations: 2 })
    await flushPromises()
    expect(badge()).toBe('2')

    expect(BaseSocket.made).toHaveLength(2)
    expect(BaseSocket.made[1].sent).toEqual([{ t: 'auth', d: { token: 'tok-2' } }])
    expect(first.readyState).toBe(3)
    expect(unreadReads().at(-1).token).toBe('tok-2')
  })

  it('drops an answer that arrives for a session that has ended', async () => {
    await signIn()
    let late
    service.hold['tok-1'] = new Promise((resolve) => (late = resolve))
    await vi.advanceTimersByTimeAsync(30000)
    await endings['signs out']()
    late({ unread_conversations: 9 })
    await flushPromises()
    service.unread['tok-2'] = 1
    await signIn()
    expect(badge()).toBe('1')
  })
})

// The top bar shows the agent store's availability, whoever wrote it.
describe("the agent's availability in the top bar", { timeout: 60000 }, () => {
  const status = () => page.get('.vt-status').text()

  it("follows the service and the agent's presence frames; a new session starts from online", async () => {
    service.availability['tok-1'] = 1
    await signIn()
    expect(status()).toBe('Busy')
    const [first] = BaseSocket.made
    first.push({ t: 'presence', d: { subject_kind: 0, subject_id: 8, state: 0 } })
    await flushPromises()
    expect(status()).toBe('Busy')
    first.push({ t: 'presence', d: { subject_kind: 0, subject_id: 7, state: 2 } })
    await flushPromises()
    expect(status()).toBe('Offline')

    await endings['signs out']()
    let answer
    service.holdAvailability['tok-2'] = new Promise((resolve) => (answer = resolve))
    await signIn()
    expect(status()).toBe('Online')
    answer({ availability: 1 })
    await flushPromises()
    expect(status()).toBe('Busy')
  })
})

describe('the live channel', () => {
  it('keeps its socket for the same token and opens a new one for another', async () => {
    const { WsClient } = await import('../src/core/ws.js')
    const ws = new WsClient({ WebSocketImpl: FakeSocket, baseUrl: () => 'wss://x' })
    ws.connect('a')
    ws.connect('a')
    expect(BaseSocket.made).toHaveLength(1)
    ws.connect('b')
    await flushPromises()
    expect(BaseSocket.made).toHaveLength(2)
    expect(BaseSocket.made[0].readyState).toBe(3)
    expect(BaseSocket.made[1].sent).toEqual([{ t: 'auth', d: { token: 'b' } }])
  })
})
