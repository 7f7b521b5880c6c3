import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'
import { WsClient } from '../src/core/ws.js'
import { translate } from '../src/i18n/index.js'

let notify
beforeEach(async () => {
  vi.resetModules()
  notify = await import('../src/desktop/notify.js')
})
afterEach(removeFakeVessel)

const visitorMsg = { conversation_id: 12, id: 900, sender_kind: 0, private: false, content: 'Hello there' }
const calm = { availability: 0, enabled: true, active: false }

describe('when a message gets a desktop notice', () => {
  it.each([
    ['a visitor message while away from the page', visitorMsg, calm, true],
    ['sender kind as text', { ...visitorMsg, sender_kind: '0' }, calm, true],
    ['offline agents are still told', visitorMsg, { ...calm, availability: 2 }, true],
    ['an agent message', { ...visitorMsg, sender_kind: 1 }, calm, false],
    ['a message without a sender kind', { ...visitorMsg, sender_kind: null }, calm, false],
    ['a private note', { ...visitorMsg, private: true }, calm, false],
    ['while busy', visitorMsg, { ...calm, availability: 1 }, false],
    ['with the preference off', visitorMsg, { ...calm, enabled: false }, false],
    ['while the page is focused and visible', visitorMsg, { ...calm, active: true }, false],
    ['a frame without data', null, calm, false],
  ])('%s', (_, frame, state, want) => {
    expect(notify.shouldNotify(frame, state)).toBe(want)
  })
})

describe('noticeBody', () => {
  it('keeps the first 60 characters without splitting one', () => {
    expect(notify.noticeBody('x'.repeat(80))).toBe('x'.repeat(60))
    const emoji = '😀'.repeat(70)
    expect(Array.from(notify.noticeBody(emoji))).toHaveLength(60)
    expect(notify.noticeBody(emoji)).toBe('😀'.repeat(60))
    expect(notify.noticeBody(undefined)).toBe('')
  })
})

describe('startNotify in the desktop program', () => {
  function start(shell, overrides = {}) {
    const ws = new WsClient()
    let clock = 1000
    const opened = []
    const opts = {
      ws,
      getAvailability: () => 0,
      isEnabled: () => true,
      isActive: () => false,
      openConversation: (id) => opened.push(id),
      now: () => clock,
      ...overrides,
    }
    notify.startNotify(opts)
    return { ws, opened, tick: (ms) => (clock += ms), frame: (d) => ws.receive(JSON.stringify({ t: 'msg.new', d })) }
  }

  it('asks for permission once at start when it is not granted', async () => {
    const shell = installFakeVessel()
    start(shell)
    expect(notify.startNotify({})).toBe(false)
    await settle()
    expect(shell.called('notification.isPermissionGranted')).toHaveLength(1)
    expect(shell.called('notification.requestPermission')).toHaveLength(1)
  })

  it('does not ask again when permission is granted', async () => {
    const shell = installFakeVessel()
    shell.answer('notification.isPermissionGranted', () => true)
    start(shell)
    await settle()
    expect(shell.called('notification.requestPermission')).toHaveLength(0)
  })

  it('sends the title and the first 60 characters of a visitor message', async () => {
    const shell = installFakeVessel()
    const { frame } = start(shell)
    frame({ ...visitorMsg, content: 'a'.repeat(100) })
    await settle()
    expect(shell.called('notification.sendNotification')).toEqual([
      ['notification.sendNotification', { title: translate('ws.newMsgTitle'), body: 'a'.repeat(60) }],
    ])
  })

  it.each([
    [15000, [12]],
    [15001, []],
  ])('on the focus %i ms after a notice opens %j, once', async (later, want) => {
    const shell = installFakeVessel()
    const { frame, tick, opened } = start(shell)
    frame(visitorMsg)
    tick(later)
    window.dispatchEvent(new Event('focus'))
    window.dispatchEvent(new Event('focus'))
    expect(opened).toEqual(want)
  })

  it('survives a failing notification plugin', async () => {
    const shell = installFakeVessel({ failing: ['notification.isPermissionGranted', 'notification.sendNotification'] })
    const { frame } = start(shell)
    frame(visitorMsg)
    await settle()
    expect(shell.called('notification.sendNotification')).toHaveLength(1)
  })
})

describe('startNotify in a browser', () => {
  it('uses the page notification interface', async () => {
    const made = []
    class FakeNotification {
      static permission = 'granted'
      static requestPermission = vi.fn()
      constructor(title, opts) {
        made.push([title, opts.body])
      }
    }
    window.Notification = FakeNotification
    const ws = new WsClient()
    notify.startNotify({ ws, getAvailability: () => 0, isEnabled: () => true, isActive: () => false, openConversation() {} })
    ws.receive(JSON.stringify({ t: 'msg.new', d: visitorMsg }))
    expect(made).toEqual([[translate('ws.newMsgTitle'), 'Hello there']])
    expect(FakeNotification.requestPermission).not.toHaveBeenCalled()
    delete window.Notification
  })
})
