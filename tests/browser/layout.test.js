// The shipped screens (setup, sign-in, the workspace with a conversation open, the
// update question, the profile, the administrator's page) in each of the ten languages at the window's minimum size, 1280×720, in
// Debian's chromium against the stand-in service. No button or label may fold its
// text onto a second line or run out of its box, and text that users wrote keeps its
// own direction whatever the UI's, while the empty message box's placeholder reads and
// lines up as the UI does. A screenshot of every screen goes to
// VELTAR_SCREENSHOTS (<language>-<screen>.png).
//
// The page runs as the desktop program shows it: a small stand-in for the shell's
// global object (settings held in memory, listeners kept so the test can send the
// update notice) makes it take its desktop paths, so the profile's desktop section and
// the update question are drawn as well. The shell itself is tested
// end to end elsewhere; here only the layout is under test.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdir, stat } from 'node:fs/promises'
import path from 'node:path'
import { chromium } from 'playwright-core'
import { WEB_DIST, CHROMIUM, CHROMIUM_FLAGS, serveStatic, startService, closedPort, serviceControl, inkColumns } from './support.js'

const LANGS = ['zh-CN', 'zh-TW', 'en', 'ar', 'es', 'ja', 'ko', 'ru', 'fr', 'de']
const SHOTS = path.resolve(process.env.VELTAR_SCREENSHOTS || 'screenshots')
const VIEWPORT = { width: 1280, height: 720 }

// Text in three scripts, so every language has text of the other direction.
const UPDATE_NOTES = 'Fixes and improvements'
const LONG_PREVIEW = 'Thanks, that helped a lot. I will come back tomorrow with the order number and the invoice.'
const MESSAGES = [
  { id: 11, sender_kind: 0, content: 'Hello, is anyone there?', content_type: 0, created_at: '2024-05-01T09:00:00Z' },
  { id: 12, sender_kind: 1, content: 'مرحبا، كيف يمكنني مساعدتك؟', content_type: 0, created_at: '2024-05-01T09:01:00Z' },
  { id: 13, sender_kind: 0, content: '我想退货。', content_type: 0, created_at: '2024-05-01T09:02:00Z' },
  { id: 14, sender_kind: 1, content: 'OK.', content_type: 0, created_at: '2024-05-01T09:03:00Z' },
]
const CONVERSATIONS = [
  { id: 1, visitor_name: 'Visitor Lena', last_message: 'Hello, is anyone there?', unread: 1 },
  { id: 2, visitor_name: 'Visitor Tom', last_message: LONG_PREVIEW, unread: 0 },
  { id: 3, visitor_name: 'زائر سارة', last_message: 'هل الطلب في الطريق؟', unread: 2 },
]
// The direction each text has on its own.
const DIRECTION = {
  [MESSAGES[0].content]: 'ltr', [MESSAGES[1].content]: 'rtl', [MESSAGES[2].content]: 'ltr', [MESSAGES[3].content]: 'ltr',
  [LONG_PREVIEW]: 'ltr', [UPDATE_NOTES]: 'ltr', 'هل الطلب في الطريق؟': 'rtl', 'Visitor Lena': 'ltr', 'Visitor Tom': 'ltr', 'زائر سارة': 'rtl',
}

// Whatever shows a label of the UI: buttons, field labels, links, headings, the status.
const LABELS = 'button, label, .vt-label, .vt-link, .vt-status, h1, h2, h3, .vt-ws__head'

function installShell() {
  const settings = {}
  const ok = (value) => Promise.resolve(value)
  const store = {
    get: (key) => ok(settings[key]),
    set: (key, value) => {
      settings[key] = value
      return ok()
    },
    save: () => ok(),
  }
  const listeners = (window.__shellListeners = {})
  window.__VESSEL__ = {
    event: {
      emit: () => ok(),
      listen: (name, handler) => {
        ;(listeners[name] ||= []).push(handler)
        return ok(() => {})
      },
    },
    store: { load: () => ok(store) },
    autostart: { isEnabled: () => ok(false), enable: () => ok(), disable: () => ok() },
    notification: { isPermissionGranted: () => ok(true), requestPermission: () => ok('granted'), sendNotification() {} },
    webview: { clearAllBrowsingData: () => ok() },
  }
}

