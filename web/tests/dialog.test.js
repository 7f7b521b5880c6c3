import { describe, it, expect, beforeEach } from 'vitest'
import { confirmDialog } from '../src/ui/dialog.js'
import { settle } from './fakeVessel.js'

const q = (sel) => document.querySelector(sel)
const all = (sel) => document.querySelectorAll(sel)

async function opened(promise) {
  await settle()
  return promise
}

beforeEach(async () => {
  // answer whatever a previous test left open
  const ok = q('.vt-dialog__ok')
  if (ok) ok.click()
  await settle()
})

describe('confirmDialog', () => {
  it('resolves true on OK and false on cancel', async () => {
    const first = confirmDialog({ title: 'T', message: 'M', okText: 'Yes', cancelText: 'No' })
    await opened()
    expect(q('.vt-dialog__title').textContent).toBe('T')
    expect(q('.vt-dialog__message').textContent).toBe('M')
    q('.vt-dialog__ok').click()
    await expect(first).resolves.toBe(true)

    const second = confirmDialog({ message: 'again', cancelText: 'No' })
    await opened()
    q('.vt-dialog__cancel').click()
    await expect(second).resolves.toBe(false)
    await settle()
    expect(q('.vt-mask')).toBeNull()
  })

  it('counts a click on the mask, not on the card, as cancel', async () => {
    const p = confirmDialog({ message: 'm' })
    await opened()
    q('.vt-dialog').click()
    await settle()
    expect(q('.vt-mask')).not.toBeNull()
    q('.vt-mask').click()
    await expect(p).resolves.toBe(false)
  })

  it('shows the cancel button only with a cancel text', async () => {
    confirmDialog({ message: 'm', cancelText: '' })
    await opened()
    expect(q('.vt-dialog__cancel')).toBeNull()
    confirmDialog({ message: 'm', cancelText: 'Later' })
    await opened()
    expect(q('.vt-dialog__cancel').textContent.trim()).toBe('Later')
  })

  it('keeps one question at a time: a new one answers the open one with false', async () => {
    const first = confirmDialog({ message: 'first' })
    await opened()
    const second = confirmDialog({ message: 'second' })
    await expect(first).resolves.toBe(false)
    await settle()
    expect(all('.vt-dialog')).toHaveLength(1)
    expect(q('.vt-dialog__message').textContent).toBe('second')
    q('.vt-dialog__ok').click()
    await expect(second).resolves.toBe(true)
  })

  it('gives each line of the message its own direction, keeping the text', async () => {
    const p = confirmDialog({ message: 'الإصدار 1.0.4 جاهز.\nFixes and improvements' })
    await opened()
    const lines = [...all('.vt-dialog__message span')]
    expect(lines.map((l) => [l.textContent, l.getAttribute('dir')])).toEqual([
      ['الإصدار 1.0.4 جاهز.', 'auto'],
      ['Fixes and improvements', 'auto'],
    ])
    expect(q('.vt-dialog__message').textContent).toBe('الإصدار 1.0.4 جاهز.\nFixes and improvements')
    q('.vt-dialog__ok').click()
    await expect(p).resolves.toBe(true)
  })
})
