// The framework's core page script in a bare script context, against a recording fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const coreScript = readFileSync(process.env.VESSEL_CORE_SCRIPT, 'utf8');

// Objects made inside the page's context have its prototypes; compare them as data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A page with the core script loaded. `answer(cmd, args)` gives {status, text} per call;
// `origin` is the document's.
function page(answer = () => ({ status: 200, text: 'null' }), origin = 'vessel://localhost') {
  const calls = [];
  const global = { console, crypto: webcrypto, origin };
  global.window = global;
  global.fetch = async (url, init) => {
    assert.ok(url.startsWith('ipc://localhost/'), url);
    const cmd = decodeURIComponent(url.slice('ipc://localhost/'.length));
    const args = JSON.parse(init.body);
    assert.equal(init.method, 'POST');
    assert.equal(init.headers, undefined, 'no custom headers: no preflight');
    calls.push({ cmd, args });
    const { status, text } = answer(cmd, args);
    return { ok: status >= 200 && status < 300, status, text: async () => text };
  };
  vm.createContext(global);
  vm.runInContext(coreScript, global);
  return { vessel: global.__VESSEL__, calls, global };
}

test('emit sends the JSON text of the value, and nothing for no value', async () => {
  const { vessel, calls } = page();
  await vessel.event.emit('app:lang', 'en');
  await vessel.event.emit('app:unread', 3);
  await vessel.event.emit('app:restart-update');
  await vessel.event.emitTo('main', 'app:x', { a: [1, null] });
  assert.deepEqual(calls, [
    { cmd: 'plugin:event|emit', args: { event: 'app:lang', payload: '"en"' } },
    { cmd: 'plugin:event|emit', args: { event: 'app:unread', payload: '3' } },
    { cmd: 'plugin:event|emit', args: { event: 'app:restart-update' } },
    { cmd: 'plugin:event|emit_to', args: { target: 'main', event: 'app:x', payload: '{"a":[1,null]}' } },
  ]);
});

test('invoke resolves with the parsed answer and rejects with the error text', async () => {
  const { vessel } = page((cmd) =>
    cmd === 'plugin:app|version'
      ? { status: 200, text: '"1.0.3"' }
      : { status: 400, text: `Command ${cmd} not allowed by ACL` },
  );
  assert.equal(await vessel.core.invoke('plugin:app|version'), '1.0.3');
  await assert.rejects(vessel.core.invoke('plugin:process|exit', { code: 0 }), (e) => {
    assert.equal(e, 'Command plugin:process|exit not allowed by ACL');
    return true;
  });
});

test('listen registers a callback id that the shell dispatches to, until unlisten', async () => {
  const { vessel, calls } = page();
  const got = [];
  const unlisten = await vessel.event.listen('update:ready', (e) => got.push(e));
  const { handler } = calls[0].args;
  assert.equal(calls[0].cmd, 'plugin:event|listen');
  assert.equal(calls[0].args.event, 'update:ready');
  assert.ok(Number.isInteger(handler) && handler > 0);

  vessel.__dispatch('update:ready', handler, '{"force":true,"notes":"","version":"1.1"}');
  vessel.__dispatch('update:none', handler, 'null'); // another name: not this handler
  vessel.__dispatch('update:ready', handler + 1, '1'); // another handler
  assert.deepEqual(plain(got), [{ event: 'update:ready', id: handler, payload: { force: true, notes: '', version: '1.1' } }]);

  await unlisten();
  assert.deepEqual(calls[1], { cmd: 'plugin:event|unlisten', args: { event: 'update:ready', eventId: handler } });
  vessel.__dispatch('update:ready', handler, '2');
  assert.equal(got.length, 1);
});

test('a refused listen leaves no handler behind', async () => {
  const { vessel, calls } = page(() => ({ status: 400, text: 'Command plugin:event|listen not allowed by ACL' }));
  const got = [];
  await assert.rejects(vessel.event.listen('app:x', (e) => got.push(e)));
  vessel.__dispatch('app:x', calls[0].args.handler, '1');
  assert.equal(got.length, 0);
});

test('a throwing handler does not stop later dispatches', async () => {
  const { vessel, calls } = page();
  const got = [];
  const quiet = console.error;
  console.error = () => {};
  try {
    await vessel.event.listen('app:x', () => {
      throw new Error('page bug');
    });
    await vessel.event.listen('app:x', (e) => got.push(e.payload));
    vessel.__dispatch('app:x', calls[0].args.handler, '1');
    vessel.__dispatch('app:x', calls[1].args.handler, '2');
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(plain(got), [2]);
});

test('path and webview calls', async () => {
  const { vessel, calls } = page();
  await vessel.path.join('/a', 'b');
  await vessel.path.basename('/a/b.csv', '.csv');
  await vessel.path.resolveDirectory('download');
  await vessel.webview.clearAllBrowsingData();
  assert.deepEqual(calls, [
    { cmd: 'plugin:path|join', args: { paths: ['/a', 'b'] } },
    { cmd: 'plugin:path|basename', args: { path: '/a/b.csv', ext: '.csv' } },
    { cmd: 'plugin:path|resolve_directory', args: { directory: 'download' } },
    { cmd: 'plugin:webview|clear_all_browsing_data', args: {} },
  ]);
});

test('the global object is fixed, but plugin scripts can add modules', () => {
  const { vessel, global } = page();
  vm.runInContext('window.__VESSEL__ = {}; window.__VESSEL__.event = null;', global);
  assert.equal(global.__VESSEL__, vessel);
  assert.equal(typeof vessel.event.listen, 'function');
  // Running the script again (another injection) keeps the first object.
  vm.runInContext(coreScript, global);
  assert.equal(global.__VESSEL__, vessel);
  Object.defineProperty(vessel, 'store', { value: {}, enumerable: true });
  assert.ok('store' in vessel);
});

test('a document of another origin gets no global object', () => {
  for (const origin of ['http://127.0.0.1:8123', 'https://vessel.example', 'vessel://localhost.evil.test',
                        'vessel://localhost:8080', 'null']) {
    const { vessel, calls } = page(undefined, origin);
    assert.equal(vessel, undefined, origin);
    assert.deepEqual(calls, []);
  }
});
