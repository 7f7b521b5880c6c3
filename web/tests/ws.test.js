import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { WsClient } from '../src/core/ws.js'
import { FakeSocket } from './fakeSocket.js'

beforeEach(() => {
  FakeSocket.made = []
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

const client = () => new WsClient({ WebSocketImpl: FakeSocket })

describe('wsClient', () => {
  it.each([
    ['https://cs.example.com', 'wss://cs.example.com/ws/agent'],
    ['http://127.0.0.1:8080', 'ws://127.0.0.1:8080/ws/agent'],
  ])('connects for %s to %s and signs in with the auth frame', (addr, url) => {
    localStorage.setItem('server_addr', addr)
    const ws = client()
    ws.connect('tok-1')
    const s = FakeSocket.made[0]
    expect(s.url).toBe(url)
    s.accept()
    expect(s.sent).toEqual([{ t: 'auth', d: { token: 'tok-1' } }])
  })

  it('hands frames to the subscribers of their type', () => {
    const ws = client()
    ws.connect('t')
    const s = FakeSocket.made[0]
    s.accept()
    const got = []
    const off = ws.subscribe('msg.new', (d) => got.push(['msg', d.id]))
    ws.subscribe('presence', (d) => got.push(['presence', d.state]))
    ws.subscribe('*', (d, frame) => got.push(['any', frame.t]))
    s.push({ t: 'msg.new', d: { id: 5 } })
    s.push({ t: 'presence', d: { state: 1 } })
    s.push('not json')
    s.push({ d: {} })
    off()
    s.push({ t: 'msg.new', d: { id: 6 } })
    expect(got).toEqual([['msg', 5], ['any', 'msg.new'], ['presence', 1], ['any', 'presence'], ['any', 'msg.new']])
  })

  it('keeps delivering when one subscriber throws', () => {
    const ws = client()
    ws.connect('t')
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const got = []
    ws.subscribe('msg.new', () => {
      throw new Error('view bug')
    })
    ws.subscribe('msg.new', (d) => got.push(d.id))
    ws.receive(JSON.stringify({ t: 'msg.new', d: { id: 1 } }))
    expect(got).toEqual([1])
    err.mockRestore()
  })

  it('remembers the highest message id seen', () => {
    const ws = client()
    for (const id of [4, 10, 7, 'x', null]) ws.receive(JSON.stringify({ t: 'msg.new', d: { id } }))
    ws.receive(JSON.stringify({ t: 'conv.update', d: { id: 99 } }))
    expect(ws.lastMsgId).toBe(10)
  })

  it('sends frames only while open', () => {
    const ws = client()
    expect(ws.send('seen', { id: 1 })).toBe(false)
    ws.connect('t')
    FakeSocket.made[0].accept()
    expect(ws.send('seen', { id: 1 })).toBe(true)
    expect(FakeSocket.made[0].sent.at(-1)).toEqual({ t: 'seen', d: { id: 1 } })
  })

  it('comes back after a dropped connection, but not after disconnect', () => {
    vi.useFakeTimers()
    const ws = client()
    ws.connect('t')
    FakeSocket.made[0].accept()
    FakeSocket.made[0].drop()
    vi.advanceTimersByTime(2000)
    expect(FakeSocket.made).toHaveLength(2)
    FakeSocket.made[1].accept()
    expect(FakeSocket.made[1].sent).toEqual([{ t: 'auth', d: { token: 't' } }])
    ws.disconnect()
    vi.advanceTimersByTime(60000)
    expect(FakeSocket.made).toHaveLength(2)
    expect(ws.connected).toBe(false)
  })
})
