// The framework's page side: creates window.__VESSEL__ with the core modules. Runs at
// document start in every frame, before any script of the page.
(function () {
  'use strict';
  if (typeof window === 'undefined' || window.__VESSEL__) return;

  const IPC_BASE = 'ipc://localhost/';

  // The application's own pages are shown by the application only. In a frame below a page of
  // another origin (which could dress them up, or make the user click in them) such a document
  // stops loading before any of its scripts run, and gets no bridge. WebKitGTK applies neither
  // X-Frame-Options nor frame-ancestors to answers of a custom scheme, hence the rule here.
  const APP_PROTOCOL = 'vessel:';
  function framedByAnotherOrigin() {
    if (!window.location || window.location.protocol !== APP_PROTOCOL) return false;
    for (let w = window; w.parent && w !== w.parent; w = w.parent) {
      try {
        if (w.parent.location.origin !== window.location.origin) return true;
      } catch (e) {
        return true;  // another origin's window cannot be read
      }
    }
    return false;
  }
  if (framedByAnotherOrigin()) {
    window.stop();
    return;
  }

  // The global object is for the application's own documents only. A document of another
  // origin, in a frame or in the window itself should a navigation get that far, gets none:
  // its bridge calls would be refused, but the object would still pass it off as the app.
  const APP_ORIGIN = 'vessel://localhost';
  const documentOrigin =
    typeof window.origin === 'string' ? window.origin : window.location && window.location.origin;
  if (documentOrigin !== APP_ORIGIN) return;

  // A bridge call: a POST to the framework's IPC scheme. The engine sets the request's
  // Origin and the shell knows the webview, so neither can be forged from here.
  function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    // No custom headers: a plain text body keeps the request free of a CORS preflight.
    return fetch(IPC_BASE + encodeURIComponent(cmd), { method: 'POST', body }).then(
      (response) =>
        response.text().then((text) => {
          if (!response.ok) throw text;
          return text === '' ? null : JSON.parse(text);
        }),
      (e) => {
        throw String(e && e.message ? e.message : e);
      },
    );
  }

  // Page listeners by callback id. Ids are random so that frames sharing one webview do not
  // collide in the shell's registry.
  const handlers = new Map();
  function newCallbackId() {
    const id = new Uint32Array(1);
    do {
      window.crypto.getRandomValues(id);
    } while (id[0] === 0 || handlers.has(id[0]));
    return id[0];
  }

  // Called by the shell for one event and one registered handler; the payload is JSON text.
  function dispatch(event, id, payloadText) {
    const entry = handlers.get(id);
    if (!entry || entry.event !== event) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      payload = payloadText;
    }
    try {
      entry.handler({ event, id, payload });
    } catch (e) {
      console.error(e);
    }
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  function listen(event, handler, options) {
    const id = newCallbackId();
    handlers.set(id, { event, handler });
    const target = options && options.target !== undefined ? options.target : { kind: 'Any' };
    return invoke('plugin:event|listen', { event, target, handler: id }).then(
      () => () => unlisten(event, id),
      (e) => {
        handlers.delete(id);
        throw e;
      },
    );
  }

  function once(event, handler, options) {
    let off = null;
    let done = false;
    return listen(
      event,
      (e) => {
        if (done) return;
        done = true;
        if (off) off();
        handler(e);
      },
      options,
    ).then((u) => {
      off = u;
      if (done) u();
      return u;
    });
  }

  // The shell's listeners receive exactly this JSON text; no payload arrives as null.
  function payloadText(payload) {
    return payload === undefined ? undefined : JSON.stringify(payload);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payloadText(payload) }).then(() => undefined);
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target, event, payload: payloadText(payload) }).then(() => undefined);
  }

  const path = Object.freeze({
    sep: '/',
    delimiter: ':',
    basename: (p, ext) => invoke('plugin:path|basename', ext === undefined ? { path: p } : { path: p, ext }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    resolveDirectory: (directory, p) =>
      invoke('plugin:path|resolve_directory', p === undefined ? { directory } : { directory, path: p }),
  });

  const webview = Object.freeze({
    clearAllBrowsingData: () => invoke('plugin:webview|clear_all_browsing_data', {}),
  });

  const vessel = {};
  const fixed = (name, value) =>
    Object.defineProperty(vessel, name, { value, enumerable: true, writable: false, configurable: false });
  fixed('core', Object.freeze({ invoke }));
  fixed('invoke', invoke);
  fixed('event', Object.freeze({ listen, once, emit, emitTo }));
  fixed('path', path);
  fixed('webview', webview);
  Object.defineProperty(vessel, '__dispatch', { value: dispatch, writable: false, configurable: false });

  // Plugin scripts add their modules later, so the object stays extensible.
  Object.defineProperty(window, '__VESSEL__', { value: vessel, writable: false, configurable: false });
})();
