import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'
import { translate } from '../src/i18n/index.js'

// Two questions that kept replacing each other would spin without end; the
// counter turns that into a failure instead of a hung test.
vi.mock('../src/ui/dialog.js', async (importOriginal) => {
  const real = await importOriginal()
  return {
    ...real,
    confirmDialog(options) {
      if (++globalThis.dialogOpens > 100) throw new Error('update questions keep replacing each other')
      return real.confirmDialog(options)
    },
  }
})

let shell
let events
let update
let dialog

const q = (sel) => document.querySelector(sel)
const message = () => q('.vt-dialog__message')?.textContent

beforeEach(async () => {
  vi.resetModules()
  globalThis.dialogOpens = 0
  document.body.innerHTML = ''
  window.location.hash = ''
  shell = installFakeVessel()
  events = await import('../src/desktop/events.js')
  update = await import('../src/desktop/update.js')
  dialog = await import('../src/ui/dialog.js')
})
afterEach(async () => {
  // a forced question only ends with OK; leave none behind for the next test
  for (let i = 0; i < 5 && q('.vt-dialog__ok'); i++) {
    document.querySelectorAll('.vt-dialog__ok').forEach((b) => b.click())
    await settle()
  }
  removeFakeVessel()
})

const ready = (v) => translate('dsk.updateReady', { v })
const forced = translate('dsk.updateForced')

describe('the update question text', () => {
  it.each([
    ['a missing payload', undefined, ready('')],
    ['a payload that is not an object', 'x', ready('')],
    ['empty notes', { version: '1.2.0', notes: '', force: false }, ready('1.2.0')],
    ['notes', { version: '1.2.0', notes: 'Faster sync', force: false }, `${ready('1.2.0')}\nFaster sync`],
    ['force true', { version: '2.0.0', notes: '', force: true }, `${ready('2.0.0')}\n${forced}`],
    ['notes and force', { version: '2.0.0', notes: 'Fixes', force: true }, `${ready('2.0.0')}\nFixes\n${forced}`],
    ['force given as text', { version: '2.0.0', notes: '', force: 'true' }, ready('2.0.0')],
  ])('for %s', (_, payload, want) => {
    expect(update.updateMessage(payload)).toBe(want)
  })

  it('puts the version into the text', () => {
    expect(ready('9.9.9')).toContain('9.9.9')
  })
})

describe('wireDesktopEvents', () => {
  it('listens for the three shell events once per page load', async () => {
    expect(events.wireDesktopEvents()).toBe(true)
    expect(events.wireDesktopEvents()).toBe(false)
    await settle()
    expect(shell.called('event.listen').map((c) => c[1])).toEqual(['update:none', 'menu:goto-setup', 'update:ready'])
  })

  it('does nothing in a browser', async () => {
    removeFakeVessel()
    expect(events.wireDesktopEvents()).toBe(false)
  })

  it('update:none shows the up-to-date notice', async () => {
    events.wireDesktopEvents()
    await settle()
    await shell.fire('update:none', null)
    await settle()
    expect(q('.vt-toast--success').textContent).toContain(translate('dsk.upToDate'))
  })

  it('menu:goto-setup switches to the setup page', async () => {
    events.wireDesktopEvents()
    await settle()
    await shell.fire('menu:goto-setup', null)
    expect(window.location.hash).toBe('#/desktop-setup')
  })

  it('update:ready asks, and OK sends app:restart-update without a payload', async () => {
    events.wireDesktopEvents()
    await settle()
    await shell.fire('update:ready', { force: false, notes: '', version: '1.0.4' })
    await settle()
    expect(q('.vt-dialog__title').textContent).toBe(translate('dsk.updateTitle'))
    expect(message()).toBe(ready('1.0.4'))
    expect(q('.vt-dialog__cancel').textContent.trim()).toBe(translate('dsk.later'))
    expect(q('.vt-dialog__ok').textContent.trim()).toBe(translate('dsk.restartNow'))
    q('.vt-dialog__ok').click()
    await settle()
    expect(shell.emitted).toEqual([['app:restart-update']])
    expect(q('.vt-mask')).toBeNull()
  })
})

describe('a forced update question', () => {
  const forcedPayload = { force: true, notes: '', version: '2.0.0' }

  it('has no cancel button and comes back after a mask click', async () => {
    const done = update.askToRestart(forcedPayload)
    await settle()
    expect(q('.vt-dialog__cancel')).toBeNull()
    for (let i = 0; i < 3; i++) {
      q('.vt-mask').click()
      await settle()
      expect(message()).toBe(update.updateMessage(forcedPayload))
    }
    expect(shell.emitted).toEqual([])
    q('.vt-dialog__ok').click()
    await expect(done).resolves.toBe(true)
    expect(shell.emitted).toEqual([['app:restart-update']])
  })

  it('comes back after another question took its place, which then counts as cancelled', async () => {
    update.askToRestart(forcedPayload)
    await settle()
    const other = dialog.confirmDialog({ message: 'Discard the draft?' })
    await expect(other).resolves.toBe(false)
    await settle()
    expect(message()).toBe(update.updateMessage(forcedPayload))
  })

  it('ends for good when not forced and dismissed', async () => {
    const done = update.askToRestart({ force: false, notes: '', version: '1.0.4' })
    await settle()
    q('.vt-dialog__cancel').click()
    await expect(done).resolves.toBe(false)
    await settle()
    expect(q('.vt-mask')).toBeNull()
    expect(shell.emitted).toEqual([])
  })

  it('with a second forced notice leaves one question, showing the newest payload', async () => {
    const first = update.askToRestart({ force: true, notes: 'one', version: '2.0.0' })
    await settle()
    const second = update.askToRestart({ force: true, notes: 'two', version: '2.0.1' })
    await expect(first).resolves.toBe(false)
    await settle(30)
    expect(document.querySelectorAll('.vt-dialog')).toHaveLength(1)
    expect(message()).toContain('2.0.1')
    expect(message()).toContain('two')
    q('.vt-mask').click()
    await settle()
    expect(message()).toContain('2.0.1')
    q('.vt-dialog__ok').click()
    await expect(second).resolves.toBe(true)
    expect(shell.emitted).toEqual([['app:restart-update']])
  })

  it('takes over an open optional question, and a later optional notice replaces it', async () => {
    const optional = update.askToRestart({ force: false, notes: '', version: '1.0.4' })
    await settle()
    update.askToRestart(forcedPayload)
    await expect(optional).resolves.toBe(false)
    await settle()
    expect(q('.vt-dialog__cancel')).toBeNull()
    const newest = update.askToRestart({ force: false, notes: '', version: '2.0.1' })
    await settle(30)
    expect(message()).toBe(ready('2.0.1'))
    q('.vt-dialog__cancel').click()
    await expect(newest).resolves.toBe(false)
    await settle()
    expect(q('.vt-mask')).toBeNull()
  })
})
