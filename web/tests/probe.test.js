// @vitest-environment node
import { describe, it, expect, beforeAll, afterAll } from 'vitest'
import http from 'node:http'
import { probeServer } from '../src/core/server.js'

// A real HTTP server on loopback answering the readiness probe.
let server
let base
beforeAll(async () => {
  server = http.createServer((req, res) => {
    const status = { '/ok/healthz': 200, '/empty/healthz': 204, '/broken/healthz': 500, '/moved/healthz': 404 }[req.url]
    res.writeHead(status ?? 404)
    res.end()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${server.address().port}`
})
afterAll(() => new Promise((resolve) => server.close(resolve)))

describe('probeServer', () => {
  it.each([
    ['/ok', true],
    ['/empty', true],
    ['/broken', false],
    ['/moved', false],
  ])('%s answers %s', async (path, want) => {
    expect(await probeServer(base + path)).toBe(want)
  })

  it('fails for an address where nothing listens', async () => {
    const closed = http.createServer()
    await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve))
    const port = closed.address().port
    await new Promise((resolve) => closed.close(resolve))
    expect(await probeServer(`http://127.0.0.1:${port}`)).toBe(false)
  })
})
