// What the browser tests share: the built client served on its own origin, the stand-in
// service, Debian's chromium.
//
// VELTAR_WEB_DIST: folder of the built client; VELTAR_SERVICE: the service script.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createReadStream } from 'node:fs'
import { stat } from 'node:fs/promises'
import http from 'node:http'
import net from 'node:net'
import path from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const WEB_DIST = path.resolve(process.env.VELTAR_WEB_DIST || path.join(here, '../../web/dist-desktop'))
export const SERVICE = process.env.VELTAR_SERVICE || path.join(here, '../service/service.py')
export const CHROMIUM = process.env.VELTAR_CHROMIUM || '/usr/bin/chromium'

export const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.woff2': 'font/woff2', '.json': 'application/json', '.mp3': 'audio/mpeg' }

// Serves the built client; the page lives on another origin than the service,
// as a browser deployment would, so the service's CORS answers are exercised.
export function serveStatic(root) {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    const file = path.join(root, rel === '/' ? 'index.html' : rel)
    try {
      if (!file.startsWith(root + path.sep) || !(await stat(file)).isFile()) throw new Error('outside')
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' })
      createReadStream(file).pipe(res)
    } catch {
      res.writeHead(404).end()
    }
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

export function startService() {
  const proc = spawn('/usr/bin/python3', [SERVICE, '--http', '--stop-on-eof'], { stdio: ['pipe', 'pipe', 'inherit'] })
  return new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(new Error(`service exited with ${code}`)))
    createInterface({ input: proc.stdout }).once('line', (line) => resolve({ proc, ...JSON.parse(line) }))
  })
}

// A loopback port that nothing listens on.
export function closedPort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// The stand-in service's control API: control('POST', 'state', {...}).
export function serviceControl(serviceUrl) {
  return async (method, what, body) => {
    const res = await fetch(`${serviceUrl}/__control/${what}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.ok(res.ok, `control ${what}: ${res.status}`)
    return res.json()
  }
}