// In the page: every visible label that folds onto a second line or does not fit its box.
function foldedLabels(selector) {
  const problems = []
  const name = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '')
  for (const el of document.querySelectorAll(selector)) {
    const box = el.getBoundingClientRect()
    if (box.width === 0 || box.height === 0 || el.closest('select')) continue
    const label = el.innerText.trim().replace(/\s+/g, ' ')
    // A text node laid out on two lines has boxes at two heights.
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || node.parentElement.closest('select')) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)))
      if (lines.size > 1) problems.push(`${name(el)} "${label}" folds onto ${lines.size} lines`)
    }
    const style = getComputedStyle(el)
    if (style.display !== 'inline' && el.scrollWidth > el.clientWidth + 1)
      problems.push(`${name(el)} "${label}" overflows its box (${el.scrollWidth} > ${el.clientWidth})`)
    if (box.left < -1 || box.right > innerWidth + 1) problems.push(`${name(el)} "${label}" leaves the window`)
  }
  return problems
}

// In the page: how user-written text is laid out.
function textDirections() {
  const parts = [...document.querySelectorAll('.vt-msg__bubble, .vt-conv__last, .vt-conv__name')]
  return parts.map((el) => {
    const range = document.createRange()
    const text = el.firstChild
    range.setStart(text, 0)
    range.setEnd(text, 1)
    const first = range.getBoundingClientRect()
    const box = el.getBoundingClientRect()
    range.selectNodeContents(el)
    const whole = range.getBoundingClientRect()
    const uiRtl = getComputedStyle(document.documentElement).direction === 'rtl'
    return {
      text: el.textContent,
      dir: el.getAttribute('dir'),
      direction: getComputedStyle(el).direction,
      overflow: getComputedStyle(el).textOverflow,
      cut: el.scrollWidth > el.clientWidth + 1,
      // the first character is on screen inside the box: the text is cut at its end
      startShown: first.left >= box.left - 1 && first.right <= box.right + 1,
      // the list lines every entry up on the UI's side, whatever the text's direction
      list: el.matches('.vt-conv *'),
      onUiSide: uiRtl ? Math.abs(whole.right - box.right) <= 1 : Math.abs(whole.left - box.left) <= 1,
    }
  })
}

let service, web, webUrl, browser, control, closed

before(async () => {
  await stat(path.join(WEB_DIST, 'index.html'))
  await mkdir(SHOTS, { recursive: true })
  ;[service, web] = await Promise.all([startService(), serveStatic(WEB_DIST)])
  webUrl = `http://127.0.0.1:${web.address().port}/`
  control = serviceControl(service.url)
  closed = `http://127.0.0.1:${await closedPort()}`
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS })
})

after(async () => {
  await browser?.close()
  web?.close()
  service?.proc.kill('SIGTERM')
})

