import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { FakeSocket } from './fakeSocket.js'
import { AcceptingSocket, startPage, stopPage, fakeService, signIn, signOut, badge } from './fakeClient.js'
import { installFakeVessel, removeFakeVessel } from './fakeVessel.js'

// The workspace and the unread report catch up when the live channel comes back:
// the whole client in the desktop program, the service and the socket stood in.
// Frames sent while the socket was down never arrive; only a reload shows them.

let page
let service
let shell
beforeEach(async () => {
  shell = installFakeVessel()
  // the socket's retries run on timeouts, the unread poll on an interval
  page = await startPage({ timers: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  service = workspaceService(page.apiClient)
})
afterEach(() => {
  stopPage(page)
  removeFakeVessel()
})

// Conversations newest first, each with its messages; the unread summary counts
// the conversations with something unread, as the list shows them.
function workspaceService(apiClient) {
  const s = {
    conversations: [{ id: 5, visitor_name: 'Ada', last_message: 'hi', unread: 0 }],
    messages: { 5: [{ id: 1, sender_kind: 0, content: 'hi', content_type: 0 }] },
    nextId: 2,
  }
  const routes = {
    'GET /agent/conversations': () => ({ items: s.conversations.map((c) => ({ ...c })), total: s.conversations.length }),
    'GET /agent/unread-summary': () => ({ unread_conversations: s.conversations.filter((c) => c.unread > 0).length }),
    'GET /agent/availability': () => ({ availability: 0 }),
  }
  for (const id of [5, 6, 7]) routes[`GET /agent/conversations/${id}/messages`] = () => ({ items: [...(s.messages[id] || [])] })
  // A visitor writes; nothing tells the page unless a frame is pushed.
  s.visitorWrites = (id, content, name) => {
    const at = s.conversations.findIndex((c) => c.id === id)
    const c = at >= 0 ? s.conversations.splice(at, 1)[0] : { id, visitor_name: name, unread: 0 }
    s.conversations.unshift({ ...c, last_message: content, unread: c.unread + 1 })
    ;(s.messages[id] ||= []).push({ id: s.nextId++, sender_kind: 0, content, content_type: 0 })
  }
  return Object.assign(fakeService(apiClient, routes), s)
}

const listed = () => page.findAll('.vt-conv').map((c) => [c.get('.vt-conv__name').text(), c.get('.vt-conv__last').text()])
const thread = () => page.findAll('.vt-msg__bubble').map((b) => b.text())
const unreadInList = () => page.findAll('.vt-conv__unread').length
const reads = (key) => service.log.filter((r) => r.key === key).length
const reloads = () => ({
  list: reads('GET /agent/conversations'),
  thread: reads('GET /agent/conversations/5/messages'),
  unread: reads('GET /agent/unread-summary'),
})
const sentUnread = () => shell.emitted.filter(([name]) => name === 'app:unread').map(([, n]) => n)

async function openConversation(id) {
  await page.router.push({ path: '/workspace', query: { c: String(id) } })
  await flushPromises()
}

// Lets the socket's retry timer run until the client has made its next socket.
async function nextTry() {
  const made = FakeSocket.made.length
  for (let i = 0; i < 80 && FakeSocket.made.length === made; i++) await vi.advanceTimersByTimeAsync(500)
  expect(FakeSocket.made.length).toBe(made + 1)
  await flushPromises()
}

// The open socket drops; the service refuses the first `refused` tries, then takes the next.
async function dropAndReconnect({ refused = 0 } = {}) {
  const socket = FakeSocket.made.at(-1)
  expect(socket.readyState).toBe(1)
  AcceptingSocket.down = refused > 0
  socket.drop()
  for (let i = 0; i < refused; i++) await nextTry()
  AcceptingSocket.down = false
  await nextTry()
  expect(FakeSocket.made.at(-1).readyState).toBe(1)
  await flushPromises()
}

const minus = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, a[k] - b[k]]))

