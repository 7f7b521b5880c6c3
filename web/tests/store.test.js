import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { installFakeVessel, removeFakeVessel } from './fakeVessel.js'

vi.mock('../src/config.js', () => ({ DEFAULT_SERVER: 'https://built-in.example//' }))

const { syncDesktopStore, saveServerAddr, setStoreValue } = await import('../src/desktop/store.js')

beforeEach(() => localStorage.clear())
afterEach(removeFakeVessel)

describe('syncDesktopStore', () => {
  it.each([
    ['a stored address', { server_addr: 'https://cs.example.com//' }, 'https://cs.example.com', []],
    ['no address', {}, 'https://built-in.example', [{ server_addr: 'https://built-in.example' }]],
    ['an empty address', { server_addr: '' }, 'https://built-in.example', [{ server_addr: 'https://built-in.example' }]],
    ['an address of another type', { server_addr: 42 }, 'https://built-in.example', [{ server_addr: 'https://built-in.example', }]],
  ])('with %s', async (_, settings, local, saves) => {
    const shell = installFakeVessel({ settings })
    await syncDesktopStore()
    expect(localStorage.getItem('server_addr')).toBe(local)
    expect(shell.saved.map((f) => ({ server_addr: f.server_addr }))).toEqual(saves)
    expect(shell.called('store.load')[0]).toEqual(['store.load', 'settings.json'])
  })

  it.each([
    [55, '55'],
    [0, '0'],
    ['70', null],
    [undefined, null],
  ])('copies sound_volume %j as %j', async (volume, want) => {
    installFakeVessel({ settings: { server_addr: 'https://a.example', sound_volume: volume } })
    await syncDesktopStore()
    expect(localStorage.getItem('sound_volume')).toBe(want)
  })

  it('keeps quiet when the store cannot be opened', async () => {
    installFakeVessel({ failing: ['store.load'] })
    localStorage.setItem('server_addr', 'https://before.example')
    await expect(syncDesktopStore()).resolves.toBeUndefined()
    expect(localStorage.getItem('server_addr')).toBe('https://before.example')
  })

  it('in a browser falls back to the built-in address only when none is stored', async () => {
    await syncDesktopStore()
    expect(localStorage.getItem('server_addr')).toBe('https://built-in.example')
    localStorage.setItem('server_addr', 'https://mine.example')
    await syncDesktopStore()
    expect(localStorage.getItem('server_addr')).toBe('https://mine.example')
  })
})

describe('saveServerAddr', () => {
  it('writes local storage and the settings store, saved at once', async () => {
    const shell = installFakeVessel()
    await saveServerAddr('http://10.1.2.3:8080///')
    expect(localStorage.getItem('server_addr')).toBe('http://10.1.2.3:8080')
    expect(shell.saved).toEqual([{ server_addr: 'http://10.1.2.3:8080' }])
  })

  it('keeps the local write when the store fails', async () => {
    installFakeVessel({ failing: ['store.save'] })
    await expect(saveServerAddr('https://x.example/')).resolves.toBeUndefined()
    expect(localStorage.getItem('server_addr')).toBe('https://x.example')
  })

  it('in a browser writes local storage only', async () => {
    await saveServerAddr('https://x.example/')
    expect(localStorage.getItem('server_addr')).toBe('https://x.example')
  })
})

describe('setStoreValue', () => {
  it('sets the key with its JSON type and saves', async () => {
    const shell = installFakeVessel()
    await setStoreValue('sound_volume', 35)
    await setStoreValue('shortcut', 'Alt+F5')
    expect(shell.saved.at(-1)).toEqual({ sound_volume: 35, shortcut: 'Alt+F5' })
  })

  it('swallows every store error', async () => {
    for (const failing of ['store.load', 'store.set', 'store.save']) {
      installFakeVessel({ failing: [failing] })
      await expect(setStoreValue('shortcut', 'Alt+F5')).resolves.toBeUndefined()
    }
  })

  it('does nothing in a browser', async () => {
    await expect(setStoreValue('shortcut', 'Alt+F5')).resolves.toBeUndefined()
    expect(localStorage.length).toBe(0)
  })
})
