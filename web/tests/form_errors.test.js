import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest'
import http from 'node:http'
import { mount, flushPromises } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'
import { apiClient } from '../src/core/api.js'
import { failWith } from './fakeApi.js'
import { setLang, translate } from '../src/i18n/index.js'
import de from '../src/i18n/locales/de.js'
import ja from '../src/i18n/locales/ja.js'
import DesktopSetupView from '../src/views/DesktopSetupView.vue'
import LoginView from '../src/views/LoginView.vue'

// A loopback port where nothing listens: the setup page's real probe fails.
async function closedAddress() {
  const s = http.createServer()
  await new Promise((resolve) => s.listen(0, '127.0.0.1', resolve))
  const { port } = s.address()
  await new Promise((resolve) => s.close(resolve))
  return `http://127.0.0.1:${port}`
}

let w
beforeEach(async () => {
  localStorage.clear()
  await setLang('en')
})
afterEach(() => w?.unmount())

async function open(view, path) {
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  w = mount(view, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
}

const shown = () => w.get('[role=alert]').text()

// The user picks another language while the error is on screen.
async function switchTo(code) {
  await w.get('select.vt-lang').setValue(code)
  await vi.waitFor(() => expect(document.documentElement.lang).toBe(code), { timeout: 10000 })
  await flushPromises()
}

describe('an error on screen follows the language', () => {
  it.each([
    ['an empty address', async () => '', 'setup.empty'],
    ['an address that does not answer', closedAddress, 'setup.unreachable'],
  ])('setup page: %s', async (_, address, key) => {
    await open(DesktopSetupView, '/desktop-setup')
    await w.get('#setup-addr').setValue(await address())
    await w.get('form').trigger('submit')
    await vi.waitFor(() => expect(shown()).not.toBe(''), { timeout: 15000 })
    expect(shown()).toBe(translate(key))

    await switchTo('de')
    expect(shown()).toBe(de[key])
    await switchTo('ja')
    expect(shown()).toBe(ja[key])
  })

  it('sign-in page: its own words change, the service message stays', async () => {
    localStorage.setItem('server_addr', 'https://cs.example.com')
    await open(LoginView, '/login')
    await w.get('form').trigger('submit')
    expect(shown()).toBe(translate('login.required'))
    await switchTo('de')
    expect(shown()).toBe(de['login.required'])

    apiClient.defaults.adapter = async (config) => {
      try {
        failWith(401, 'Benutzername oder Passwort falsch')
      } catch (e) {
        e.config = config
        throw e
      }
    }
    await w.get('#login-user').setValue('agent')
    await w.get('#login-pass').setValue('nope')
    await w.get('form').trigger('submit')
    await flushPromises()
    expect(shown()).toBe('Benutzername oder Passwort falsch')
    await switchTo('en')
    expect(shown()).toBe('Benutzername oder Passwort falsch')
  })
})