// Sign-ins load the layout and the workspace: generous bounds for a loaded machine.
describe('when the live channel comes back', { timeout: 60000 }, () => {
  it('the list shows what came while it was down, and the badge and app:unread agree with it', async () => {
    await signIn(page)
    await openConversation(5)
    expect(listed()).toEqual([['Ada', 'hi']])
    expect(badge(page)).toBe(null)

    // half a second in, so the retries never fall on the same moment as the poll
    await vi.advanceTimersByTimeAsync(500)
    AcceptingSocket.down = true
    FakeSocket.made[0].drop()
    service.visitorWrites(5, 'are you still there?')
    service.visitorWrites(6, 'hello', 'Bo')
    await vi.advanceTimersByTimeAsync(29500)
    // the poll has raised the count; the list has not heard of it
    expect(badge(page)).toBe('2')
    expect(listed()).toEqual([['Ada', 'hi']])

    service.visitorWrites(7, 'a question', 'Cy')
    const before = reloads()
    AcceptingSocket.down = false
    await nextTry()
    expect(FakeSocket.made.at(-1).readyState).toBe(1)
    await flushPromises()
    expect(minus(reloads(), before)).toEqual({ list: 1, thread: 1, unread: 1 })

    expect(listed()).toEqual([['Cy', 'a question'], ['Bo', 'hello'], ['Ada', 'are you still there?']])
    expect(thread()).toEqual(['hi', 'are you still there?'])
    expect(unreadInList()).toBe(3)
    expect(badge(page)).toBe('3')
    expect(sentUnread().at(-1)).toBe(3)
  })

  // The poll runs every 30 s; these drops take about 20 s of the fake clock, so
  // every read counted here is one of the reconnects'.
  it('each reconnect reloads each thing once, in a second session too', async () => {
    await signIn(page)
    await openConversation(5)
    for (const refused of [0, 0, 2]) {
      const before = reloads()
      const told = sentUnread().length
      await dropAndReconnect({ refused })
      expect(minus(reloads(), before)).toEqual({ list: 1, thread: 1, unread: 1 })
      expect(sentUnread().length).toBe(told + 1)
    }

    // A new session's first socket is a connect, not a reconnect; the first
    // session's workspace and its subscriptions are gone.
    await signOut(page)
    const signedOut = reloads()
    await signIn(page)
    expect(FakeSocket.made.at(-1).sent).toEqual([{ t: 'auth', d: { token: 'tok-2' } }])
    expect(minus(reloads(), signedOut)).toEqual({ list: 1, thread: 0, unread: 1 })
    await openConversation(5)
    const before = reloads()
    await dropAndReconnect()
    expect(minus(reloads(), before)).toEqual({ list: 1, thread: 1, unread: 1 })
  })

  it('an older reload that answers late does not overwrite a newer one', async () => {
    await signIn(page)
    await openConversation(5)
    const releaseFirst = service.hold('GET /agent/conversations')
    await dropAndReconnect()
    service.visitorWrites(6, 'hello', 'Bo')
    await dropAndReconnect()
    expect(listed()).toEqual([['Bo', 'hello'], ['Ada', 'hi']])
    releaseFirst()
    await flushPromises()
    expect(listed()).toEqual([['Bo', 'hello'], ['Ada', 'hi']])
  })

  it('drops the answers of reloads that come after sign-out began', async () => {
    await signIn(page)
    await openConversation(5)
    const release = ['GET /agent/conversations', 'GET /agent/conversations/5/messages', 'GET /agent/unread-summary']
      .map((key) => service.hold(key))
    service.visitorWrites(6, 'hello', 'Bo')
    await dropAndReconnect()
    // The sign-out's clean-up in the shell takes a while; the old token is still stored meanwhile.
    let cleared
    shell.answer('webview.clearAllBrowsingData', () => new Promise((resolve) => (cleared = resolve)))
    const told = sentUnread().length
    await page.get('.vt-top .vt-btn').trigger('click')
    expect(page.router.currentRoute.value.path).toBe('/workspace')

    release[0]()
    release[1](Object.assign(new Error('busy'), { response: { status: 503, data: { message: 'Server busy' } } }))
    release[2]()
    await flushPromises()
    expect(listed()).toEqual([['Ada', 'hi']])
    expect(document.querySelector('.vt-toast')).toBe(null)
    expect(sentUnread().length).toBe(told)
    expect(badge(page)).toBe(null)

    cleared()
    await vi.waitFor(() => expect(page.router.currentRoute.value.path).toBe('/login'), { timeout: 50000 })
    expect(sentUnread().length).toBe(told)
  })
})
