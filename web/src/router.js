import { createRouter, createWebHashHistory } from 'vue-router'
import { setUnauthorizedHandler } from './core/api.js'
import { LOCAL_KEYS, SESSION_KEYS } from './core/keys.js'
import { endSession } from './core/session.js'

export const routes = [
  { path: '/desktop-setup', name: 'setup', component: () => import('./views/DesktopSetupView.vue') },
  { path: '/login', name: 'login', component: () => import('./views/LoginView.vue') },
  {
    path: '/',
    component: () => import('./layouts/AppLayout.vue'),
    meta: { auth: true },
    children: [
      { path: '', name: 'home', redirect: () => (localStorage.getItem(LOCAL_KEYS.role) === '1' ? '/admin' : '/workspace') },
      { path: 'workspace', name: 'workspace', component: () => import('./views/WorkspaceView.vue'), meta: { auth: true } },
      { path: 'profile', name: 'profile', component: () => import('./views/ProfileView.vue'), meta: { auth: true } },
    ],
  },
  { path: '/admin', name: 'admin', component: () => import('./views/AdminHomeView.vue'), meta: { auth: true } },
  { path: '/:rest(.*)*', redirect: '/' },
]

// Where a navigation may go: no address means setup first, no token means
// sign-in first.
export function guard(to) {
  const hasAddr = !!localStorage.getItem(LOCAL_KEYS.serverAddr)
  if (!hasAddr && to.path !== '/desktop-setup') return { path: '/desktop-setup' }
  const needsAuth = to.matched.some((r) => r.meta?.auth)
  if (needsAuth && !localStorage.getItem(LOCAL_KEYS.token)) return { path: '/login' }
  return true
}

export function createAppRouter(history = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach(guard)
  return router
}

export const router = createAppRouter()

setUnauthorizedHandler(() => {
  for (const key of SESSION_KEYS) localStorage.removeItem(key)
  endSession()
  // Only screens that need a sign-in go back to it; setup and sign-in stay.
  if (router.currentRoute.value.matched.some((r) => r.meta?.auth)) router.replace('/login')
})
