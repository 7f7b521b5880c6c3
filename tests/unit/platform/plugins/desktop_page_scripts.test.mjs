// The plugins' page scripts in a small fake page under node: what they add to the global
// object, what they replace, and the opener's rule for link clicks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const plugins = join(dirname(fileURLToPath(import.meta.url)), '../../../../platform/plugins');
const source = (name) => readFileSync(join(plugins, name, 'script.js'), 'utf8');

// A window with the core's global object whose invoke records the calls and answers from
// `answers` (a function of the command, or a value).
function page({ vessel = true, answers = () => null } = {}) {
  const calls = [];
  const listeners = [];
  const window = {
    addEventListener: (type, handler, options) => listeners.push({ type, handler, options }),
    alert: 'native alert',
    confirm: 'native confirm',
    Notification: 'native Notification',
  };
  if (vessel) {
    const invoke = (cmd, args) => {
      calls.push({ cmd, args });
      try {
        const answer = typeof answers === 'function' ? answers(cmd, args) : answers;
        return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer);
      } catch (e) {
        return Promise.reject(String(e));
      }
    };
    window.__VESSEL__ = { core: Object.freeze({ invoke }) };
  }
  const errors = [];
  const context = vm.createContext({
    window,
    console: { error: (e) => errors.push(e), log() {} },
    URL,
    EventTarget,
    TextEncoder,
    Uint8Array,
    ArrayBuffer,
    Promise,
    btoa,
    atob,
  });
  const run = (name) => vm.runInContext(source(name), context, { filename: `${name}/script.js` });
  const click = (event) => {
    for (const l of listeners.filter((l) => l.type === 'click')) l.handler(event);
    return event;
  };
  return { window, calls, listeners, errors, run, click };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('every script leaves a page without the global object alone', () => {
  for (const name of ['autostart', 'clipboard-manager', 'dialog', 'fs', 'notification', 'opener']) {
    const p = page({ vessel: false });
    p.run(name);
    assert.equal(p.window.__VESSEL__, undefined, name);
    assert.equal(p.listeners.length, 0, name);
    assert.equal(p.window.alert, 'native alert', name);
    assert.equal(p.window.confirm, 'native confirm', name);
    assert.equal(p.window.Notification, 'native Notification', name);
  }
});

test('each module is a read-only property of the global object', () => {
  const modules = {
    autostart: 'autostart',
    'clipboard-manager': 'clipboardManager',
    dialog: 'dialog',
    fs: 'fs',
    notification: 'notification',
    opener: 'opener',
  };
  for (const [name, member] of Object.entries(modules)) {
    const p = page();
    p.run(name);
    const vessel = p.window.__VESSEL__;
    const d = Object.getOwnPropertyDescriptor(vessel, member);
    assert.ok(d, `${name} adds ${member}`);
    assert.equal(d.writable, false, member);
    assert.equal(d.configurable, false, member);
    assert.ok(Object.isFrozen(d.value), member);
    assert.throws(() => {
      'use strict';
      vessel[member] = {};
    }, TypeError);
  }
});

test('module calls use the command keys and arguments of the bridge', async () => {
  const p = page();
  for (const name of ['autostart', 'clipboard-manager', 'dialog', 'notification', 'opener']) p.run(name);
  const v = p.window.__VESSEL__;
  await v.autostart.enable();
  await v.autostart.isEnabled();
  await v.autostart.disable();
  await v.clipboardManager.writeText('copied');
  await v.dialog.save({ defaultPath: 'a.csv' });
  await v.dialog.message('Saved', { title: 'T', kind: 'info' });
  await v.notification.sendNotification({ title: 'New', body: 'Hello' });
  await v.opener.openUrl('https://example.com/');
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls)), [
    { cmd: 'plugin:autostart|enable', args: {} },
    { cmd: 'plugin:autostart|is_enabled', args: {} },
    { cmd: 'plugin:autostart|disable', args: {} },
    { cmd: 'plugin:clipboard-manager|write_text', args: { text: 'copied' } },
    { cmd: 'plugin:dialog|save', args: { options: { defaultPath: 'a.csv' } } },
    { cmd: 'plugin:dialog|message', args: { message: 'Saved', title: 'T', kind: 'info' } },
    { cmd: 'plugin:notification|notify', args: { title: 'New', body: 'Hello' } },
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.com/' } },
  ]);
});

test('fs moves bytes as Base64 both ways', async () => {
  const bytes = new Uint8Array(70000).map((_, i) => (i * 7) & 255); // more than one slice
  const p = page({ answers: (cmd) => (cmd === 'plugin:fs|read_file' ? Buffer.from(bytes).toString('base64') : null) });
  p.run('fs');
  const fs = p.window.__VESSEL__.fs;
  await fs.writeFile('/home/u/Downloads/a.bin', bytes);
  const sent = p.calls[0];
  assert.equal(sent.cmd, 'plugin:fs|write_file');
  assert.equal(sent.args.path, '/home/u/Downloads/a.bin');
  assert.deepEqual(Buffer.from(sent.args.data, 'base64'), Buffer.from(bytes));
  const read = await fs.readFile('/home/u/Downloads/a.bin');
  assert.deepEqual(Buffer.from(read), Buffer.from(bytes));
  await assert.rejects(fs.writeFile('/x', { not: 'bytes' }), { name: 'TypeError', message: 'expected bytes' });
});

