import { describe, it, expect, beforeEach } from 'vitest'
import { normalizeServerAddr, apiBase, wsBase } from '../src/core/server.js'

describe('normalizeServerAddr', () => {
  it.each([
    ['  cs.example.com  ', 'https://cs.example.com'],
    ['cs.example.com/', 'https://cs.example.com'],
    ['http://10.0.0.5:8080//', 'http://10.0.0.5:8080'],
    ['HTTPS://Cs.Example.com', 'HTTPS://Cs.Example.com'],
    ['   ', ''],
    [null, ''],
  ])('%j -> %j', (input, want) => {
    expect(normalizeServerAddr(input)).toBe(want)
  })
})

describe('bases', () => {
  beforeEach(() => localStorage.clear())
  it('follow the stored address on every call', () => {
    localStorage.setItem('server_addr', 'https://a.example')
    expect(apiBase()).toBe('https://a.example/api')
    expect(wsBase()).toBe('wss://a.example')
    localStorage.setItem('server_addr', 'http://b.example:8080')
    expect(apiBase()).toBe('http://b.example:8080/api')
    expect(wsBase()).toBe('ws://b.example:8080')
  })
})
