import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'

vi.mock('../src/config.js', () => ({ DEFAULT_SERVER: '' }))

let app
beforeEach(() => {
  vi.resetModules()
  localStorage.clear()
  window.location.hash = ''
  document.body.innerHTML = '<div id="app"></div>'
})
afterEach(() => {
  app?.unmount()
  app = null
  removeFakeVessel()
})

async function boot() {
  const { boot: run } = await import('../src/boot.js')
  return run('#app')
}

// The first boot of a test file loads the whole client: a generous bound for a loaded machine.
describe('boot', { timeout: 60000 }, () => {
  it('mounts only after the settings store was read', async () => {
    const shell = installFakeVessel({ settings: { server_addr: 'https://cs.example.com/' } })
    let release
    const gate = new Promise((resolve) => (release = resolve))
    const realLoad = shell.vessel.store.load
    shell.vessel.store.load = async (...args) => {
      await gate
      return realLoad(...args)
    }
    const booting = boot()
    await settle(50)
    expect(document.querySelector('#app').children).toHaveLength(0)
    release()
    app = await booting
    await flushPromises()
    expect(localStorage.getItem('server_addr')).toBe('https://cs.example.com')
    expect(window.location.hash).toBe('#/login')
  })

  it('opens the setup page while no address is known', async () => {
    app = await boot()
    await flushPromises()
    expect(window.location.hash).toBe('#/desktop-setup')
    expect(document.querySelector('#setup-addr')).not.toBeNull()
  })

  it('wires the shell events once the page is mounted', async () => {
    const shell = installFakeVessel({ settings: { server_addr: 'https://cs.example.com' } })
    app = await boot()
    await flushPromises()
    expect(shell.listening('update:ready')).toBe(1)
    expect(shell.listening('menu:goto-setup')).toBe(1)
    expect(shell.listening('update:none')).toBe(1)
  })

  it('starts in the stored language', async () => {
    localStorage.setItem('lang', 'ar')
    app = await boot()
    await flushPromises()
    expect(document.documentElement.dir).toBe('rtl')
  })
})
