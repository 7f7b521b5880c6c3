import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { installFakeVessel, removeFakeVessel, settle } from './fakeVessel.js'
import { acceleratorFromKey } from '../src/desktop/shortcut.js'
import ShortcutField from '../src/components/ShortcutField.vue'

vi.mock('vue-router', () => ({ useRouter: () => ({ push: vi.fn() }) }))

afterEach(removeFakeVessel)

describe('acceleratorFromKey', () => {
  it.each([
    ['K alone', { key: 'k' }, null],
    ['Shift alone', { key: 'Shift', shiftKey: true }, null],
    ['Control alone', { key: 'Control', ctrlKey: true }, null],
    ['Meta alone', { key: 'Meta', metaKey: true }, null],
    ['F5 alone', { key: 'F5' }, null],
    ['Alt+F5', { key: 'F5', altKey: true }, 'Alt+F5'],
    ['Ctrl+Shift+k', { key: 'k', ctrlKey: true, shiftKey: true }, 'CmdOrCtrl+Shift+K'],
    ['Meta+j', { key: 'j', metaKey: true }, 'CmdOrCtrl+J'],
    ['Ctrl+Alt+Shift+ArrowUp', { key: 'ArrowUp', ctrlKey: true, altKey: true, shiftKey: true }, 'CmdOrCtrl+Alt+Shift+ArrowUp'],
    ['Ctrl+Meta+1', { key: '1', ctrlKey: true, metaKey: true }, 'CmdOrCtrl+1'],
  ])('%s', (_, event, want) => {
    expect(acceleratorFromKey(event)).toBe(want)
  })
})

describe('the shortcut field', () => {
  it('keeps every key press from the page and only takes combinations', async () => {
    const w = mount(ShortcutField, { props: { modelValue: 'CmdOrCtrl+Shift+K' } })
    const input = w.get('input')
    expect(input.attributes('readonly')).toBeDefined()
    const presses = [
      { key: 'k' },
      { key: 'Shift', shiftKey: true },
      { key: 'F5', altKey: true },
      { key: 'k', ctrlKey: true, shiftKey: true },
    ]
    const prevented = []
    for (const p of presses) {
      const ev = new KeyboardEvent('keydown', { ...p, bubbles: true, cancelable: true })
      input.element.dispatchEvent(ev)
      prevented.push(ev.defaultPrevented)
    }
    expect(prevented).toEqual([true, true, true, true])
    expect(w.emitted('captured')).toEqual([['Alt+F5'], ['CmdOrCtrl+Shift+K']])
  })
})

describe('ProfileView in the desktop program', () => {
  let ProfileView
  beforeEach(async () => {
    localStorage.clear()
    ProfileView = (await import('../src/views/ProfileView.vue')).default
  })

  async function open(shell) {
    const w = mount(ProfileView, { attachTo: document.body })
    await flushPromises()
    await settle()
    return w
  }

  it('shows the stored shortcut, volume and start-at-login state', async () => {
    const shell = installFakeVessel({ settings: { shortcut: 'Alt+F5', sound_volume: 40 } })
    const w = await open(shell)
    expect(w.get('.vt-shortcut').element.value).toBe('Alt+F5')
    expect(w.get('.vt-volume__value').text()).toBe('40%')
    expect(w.get('.vt-autostart').element.checked).toBe(true)
    w.unmount()
  })

  it.each([
    ['no store', { failing: ['store.load'] }],
    ['an empty shortcut and a volume of another type', { settings: { shortcut: '', sound_volume: '40' } }],
  ])('falls back to the defaults with %s', async (_, options) => {
    const w = await open(installFakeVessel(options))
    expect(w.get('.vt-shortcut').element.value).toBe('CmdOrCtrl+Shift+K')
    expect(w.get('.vt-volume__value').text()).toBe('100%')
    w.unmount()
  })

  it('stores a captured shortcut and sends it to the shell', async () => {
    const shell = installFakeVessel()
    const w = await open(shell)
    await w.get('.vt-shortcut').trigger('keydown', { key: 'j', ctrlKey: true, altKey: true })
    await settle()
    expect(w.get('.vt-shortcut').element.value).toBe('CmdOrCtrl+Alt+J')
    expect(shell.emitted).toEqual([['app:shortcut', 'CmdOrCtrl+Alt+J']])
    expect(shell.file.shortcut).toBe('CmdOrCtrl+Alt+J')
    expect(shell.saved).toHaveLength(1)
    await w.get('.vt-shortcut').trigger('keydown', { key: 'j' })
    expect(shell.emitted).toHaveLength(1)
    w.unmount()
  })

  it('writes the volume when the slider is released', async () => {
    const shell = installFakeVessel()
    const w = await open(shell)
    const range = w.get('.vt-volume__range')
    range.element.value = '35'
    await range.trigger('input')
    expect(shell.file.sound_volume).toBeUndefined()
    await range.trigger('change')
    await settle()
    expect(localStorage.getItem('sound_volume')).toBe('35')
    expect(shell.file.sound_volume).toBe(35)
    w.unmount()
  })

  it('switches start at login through the plugin', async () => {
    const shell = installFakeVessel()
    const w = await open(shell)
    await w.get('.vt-autostart').setValue(false)
    await settle()
    await w.get('.vt-autostart').setValue(true)
    await settle()
    expect(shell.calls.filter((c) => c[0].startsWith('autostart.')).map((c) => c[0])).toEqual([
      'autostart.isEnabled',
      'autostart.disable',
      'autostart.enable',
    ])
    w.unmount()
  })

  it('leaves the desktop preferences out in a browser', async () => {
    const w = await open()
    expect(w.find('.vt-shortcut').exists()).toBe(false)
    w.unmount()
  })
})
