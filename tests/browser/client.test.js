// The built web client in an ordinary browser (Debian's chromium, no shell
// object in the page) against the stand-in service: setup probe, sign-in,
// route guard and the live channel.
import { test, before, after, beforeEach, afterEach } from 'node:test'
import assert from 'node:assert/strict'
import { stat } from 'node:fs/promises'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { WEB_DIST, CHROMIUM, CHROMIUM_FLAGS, serveStatic, startService, closedPort, serviceControl } from './support.js'

let service, web, webUrl, browser, context, page, pageErrors, control

async function requests(pathName) {
  return (await control('GET', `log?path=${encodeURIComponent(pathName)}`)).items
}

function storage() {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)))
}

async function enterAddress(addr) {
  await page.goto(webUrl)
  await page.waitForURL(/#\/desktop-setup$/)
  await page.locator('#setup-addr').fill(addr)
  await page.locator('button[type=submit]').click()
}

async function signIn(username, password) {
  await enterAddress(service.url)
  await page.waitForURL(/#\/login$/)
  await page.locator('#login-user').fill(username)
  await page.locator('#login-pass').fill(password)
  await page.locator('button[type=submit]').click()
}

before(async () => {
  await stat(path.join(WEB_DIST, 'index.html'))
  ;[service, web] = await Promise.all([startService(), serveStatic(WEB_DIST)])
  webUrl = `http://127.0.0.1:${web.address().port}/`
  control = serviceControl(service.url)
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS })
})

after(async () => {
  await browser?.close()
  web?.close()
  service?.proc.kill('SIGTERM')
})

beforeEach(async () => {
  await control('POST', 'reset')
  // A fresh context per case: empty local storage, English UI.
  context = await browser.newContext({ locale: 'en-US' })
  context.setDefaultTimeout(15000)
  page = await context.newPage()
  pageErrors = []
  page.on('pageerror', (err) => pageErrors.push(err.message))
})

afterEach(async () => {
  await context.close()
  assert.deepEqual(pageErrors, [], 'uncaught errors in the page')
})

test('empty storage opens the setup page', async () => {
  await page.goto(webUrl)
  await page.waitForURL(/#\/desktop-setup$/)
  assert.equal((await storage()).server_addr, undefined)
})

test('an address that passes the probe is stored and leads to sign-in', async () => {
  // Typed with a trailing slash: the probe and the stored address drop it.
  await enterAddress(service.url + '/')
  await page.waitForURL(/#\/login$/)
  assert.equal((await storage()).server_addr, service.url)
  const probes = await requests('/healthz')
  assert.equal(probes.length, 1)
  assert.equal(probes[0].headers.Origin, webUrl.replace(/\/$/, ''))
  await assert.doesNotReject(page.getByText(service.url).waitFor())
})

for (const [name, addr, fault] of [
  ['a closed port', async () => `http://127.0.0.1:${await closedPort()}`, null],
  ['healthz answering 500', async () => service.url, { path: '/healthz', status: 500 }],
]) {
  test(`a failing probe (${name}) shows an error and keeps the setup page`, async () => {
    if (fault) await control('POST', 'fault', fault)
    await enterAddress(await addr())
    const alert = page.getByRole('alert')
    await page.waitForFunction(() => document.querySelector('[role=alert]')?.textContent.trim() !== '')
    assert.notEqual((await alert.textContent()).trim(), '')
    assert.match(page.url(), /#\/desktop-setup$/)
    assert.equal((await storage()).server_addr, undefined)
    if (fault) assert.equal((await requests('/healthz')).at(-1)?.status, 500)
  })
}

test('signing in lands on the workspace with the sign-in keys stored', async () => {
  await signIn('agent', 'secret')
  await page.waitForURL(/#\/workspace$/)
  const kept = await storage()
  assert.match(kept.token, /^tok-/)
  assert.deepEqual([kept.role, kept.user_id, kept.user_name, kept.tenant_name], ['2', '7', 'Agent Smith', 'Demo Shop'])
  // The workspace reads the agent's conversations with that token.
  await page.getByText('Visitor Lena').waitFor()
  const lists = await requests('/api/agent/conversations')
  assert.ok(lists.some((r) => r.method === 'GET' && r.headers.Authorization === `Bearer ${kept.token}`))
  assert.ok(lists.every((r) => r.method === 'OPTIONS' || r.headers['X-UI-Lang'] === 'en'))
})

test('a wrong password shows the service message and stays on sign-in', async () => {
  await signIn('agent', 'wrong')
  await page.getByRole('alert').getByText('Wrong username or password').waitFor()
  assert.match(page.url(), /#\/login$/)
  assert.equal((await storage()).token, undefined)
})

test('a frame pushed over the live channel refreshes the unread badge', async () => {
  await signIn('agent', 'secret')
  await page.waitForURL(/#\/workspace$/)
  assert.equal((await control('GET', 'sockets?min=1&timeout=20')).count, 1)
  const [auth] = (await requests('/ws/agent')).filter((e) => e.method === 'WS')
  assert.deepEqual(auth.frame, { t: 'auth', d: { token: (await storage()).token } })

  await control('POST', 'state', { unread: 3 })
  await control('POST', 'push', { t: 'msg.new', d: { id: 900, conversation_id: 2, sender_kind: 0, content: 'Still there?' } })
  await page.locator('.vt-badge').getByText('3').waitFor()
})

for (const route of ['#/workspace', '#/profile', '#/']) {
  test(`${route} without a token goes to sign-in`, async () => {
    await context.addInitScript((addr) => localStorage.setItem('server_addr', addr), service.url)
    await page.goto(webUrl + route)
    await page.waitForURL(/#\/login$/)
    assert.equal((await storage()).token, undefined)
  })
}