test('alert and confirm become the native boxes of the dialog plugin', async () => {
  const p = page({ answers: (cmd) => cmd === 'plugin:dialog|confirm' ? false : true });
  p.run('dialog');
  assert.equal(await p.window.alert('Hello'), undefined);
  assert.equal(await p.window.alert(), undefined);
  assert.equal(await p.window.confirm('Delete?'), false);
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls)), [
    { cmd: 'plugin:dialog|message', args: { message: 'Hello' } },
    { cmd: 'plugin:dialog|message', args: { message: '' } },
    { cmd: 'plugin:dialog|confirm', args: { message: 'Delete?' } },
  ]);
});

test('the page\'s Notification sends through the plugin and is always permitted', async () => {
  const p = page();
  p.run('notification');
  const N = p.window.Notification;
  assert.equal(N.permission, 'granted');
  let told;
  assert.equal(await N.requestPermission((r) => (told = r)), 'granted');
  assert.equal(told, 'granted');
  const n = new N('New message', { body: 'Hi there' });
  assert.equal(n.title, 'New message');
  assert.equal(n.body, 'Hi there');
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(p.calls)), [
    { cmd: 'plugin:notification|notify', args: { title: 'New message', body: 'Hi there' } },
  ]);
});

// ---- The opener's click rule ----

const anchor = (href, target = '') => ({ tagName: 'A', href, target });
const span = { tagName: 'SPAN' };

function clickEvent(overrides) {
  const e = {
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    defaultPrevented: false,
    path: [],
    composedPath() {
      return this.path;
    },
    preventDefault() {
      this.defaultPrevented = true;
    },
    ...overrides,
  };
  return e;
}

const blank = anchor('https://example.com/invoice.pdf', '_blank');
const rule = [
  // [case, event, opens (the address handed over, or null)]
  ['a _blank https link', { path: [blank] }, 'https://example.com/invoice.pdf'],
  ['a _blank http link', { path: [anchor('http://example.com/', '_blank')] }, 'http://example.com/'],
  ['a _blank mailto link', { path: [anchor('mailto:a@example.com', '_blank')] }, 'mailto:a@example.com'],
  ['a _blank tel link', { path: [anchor('tel:+15550100', '_blank')] }, 'tel:+15550100'],
  ['a click on a span inside the link', { path: [span, blank, { tagName: 'DIV' }] }, 'https://example.com/invoice.pdf'],
  ['the first link on the path counts', { path: [anchor('https://inner.example/', ''), blank] }, null],
  ['a plain link', { path: [anchor('https://example.com/')] }, null],
  ['a plain link with Ctrl', { path: [anchor('https://example.com/')], ctrlKey: true }, 'https://example.com/'],
  ['a plain link with Shift', { path: [anchor('https://example.com/')], shiftKey: true }, 'https://example.com/'],
  ['Meta held', { path: [blank], metaKey: true }, null],
  ['Alt held', { path: [blank], altKey: true }, null],
  ['the middle button', { path: [blank], button: 1 }, null],
  ['the right button', { path: [blank], button: 2 }, null],
  ['already cancelled by the page', { path: [blank], defaultPrevented: true }, null],
  ['a link without an address', { path: [anchor('', '_blank')] }, null],
  ['a javascript: link', { path: [anchor('javascript:void(0)', '_blank')] }, null],
  ['a file: link', { path: [anchor('file:///etc/passwd', '_blank')] }, null],
  ['an app page link', { path: [anchor('vessel://localhost/#/x', '_blank')] }, null],
  ['a blob: link', { path: [anchor('blob:vessel://localhost/1234', '_blank')] }, null],
  ['an address that does not parse', { path: [anchor('http://[bad', '_blank')] }, null],
  ['no link on the path', { path: [span, { tagName: 'BODY' }] }, null],
  ['an SVG address object', { path: [{ tagName: 'A', href: { baseVal: 'https://x/' }, target: '_blank' }] }, null],
];

for (const [name, overrides, opens] of rule) {
  test(`opener click rule: ${name}`, async () => {
    const p = page();
    p.run('opener');
    const e = p.click(clickEvent(overrides));
    const handled = opens !== null;
    assert.equal(e.defaultPrevented, handled || !!overrides.defaultPrevented, 'navigation cancelled');
    assert.deepEqual(
      p.calls.map((c) => [c.cmd, c.args.url]),
      handled ? [['plugin:opener|open_url', opens]] : [],
    );
  });
}

test('the opener listens on window in the bubbling phase', () => {
  const p = page();
  p.run('opener');
  const clicks = p.listeners.filter((l) => l.type === 'click');
  assert.equal(clicks.length, 1);
  const capture = typeof clicks[0].options === 'object' ? clicks[0].options.capture : clicks[0].options;
  assert.ok(!capture, 'a capturing listener would run before the page\'s own handlers');
});

test('a refused address opens nothing and breaks nothing', async () => {
  const p = page({ answers: () => new Error('Not allowed to open url mailto:a@example.com') });
  p.run('opener');
  const e = p.click(clickEvent({ path: [anchor('mailto:a@example.com', '_blank')] }));
  assert.equal(e.defaultPrevented, true);
  await settle();
  assert.deepEqual(p.errors, ['Not allowed to open url mailto:a@example.com']);
});
