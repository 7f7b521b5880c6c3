import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { FakeSocket as BaseSocket } from './fakeSocket.js'
import { AcceptingSocket as FakeSocket, startPage, stopPage, fakeService as baseService, signIn as signInTo, signOut, badge as badgeOf } from './fakeClient.js'

// One page load, two sessions: the whole client (router, sign-in page, agent
// layout, HTTP client, live channel) with the service and the socket stood in.

let page
let service
beforeEach(async () => {
  page = await startPage()
  service = fakeService(page.apiClient)
})
afterEach(() => stopPage(page))

// Each token's unread count can be held back to look at the page before the answer.
function fakeService(apiClient) {
  const s = { unread: {}, hold: {}, availability: {}, holdAvailability: {} }
  const base = baseService(apiClient, {
    'GET /agent/conversations': () => ({ items: [] }),
    'GET /agent/availability': (token) => s.holdAvailability[token] ?? { availability: s.availability[token] ?? 0 },
    'GET /agent/unread-summary': (token) => s.hold[token] ?? { unread_conversations: s.unread[token] ?? 0 },
  })
  return Object.assign(s, { log: base.log, valid: base.valid })
}

const signIn = () => signInTo(page)

const badge = () => badgeOf(page)
const unreadReads = () => service.log.filter((r) => r.key === 'GET /agent/unread-summary')

const endings = {
  // the service stops taking the token; the next poll finds out
  async expires() {
    service.valid.clear()
    await vi.advanceTimersByTimeAsync(30000)
    await flushPromises()
  },
  async 'signs out'() {
    await signOut(page)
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
