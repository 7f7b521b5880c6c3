import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'
import { openUrl, saveFile, copyText } from '../src/desktop/system.js'
import { clearDesktopSession } from '../src/desktop/session.js'
import { translate } from '../src/i18n/index.js'

const toasts = () => [...document.querySelectorAll('.vt-toast')].map((el) => [el.className.split('--')[1], el.textContent.trim()])

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('server_addr', 'https://cs.example.com')
})
afterEach(() => {
  removeFakeVessel()
  vi.restoreAllMocks()
})

describe('openUrl', () => {
  it.each([
    ['https://docs.example.org/a', 'https://docs.example.org/a'],
    ['http://docs.example.org', 'http://docs.example.org'],
    ['/files/7', 'https://cs.example.com/files/7'],
    ['files/7', 'https://cs.example.com/files/7'],
  ])('in the desktop program hands %s to the opener as %s', async (url, want) => {
    const shell = installFakeVessel()
    await openUrl(url)
    expect(shell.called('opener.openUrl')).toEqual([['opener.openUrl', want]])
  })

  it('does nothing for an empty address', async () => {
    const shell = installFakeVessel()
    await openUrl('')
    expect(shell.called('opener.openUrl')).toEqual([])
  })

  it('shows the network error when the opener refuses', async () => {
    installFakeVessel({ failing: ['opener.openUrl'] })
    await openUrl('https://x.example')
    await settle()
    expect(toasts().at(-1)).toEqual(['error', translate('common.netError')])
  })

  it('in a browser opens a new tab without a way back to this page', async () => {
    const tab = { opener: window }
    const open = vi.spyOn(window, 'open').mockReturnValue(tab)
    await openUrl('/files/7')
    expect(open).toHaveBeenCalledWith('https://cs.example.com/files/7', '_blank')
    expect(tab.opener).toBeNull()
  })
})

describe('saveFile', () => {
  it('asks where, writes the bytes there and says so', async () => {
    const shell = installFakeVessel()
    await expect(saveFile('report.csv', 'a,b\n')).resolves.toBe(true)
    expect(shell.called('dialog.save')).toEqual([['dialog.save', { defaultPath: 'report.csv' }]])
    const [, path, bytes] = shell.called('fs.writeFile')[0]
    expect(path).toBe('/home/agent/report.csv')
    expect(bytes).toBeInstanceOf(Uint8Array)
    expect(new TextDecoder().decode(bytes)).toBe('a,b\n')
    await settle()
    expect(toasts().at(-1)).toEqual(['success', translate('common.saved')])
  })

  it('returns quietly when the user cancels', async () => {
    const shell = installFakeVessel()
    shell.answer('dialog.save', () => null)
    const before = toasts().length
    await expect(saveFile('report.csv', new Uint8Array([1]))).resolves.toBe(false)
    expect(shell.called('fs.writeFile')).toEqual([])
    await settle()
    expect(toasts().length).toBe(before)
  })

  it.each(['dialog.save', 'fs.writeFile'])('shows the network error when %s fails', async (failing) => {
    installFakeVessel({ failing: [failing] })
    await expect(saveFile('report.csv', new Uint8Array([1]))).resolves.toBe(false)
    await settle()
    expect(toasts().at(-1)).toEqual(['error', translate('common.netError')])
  })

  it('in a browser hands the bytes to a download link', async () => {
    const clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      clicked.push(this.download)
    })
    await expect(saveFile('report.csv', 'x')).resolves.toBe(true)
    expect(clicked).toEqual(['report.csv'])
  })
})

describe('copyText', () => {
  it('uses the clipboard plugin in the desktop program', async () => {
    const shell = installFakeVessel()
    await expect(copyText('hello')).resolves.toBe(true)
    expect(shell.called('clipboardManager.writeText')).toEqual([['clipboardManager.writeText', 'hello']])
  })

  it('resolves false when the plugin fails', async () => {
    installFakeVessel({ failing: ['clipboardManager.writeText'] })
    await expect(copyText('hello')).resolves.toBe(false)
  })

  it('in a browser uses the clipboard API', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText })
    await expect(copyText('hello')).resolves.toBe(true)
    expect(writeText).toHaveBeenCalledWith('hello')
  })

  it('in a browser resolves false when nothing can copy', async () => {
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText: vi.fn().mockRejectedValue(new Error('denied')) })
    document.execCommand = () => false
    await expect(copyText('hello')).resolves.toBe(false)
    delete document.execCommand
  })
})

describe('clearDesktopSession', () => {
  function signedIn() {
    localStorage.setItem('lang', 'en')
    for (const key of ['token', 'role', 'user_name', 'user_id', 'tenant_name', 'tenant_currency', 'work_lang', 'sound_volume']) {
      localStorage.setItem(key, 'x')
    }
  }
  const left = () => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))

  it('clears the browsing data, then all of local storage but the address and language', async () => {
    const shell = installFakeVessel()
    signedIn()
    await clearDesktopSession()
    expect(shell.called('webview.clearAllBrowsingData')).toHaveLength(1)
    expect(left()).toEqual({ server_addr: 'https://cs.example.com', lang: 'en' })
  })

  it('ignores the refusal of the browsing-data call', async () => {
    installFakeVessel({ failing: ['webview.clearAllBrowsingData'] })
    signedIn()
    await expect(clearDesktopSession()).resolves.toBeUndefined()
    expect(left()).toEqual({ server_addr: 'https://cs.example.com', lang: 'en' })
  })

  it('writes back the values held before, even when the webview call cleared them', async () => {
    const shell = installFakeVessel()
    shell.answer('webview.clearAllBrowsingData', () => localStorage.clear())
    signedIn()
    await clearDesktopSession()
    expect(left()).toEqual({ server_addr: 'https://cs.example.com', lang: 'en' })
  })

  it('in a browser clears local storage the same way', async () => {
    signedIn()
    localStorage.removeItem('lang')
    await clearDesktopSession()
    expect(left()).toEqual({ server_addr: 'https://cs.example.com' })
  })
})
