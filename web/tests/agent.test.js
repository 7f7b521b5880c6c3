import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { ref, nextTick, effectScope } from 'vue'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'
import { fakeApi, failWith } from './fakeApi.js'
import { WsClient } from '../src/core/ws.js'

let wire
let agent
beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  localStorage.setItem('token', 'tok-a')
  localStorage.setItem('user_id', '7')
  // the page's own pinia, as boot installs it
  const { createPinia, setActivePinia } = await import('pinia')
  setActivePinia(createPinia())
  wire = (await import('../src/desktop/agent.js')).wireAgentDesktopEvents
  agent = (await import('../src/stores/agent.js')).useAgentStore()
})
afterEach(() => {
  removeFakeVessel()
  vi.useRealTimers()
})

function service(over = {}) {
  return fakeApi({
    'GET /agent/unread-summary': () => ({ unread_conversations: 3 }),
    'GET /agent/availability': () => ({ availability: 1 }),
    'PUT /agent/availability': () => ({}),
    ...over,
  })
}

function setup(api = service()) {
  const shell = installFakeVessel()
  const ws = new WsClient()
  const lang = ref('zh-CN')
  const frame = (t, d) => ws.receive(JSON.stringify({ t, d }))
  return { shell, ws, lang, api, frame, run: () => wire({ api, ws, lang }) }
}

const sent = (shell, name) => shell.emitted.filter((e) => e[0] === name).map((e) => e[1])

describe('wireAgentDesktopEvents', () => {
  it('reports language, unread count and availability at once', async () => {
    const s = setup()
    expect(s.run()).toBe(true)
    await settle()
    expect(sent(s.shell, 'app:lang')).toEqual(['zh-CN'])
    expect(sent(s.shell, 'app:unread')).toEqual([3])
    expect(sent(s.shell, 'app:availability')).toEqual([1])
    expect(agent).toMatchObject({ unread: 3, availability: 1 })
  })

  it('wires once per page load and only with the shell present', async () => {
    const s = setup()
    s.run()
    expect(s.run()).toBe(false)
    removeFakeVessel()
    vi.resetModules()
    const fresh = (await import('../src/desktop/agent.js')).wireAgentDesktopEvents
    expect(fresh({ api: s.api, ws: s.ws, lang: s.lang })).toBe(false)
    window.__VESSEL__ = { store: {} }
    expect(fresh({ api: s.api, ws: s.ws, lang: s.lang })).toBe(false)
  })

  it('sends app:lang again on every change of the language', async () => {
    const s = setup()
    s.run()
    s.lang.value = 'en'
    await nextTick()
    s.lang.value = 'ar'
    await nextTick()
    expect(sent(s.shell, 'app:lang')).toEqual(['zh-CN', 'en', 'ar'])
  })

  it('goes on sending app:lang after the layout that wired it has gone', async () => {
    const s = setup()
    const layout = effectScope()
    layout.run(() => s.run())
    layout.stop()
    s.lang.value = 'ar'
    await nextTick()
    expect(sent(s.shell, 'app:lang')).toEqual(['zh-CN', 'ar'])
  })

  it('re-reads the unread count on msg.new, conv.update and every 30 s', async () => {
    vi.useFakeTimers()
    let n = 0
    const s = setup(service({ 'GET /agent/unread-summary': () => ({ unread_conversations: ++n }) }))
    s.run()
    await settle()
    s.frame('msg.new', { id: 1, conversation_id: 2, sender_kind: 0 })
    await settle()
    s.frame('conv.update', { id: 2 })
    await settle()
    s.frame('typing', {})
    await vi.advanceTimersByTimeAsync(30000)
    expect(sent(s.shell, 'app:unread')).toEqual([1, 2, 3, 4])
  })

  it.each([
    ['missing', {}, 0],
    ['null', { unread_conversations: null }, 0],
    ['a count', { unread_conversations: 12 }, 12],
  ])('sends 0 for a %s unread field', async (_, answer, want) => {
    const s = setup(service({ 'GET /agent/unread-summary': () => answer }))
    s.run()
    await settle()
    expect(sent(s.shell, 'app:unread')).toEqual([want])
  })

  it('sends nothing when a read fails', async () => {
    const s = setup(service({
      'GET /agent/unread-summary': () => failWith(500),
      'GET /agent/availability': () => failWith(500),
    }))
    s.run()
    await settle()
    expect(sent(s.shell, 'app:unread')).toEqual([])
    expect(sent(s.shell, 'app:availability')).toEqual([])
  })

  it('passes on presence frames about the signed-in agent only', async () => {
    const s = setup()
    s.run()
    await settle()
    s.frame('presence', { subject_kind: 0, subject_id: 7, state: 2 })
    s.frame('presence', { subject_kind: 0, subject_id: '7' })
    s.frame('presence', { subject_kind: 0, subject_id: 8, state: 1 })
    s.frame('presence', { subject_kind: 1, subject_id: 7, state: 1 })
    s.frame('presence', { subject_id: 7, state: 1 })
    expect(sent(s.shell, 'app:availability')).toEqual([1, 2, 0])
  })
})

describe('the tray availability pick', () => {
  it('stores the choice and reports it back', async () => {
    const s = setup()
    s.run()
    await settle()
    await s.shell.fire('tray:set-availability', 2)
    await settle()
    expect(s.api.log.filter((c) => c[0] === 'PUT')).toEqual([['PUT', '/agent/availability', { availability: 2 }]])
    expect(sent(s.shell, 'app:availability')).toEqual([1, 2])
  })

  it('after a failed PUT reports what the service holds', async () => {
    const s = setup(service({ 'PUT /agent/availability': () => failWith(500) }))
    s.run()
    await settle()
    await s.shell.fire('tray:set-availability', 2)
    await settle()
    expect(sent(s.shell, 'app:availability')).toEqual([1, 1])
  })

  it('reports nothing when the read after a failed PUT fails too', async () => {
    let reads = 0
    const s = setup(service({
      'PUT /agent/availability': () => failWith(500),
      'GET /agent/availability': () => (++reads === 1 ? { availability: 0 } : failWith(503)),
    }))
    s.run()
    await settle()
    await s.shell.fire('tray:set-availability', 1)
    await settle()
    expect(sent(s.shell, 'app:availability')).toEqual([0])
  })
})
