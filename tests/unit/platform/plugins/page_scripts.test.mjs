// The page scripts of store, window-state, process, updater and global-shortcut in a fake
// page under node: the modules they add and the bridge calls their methods make.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '../../../../platform/plugins');
const modules = {
  store: 'store',
  'window-state': 'windowState',
  process: 'process',
  updater: 'updater',
  'global-shortcut': 'globalShortcut',
};

// A page whose core invoke records each call as the transport sends it (JSON) and answers
// with answer(cmd, args).
function page(answer = () => null, withGlobal = true) {
  const calls = [];
  const window = {};
  if (withGlobal) {
    window.__VESSEL__ = {
      core: {
        invoke: (cmd, args) => {
          calls.push(JSON.parse(JSON.stringify({ cmd, args })));
          return Promise.resolve(answer(cmd, args));
        },
      },
    };
  }
  const context = vm.createContext({ window, Promise, Object });
  for (const name of Object.keys(modules)) {
    vm.runInContext(readFileSync(join(root, name, 'script.js'), 'utf8'), context, { filename: name });
  }
  return { window, calls, vessel: window.__VESSEL__ };
}

test('without the global object the scripts do nothing', () => {
  const p = page(undefined, false);
  assert.deepEqual(Object.keys(p.window), []);
});

test('each module is a read-only, enumerable property', () => {
  const { vessel } = page();
  for (const member of Object.values(modules)) {
    const d = Object.getOwnPropertyDescriptor(vessel, member);
    assert.ok(d, member);
    assert.equal(d.writable, false, member);
    assert.equal(d.configurable, false, member);
    assert.equal(d.enumerable, true, member);
  }
});

test('the store: load gives a Store whose methods call the plugin with its resource id', async () => {
  const table = { a: 1 };
  const p = page((cmd, args) => {
    if (cmd === 'plugin:store|load') return 4;
    if (cmd === 'plugin:store|get') return args.key in table ? [table[args.key], true] : [null, false];
    return null;
  });
  const store = await p.vessel.store.load('settings.json');
  assert.equal(store.rid, 4);
  assert.deepEqual(p.calls[0], { cmd: 'plugin:store|load', args: { path: 'settings.json' } });

  assert.equal(await store.get('a'), 1);
  assert.equal(await store.get('missing'), undefined, 'absent is undefined, not null');
  p.calls.length = 0;
  const steps = [
    [() => store.set('k', { v: [1] }), 'set', { rid: 4, key: 'k', value: { v: [1] } }],
    [() => store.set('k', undefined), 'set', { rid: 4, key: 'k', value: null }],
    [() => store.delete('k'), 'delete', { rid: 4, key: 'k' }],
    [() => store.has('k'), 'has', { rid: 4, key: 'k' }],
    [() => store.keys(), 'keys', { rid: 4 }],
    [() => store.values(), 'values', { rid: 4 }],
    [() => store.entries(), 'entries', { rid: 4 }],
    [() => store.length(), 'length', { rid: 4 }],
    [() => store.save(), 'save', { rid: 4 }],
    [() => store.reload(), 'reload', { rid: 4 }],
    [() => store.clear(), 'clear', { rid: 4 }],
    [() => store.reset(), 'reset', { rid: 4 }],
  ];
  for (const [run, op, args] of steps) {
    await run();
    assert.deepEqual(p.calls.pop(), { cmd: 'plugin:store|' + op, args }, op);
  }
});

test('the store: getStore gives null when no store is open for the path', async () => {
  const p = page(() => null);
  assert.equal(await p.vessel.store.getStore('other.json'), null);
  assert.deepEqual(p.calls[0], { cmd: 'plugin:store|get_store', args: { path: 'other.json' } });
});

test('the thin wrappers call their commands', async () => {
  const p = page();
  const cases = [
    [() => p.vessel.windowState.filename(), 'plugin:window-state|filename', {}],
    [() => p.vessel.windowState.restoreState('main', 63), 'plugin:window-state|restore_state', { label: 'main', flags: 63 }],
    [() => p.vessel.windowState.saveWindowState(63), 'plugin:window-state|save_window_state', { flags: 63 }],
    [() => p.vessel.process.exit(3), 'plugin:process|exit', { code: 3 }],
    [() => p.vessel.process.exit(), 'plugin:process|exit', { code: 0 }],
    [() => p.vessel.process.restart(), 'plugin:process|restart', {}],
    [() => p.vessel.updater.check(), 'plugin:updater|check', {}],
    [() => p.vessel.updater.download(2), 'plugin:updater|download', { rid: 2 }],
    [() => p.vessel.updater.install(2), 'plugin:updater|install', { rid: 2 }],
    [() => p.vessel.updater.downloadAndInstall(2), 'plugin:updater|download_and_install', { rid: 2 }],
    [() => p.vessel.globalShortcut.register('Ctrl+K'), 'plugin:global-shortcut|register', { shortcuts: ['Ctrl+K'] }],
    [() => p.vessel.globalShortcut.unregister(['A', 'B']), 'plugin:global-shortcut|unregister', { shortcuts: ['A', 'B'] }],
    [() => p.vessel.globalShortcut.unregisterAll(), 'plugin:global-shortcut|unregister_all', {}],
    [() => p.vessel.globalShortcut.isRegistered('Ctrl+K'), 'plugin:global-shortcut|is_registered', { shortcut: 'Ctrl+K' }],
  ];
  for (const [run, cmd, args] of cases) {
    await run();
    assert.deepEqual(p.calls.pop(), { cmd, args }, cmd);
  }
});
