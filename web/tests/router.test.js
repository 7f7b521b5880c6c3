import { describe, it, expect, beforeEach, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/router.js'

// The guard is under test, not the screens: stand-ins keep each navigation cheap.
vi.mock('../src/views/DesktopSetupView.vue', () => ({ default: { render: () => null } }))
vi.mock('../src/views/LoginView.vue', () => ({ default: { render: () => null } }))
vi.mock('../src/views/WorkspaceView.vue', () => ({ default: { render: () => null } }))
vi.mock('../src/views/ProfileView.vue', () => ({ default: { render: () => null } }))
vi.mock('../src/views/AdminHomeView.vue', () => ({ default: { render: () => null } }))
vi.mock('../src/layouts/AppLayout.vue', () => ({ default: { render: () => null } }))

beforeEach(() => localStorage.clear())

async function land(path, storage) {
  localStorage.clear()
  for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v)
  const router = createAppRouter(createMemoryHistory())
  await router.push(path)
  return router.currentRoute.value.path
}

describe('route guard', () => {
  const addr = { server_addr: 'https://cs.example.com' }
  const agent = { ...addr, token: 't', role: '0' }
  it.each([
    ['/workspace', {}, '/desktop-setup'],
    ['/login', {}, '/desktop-setup'],
    ['/desktop-setup', {}, '/desktop-setup'],
    ['/workspace', addr, '/login'],
    ['/profile', addr, '/login'],
    ['/admin', addr, '/login'],
    ['/', addr, '/login'],
    ['/login', addr, '/login'],
    ['/desktop-setup', addr, '/desktop-setup'],
    ['/', agent, '/workspace'],
    ['/profile', agent, '/profile'],
    ['/no/such/page', agent, '/workspace'],
    ['/', { ...agent, role: '1' }, '/admin'],
  ])('%s with %j lands on %s', async (path, storage, want) => {
    expect(await land(path, storage)).toBe(want)
  })
})
