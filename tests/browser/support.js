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
import zlib from 'node:zlib'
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

// Decodes a screenshot (8-bit RGB or RGBA PNG, not interlaced, as chromium writes them)
// into rows of pixels: { width, height, channels, data }.
export function decodePng(png) {
  let width, height, channels
  const idat = []
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at)
    const type = png.toString('ascii', at + 4, at + 8)
    const body = png.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      assert.equal(body[8], 8, 'bit depth')
      assert.equal(body[12], 0, 'interlace')
      channels = { 2: 3, 6: 4 }[body[9]]
      assert.ok(channels, `colour type ${body[9]}`)
    } else if (type === 'IDAT') idat.push(body)
    else if (type === 'IEND') break
    at += 12 + length
  }
  const raw = zlib.inflateSync(Buffer.concat(idat))
  const stride = width * channels
  const data = Buffer.alloc(height * stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = y * stride
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? data[row + x - channels] : 0
      const b = y > 0 ? data[row - stride + x] : 0
      const c = x >= channels && y > 0 ? data[row - stride + x - channels] : 0
      const p = a + b - c
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter]
      data[row + x] = (line[x] + predictor) & 0xff
    }
  }
  return { width, height, channels, data }
}

// The columns of a screenshot that hold text: pixels clearly darker than the light
// borders and backgrounds around it. { left, right } of the ink, or null for none.
export function inkColumns(png, darkerThan = 180) {
  const { width, height, channels, data } = decodePng(png)
  let left = null
  let right = null
  for (let x = 0; x < width; x++) {
    for (let y = 0; y < height; y++) {
      const i = (y * width + x) * channels
      if ((data[i] + data[i + 1] + data[i + 2]) / 3 < darkerThan) {
        left ??= x
        right = x
        break
      }
    }
  }
  return left === null ? null : { left, right, width }
}
