import { describe, it, expect, beforeEach } from 'vitest'
import { apiClient, errorText, setUnauthorizedHandler, API_TIMEOUT_MS } from '../src/core/api.js'
import { setLang, translate } from '../src/i18n/index.js'

// Records each request the client would send and answers it.
function capture(answer = () => ({ status: 200, data: {} })) {
  const seen = []
  apiClient.defaults.adapter = async (config) => {
    seen.push(config)
    const { status, data } = answer(config)
    const response = { data, status, statusText: '', headers: {}, config, request: {} }
    if (status >= 400) {
      const err = new Error(`status ${status}`)
      err.config = config
      err.response = response
      throw err
    }
    return response
  }
  return seen
}

beforeEach(async () => {
  localStorage.clear()
  await setLang('zh-CN')
})

describe('apiClient', () => {
  it('takes the base from the stored address on every request', async () => {
    const seen = capture()
    localStorage.setItem('server_addr', 'https://a.example')
    await apiClient.get('/agent/conversations')
    localStorage.setItem('server_addr', 'http://b.example:8080')
    await apiClient.get('/agent/conversations')
    expect(seen.map((c) => c.baseURL + c.url)).toEqual([
      'https://a.example/api/agent/conversations',
      'http://b.example:8080/api/agent/conversations',
    ])
  })

  it('sends the token, the UI language and waits 15 s at most', async () => {
    const seen = capture()
    localStorage.setItem('server_addr', 'https://a.example')
    await apiClient.get('/auth/me')
    expect(seen[0].headers.Authorization).toBeUndefined()
    localStorage.setItem('token', 'tok')
    localStorage.setItem('platform_token', 'ptok')
    await setLang('ja')
    await apiClient.get('/auth/me')
    await apiClient.get('/platform/tenants')
    expect(seen[1].headers.Authorization).toBe('Bearer tok')
    expect(seen[1].headers['X-UI-Lang']).toBe('ja')
    expect(seen[2].headers.Authorization).toBe('Bearer ptok')
    expect(seen[1].timeout).toBe(API_TIMEOUT_MS)
    expect(API_TIMEOUT_MS).toBe(15000)
  })

  it('hands a 401 to the sign-in handler, but not for the sign-in itself', async () => {
    let told = 0
    setUnauthorizedHandler(() => told++)
    capture(() => ({ status: 401, data: { message: 'expired' } }))
    await expect(apiClient.get('/agent/conversations')).rejects.toThrow()
    await expect(apiClient.post('/auth/login', {})).rejects.toThrow()
    expect(told).toBe(1)
    setUnauthorizedHandler(null)
  })
})

describe('errorText', () => {
  it.each([
    ['the answer message', { response: { data: { message: 'Wrong password' } } }, 'Wrong password'],
    ['a blank message', { response: { data: { message: '  ' } } }, null],
    ['no answer', new Error('Network Error'), null],
    ['a non-JSON answer', { response: { data: '<html>' } }, null],
    ['nothing', undefined, null],
  ])('shows %s', (_, err, want) => {
    expect(errorText(err)).toBe(want ?? translate('common.netError'))
  })
})
