// Page side of the dialog plugin; alert and confirm become the native boxes (both answer
// with a promise: a native box cannot block the page).
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:dialog|' + operation, args);

  // message(text, "title") or message(text, {title, kind})
  function boxArgs(message, options) {
    const o = typeof options === 'string' ? { title: options } : options || {};
    const args = { message: message === undefined ? '' : String(message) };
    if (o.title !== undefined) args.title = String(o.title);
    if (o.kind !== undefined) args.kind = String(o.kind);
    return args;
  }

  const dialog = Object.freeze({
    save: (options) => call('save', { options: options || {} }),
    open: (options) => call('open', { options: options || {} }),
    message: (message, options) => call('message', boxArgs(message, options)),
    confirm: (message, options) => call('confirm', boxArgs(message, options)),
  });

  Object.defineProperty(vessel, 'dialog', { value: dialog, enumerable: true });
  window.alert = (message) => dialog.message(message).then(() => undefined);
  window.confirm = (message) => dialog.confirm(message);
})();
