import { describe, it, expect, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { apiClient } from '../src/core/api.js'
import { createAppRouter } from '../src/router.js'
import { sendFiles } from '../src/core/upload.js'
import { translate } from '../src/i18n/index.js'
import WorkspaceView from '../src/views/WorkspaceView.vue'
import { fakeApi, failWith } from './fakeApi.js'

// The service behind apiClient: routes by "METHOD path".
function serve(routes) {
  const log = []
  apiClient.defaults.adapter = async (config) => {
    const key = `${config.method.toUpperCase()} ${config.url}`
    log.push([key, config.data])
    const handler = routes[key]
    const response = { status: 200, statusText: '', headers: {}, config, request: {} }
    try {
      if (!handler) failWith(404)
      response.data = await handler(config.data)
      return response
    } catch (e) {
      e.config = config
      throw e
    }
  }
  return log
}

let uploads
function standardRoutes(over = {}) {
  uploads = 0
  return {
    'GET /agent/conversations': () => ({ items: [{ id: 5, visitor_name: 'Ada', last_message: 'hi', unread: 1 }], total: 1 }),
    'GET /agent/conversations/5/messages': () => ({ items: [{ id: 1, sender_kind: 0, content: 'hi', content_type: 0 }] }),
    'POST /agent/upload': (form) => {
      const file = form.get('file')
      uploads++
      return { id: 100 + uploads, orig_name: file.name, mime: file.type }
    },
    'POST /agent/conversations/5/messages': () => ({}),
    ...over,
  }
}

async function openWorkspace(query = { c: '5' }) {
  localStorage.setItem('server_addr', 'https://cs.example.com')
  localStorage.setItem('token', 't')
  const router = createAppRouter(createMemoryHistory())
  await router.push({ path: '/workspace', query })
  const w = mount(WorkspaceView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return w
}

const file = (name, type) => new File(['x'], name, { type })
const dropEvent = (files) => ({ dataTransfer: { files } })
const posted = (log) => log.filter(([k]) => k === 'POST /agent/conversations/5/messages').map(([, body]) => JSON.parse(body))

beforeEach(() => localStorage.clear())
afterEach(() => {
  document.body.innerHTML = ''
})

describe('the conversation pane', () => {
  it('lists conversations and shows the open one', async () => {
    serve(standardRoutes())
    const w = await openWorkspace()
    expect(w.findAll('.vt-conv')).toHaveLength(1)
    expect(w.get('.vt-conv--open').text()).toContain('Ada')
    expect(w.findAll('.vt-msg')).toHaveLength(1)
    w.unmount()
  })

  it("leaves the empty message box, and so its placeholder, in the page's direction", async () => {
    serve(standardRoutes())
    const w = await openWorkspace()
    const box = w.get('.vt-composer__text')
    expect(box.attributes('dir')).toBeUndefined()
    await box.setValue('مرحبا')
    expect(box.attributes('dir')).toBe('auto')
    await box.setValue('')
    expect(box.attributes('dir')).toBeUndefined()
    w.unmount()
  })

  it('shows the drop overlay while something is dragged over it', async () => {
    serve(standardRoutes())
    const w = await openWorkspace()
    const pane = w.get('.vt-ws__pane')
    await pane.trigger('dragenter')
    await pane.trigger('dragenter') // entering a child element
    await pane.trigger('dragleave')
    expect(w.get('.vt-drop').text()).toBe(translate('ws.dropToSend'))
    await pane.trigger('dragleave')
    expect(w.find('.vt-drop').exists()).toBe(false)
    await pane.trigger('dragenter')
    await pane.trigger('drop', dropEvent([]))
    expect(w.find('.vt-drop').exists()).toBe(false)
    w.unmount()
  })

  it('sends dropped files one by one, then reloads the messages', async () => {
    const log = serve(standardRoutes())
    const w = await openWorkspace()
    await w.get('.vt-ws__pane').trigger('drop', dropEvent([file('a.png', 'image/png'), file('b.pdf', 'application/pdf')]))
    await flushPromises()
    expect(posted(log)).toEqual([
      { content: 'a.png', content_type: 1, file_id: 101 },
      { content: 'b.pdf', content_type: 2, file_id: 102 },
    ])
    const keys = log.map(([k]) => k)
    expect(keys.slice(-5)).toEqual([
      'POST /agent/upload', 'POST /agent/conversations/5/messages',
      'POST /agent/upload', 'POST /agent/conversations/5/messages',
      'GET /agent/conversations/5/messages',
    ])
    w.unmount()
  })

  it('stops at the first failure, shows it, and still reloads the messages', async () => {
    const log = serve(standardRoutes({
      'POST /agent/upload': (form) => {
        if (form.get('file').name === 'big.zip') failWith(413, 'File too large')
        return { id: 1, orig_name: form.get('file').name, mime: 'text/plain' }
      },
    }))
    const w = await openWorkspace()
    await w.get('.vt-ws__pane').trigger('drop', dropEvent([file('big.zip', 'application/zip'), file('c.txt', 'text/plain')]))
    await flushPromises()
    expect(posted(log)).toEqual([])
    expect(log.filter(([k]) => k === 'POST /agent/upload')).toHaveLength(1)
    expect(log.at(-1)[0]).toBe('GET /agent/conversations/5/messages')
    const shown = document.querySelector('.vt-toast--error .vt-toast__text')
    expect(shown.textContent).toContain('File too large')
    // the service's words keep their own direction
    expect(shown.getAttribute('dir')).toBe('auto')
    w.unmount()
  })

  it('ignores a drop without an open conversation', async () => {
    const log = serve(standardRoutes())
    const w = await openWorkspace({})
    const pane = w.get('.vt-ws__pane')
    await pane.trigger('dragenter')
    expect(w.find('.vt-drop').exists()).toBe(false)
    await pane.trigger('drop', dropEvent([file('a.png', 'image/png')]))
    await flushPromises()
    expect(log.filter(([k]) => k.startsWith('POST'))).toEqual([])
    w.unmount()
  })
})

describe('sendFiles', () => {
  it('sends an empty name when the service gives none', async () => {
    const api = fakeApi({
      'POST /agent/upload': () => ({ id: 9 }),
      'POST /agent/conversations/3/messages': () => ({}),
    })
    expect(await sendFiles(api, 3, [file('x', '')])).toBe(1)
    expect(api.log.at(-1)[2]).toEqual({ content: '', content_type: 2, file_id: 9 })
  })
})