for (const lang of LANGS) {
  test(`${lang}: labels stay on one line and in their box; written text keeps its direction`, async () => {
    await control('POST', 'reset')
    await control('POST', 'state', { conversations: CONVERSATIONS, messages: { 1: MESSAGES } })
    const context = await browser.newContext({ viewport: VIEWPORT, locale: 'en-US' })
    context.setDefaultTimeout(15000)
    await context.addInitScript(installShell)
    await context.addInitScript((code) => {
      if (!localStorage.getItem('lang')) localStorage.setItem('lang', code)
    }, lang)
    const page = await context.newPage()
    const pageErrors = []
    page.on('pageerror', (err) => pageErrors.push(err.message))
    const problems = []
    const look = async (screen) => {
      await page.evaluate(() => document.fonts.ready)
      await page.screenshot({ path: path.join(SHOTS, `${lang}-${screen}.png`) })
      for (const p of await page.evaluate(foldedLabels, LABELS)) problems.push(`${screen}: ${p}`)
    }
    const alertShown = () => page.waitForFunction(() => document.querySelector('[role=alert]')?.textContent.trim() !== '')

    try {
      await page.goto(webUrl)
      await page.waitForURL(/#\/desktop-setup$/)
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang)
      await page.locator('#setup-addr').fill(closed)
      await page.locator('button[type=submit]').click()
      await alertShown()
      await look('setup')

      await page.locator('#setup-addr').fill(service.url)
      await page.locator('button[type=submit]').click()
      await page.waitForURL(/#\/login$/)
      await page.locator('button[type=submit]').click()
      await alertShown()
      await look('login')

      await page.locator('#login-user').fill('agent')
      await page.locator('#login-pass').fill('secret')
      await page.locator('button[type=submit]').click()
      await page.waitForURL(/#\/workspace$/)
      await page.locator('.vt-conv').first().click()
      await page.waitForFunction((n) => document.querySelectorAll('.vt-msg__bubble').length === n, MESSAGES.length)
      const box = page.locator('.vt-composer__text')
      const empty = await box.evaluate((el) => ({
        direction: getComputedStyle(el).direction,
        ui: getComputedStyle(document.documentElement).direction,
      }))
      if (empty.direction !== empty.ui) problems.push(`workspace: the empty message box is ${empty.direction} in a ${empty.ui} UI`)
      // Where the placeholder's letters are drawn: nearer the UI's starting side.
      const ink = inkColumns(await box.screenshot())
      if (!ink) problems.push('workspace: the placeholder is not drawn')
      else if ((ink.left < ink.width - 1 - ink.right) !== (empty.ui === 'ltr'))
        problems.push(`workspace: the placeholder is drawn at ${ink.left}..${ink.right} of ${ink.width}, not on the ${empty.ui} side`)
      await box.fill('Hi')
      await look('workspace')

      const written = await page.evaluate(textDirections)
      for (const t of written) {
        if (t.dir !== 'auto' || t.direction !== DIRECTION[t.text])
          problems.push(`workspace: "${t.text}" is laid out ${t.direction} (dir=${t.dir}), not ${DIRECTION[t.text]}`)
        if (t.list && !t.cut && !t.onUiSide) problems.push(`workspace: "${t.text}" in the list is not on the UI's side`)
      }
      const long = written.find((t) => t.text === LONG_PREVIEW)
      if (!(long?.cut && long.overflow === 'ellipsis' && long.startShown))
        problems.push(`workspace: the long preview is not cut at its end: ${JSON.stringify(long)}`)

      await page.evaluate((notes) => {
        const payload = { version: '1.0.4', notes, force: false }
        for (const handler of window.__shellListeners['update:ready'] || []) handler({ payload })
      }, UPDATE_NOTES)
      await page.locator('.vt-dialog__cancel').waitFor()
      await look('update')
      // the notes are the service's words: a line of their own, in their own direction
      const notes = await page.evaluate((text) => {
        const el = [...document.querySelectorAll('.vt-dialog__message *')].find((e) => e.textContent === text)
        return el ? { dir: el.getAttribute('dir'), direction: getComputedStyle(el).direction } : null
      }, UPDATE_NOTES)
      if (notes?.dir !== 'auto' || notes.direction !== DIRECTION[UPDATE_NOTES])
        problems.push(`update: the notes are laid out ${notes?.direction} (dir=${notes?.dir}), not ${DIRECTION[UPDATE_NOTES]} on their own`)
      await page.locator('.vt-dialog__cancel').click()

      await page.locator('a[href="#/profile"]').click()
      await page.locator('.vt-autostart').waitFor()
      await look('profile')

      await page.locator('.vt-top .vt-btn').click()
      await page.waitForURL(/#\/login$/)
      await page.locator('#login-user').fill('admin')
      await page.locator('#login-pass').fill('secret')
      await page.locator('button[type=submit]').click()
      await page.waitForURL(/#\/admin$/)
      await page.locator('.vt-admin .vt-btn').waitFor()
      await look('admin')
    } finally {
      await context.close()
    }
    assert.deepEqual(problems, [], `${lang}: labels that fold or overflow, text in the wrong direction`)
    assert.deepEqual(pageErrors, [], 'uncaught errors in the page')
  })
}
