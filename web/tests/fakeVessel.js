// A stand-in for the shell's global object, shaped like the page bridge:
// records what the page asks of the shell and lets a test fail any operation.
export function installFakeVessel({ settings = {}, failing = [] } = {}) {
  const fails = new Set(failing)
  const calls = []
  const emitted = []
  const listeners = new Map()
  const file = { ...settings }
  const saved = []

  const op = (name, fn) => async (...args) => {
    calls.push([name, ...args])
    if (fails.has(name)) throw `${name} failed`
    return fn(...args)
  }

  const storeObject = {
    get: op('store.get', (key) => file[key]),
    set: op('store.set', (key, value) => {
      file[key] = value
    }),
    save: op('store.save', () => {
      saved.push({ ...file })
    }),
  }

  const v = {
    core: { invoke: op('core.invoke', () => null) },
    event: {
      emit: op('event.emit', (name, ...payload) => {
        emitted.push(payload.length ? [name, payload[0]] : [name])
      }),
      listen: op('event.listen', (name, handler) => {
        if (!listeners.has(name)) listeners.set(name, [])
        listeners.get(name).push(handler)
        return () => {}
      }),
    },
    webview: { clearAllBrowsingData: op('webview.clearAllBrowsingData', () => null) },
    store: { load: op('store.load', () => storeObject) },
    opener: { openUrl: op('opener.openUrl', () => null) },
    dialog: { save: op('dialog.save', () => '/home/agent/report.csv') },
    fs: { writeFile: op('fs.writeFile', () => null) },
    clipboardManager: { writeText: op('clipboardManager.writeText', () => null) },
    notification: {
      isPermissionGranted: op('notification.isPermissionGranted', () => false),
      requestPermission: op('notification.requestPermission', () => 'granted'),
      sendNotification: op('notification.sendNotification', () => null),
    },
    autostart: {
      isEnabled: op('autostart.isEnabled', () => true),
      enable: op('autostart.enable', () => null),
      disable: op('autostart.disable', () => null),
    },
  }
  window.__VESSEL__ = v

  return {
    vessel: v,
    calls,
    emitted,
    file,
    saved,
    fail: (name) => fails.add(name),
    answer: (name, fn) => {
      const [group, member] = name.split('.')
      const target = group === 'store' && member !== 'load' ? storeObject : v[group]
      target[member] = op(name, fn)
    },
    called: (name) => calls.filter((c) => c[0] === name),
    // The shell sends an event: every page listener of that name runs.
    async fire(name, payload) {
      for (const handler of listeners.get(name) || []) await handler({ event: name, id: 1, payload })
    },
    listening: (name) => (listeners.get(name) || []).length,
  }
}

export function removeFakeVessel() {
  delete window.__VESSEL__
}

// Lets pending promise chains run.
export async function settle(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
