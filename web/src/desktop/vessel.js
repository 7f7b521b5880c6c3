// The shell's script interface. Nothing outside src/desktop/ touches it.
export function vessel() {
  return typeof window === 'undefined' ? undefined : window.__VESSEL__
}

// True inside the desktop program: the shell puts its global object into the
// page before any page script runs.
export function isDesktop() {
  return !!vessel()
}

// Page-to-shell events are fire and forget: the page never waits for or checks
// the outcome.
export function emitToShell(name, ...payload) {
  try {
    const p = vessel()?.event?.emit(name, ...payload)
    if (p && typeof p.catch === 'function') p.catch(() => {})
  } catch {
    // the shell being unreachable is not the page's problem
  }
}

export function listenToShell(name, handler) {
  const ev = vessel()?.event
  if (!ev) return Promise.resolve(null)
  try {
    return Promise.resolve(ev.listen(name, handler)).catch(() => null)
  } catch {
    return Promise.resolve(null)
  }
}
