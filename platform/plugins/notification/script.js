// Page side of the notification plugin, and a Notification for the page that sends through
// it.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:notification|' + operation, args || {});

  function sendNotification(options) {
    const o = typeof options === 'string' ? { title: options } : options || {};
    const args = { title: o.title === undefined ? '' : String(o.title) };
    if (o.body !== undefined && o.body !== null) args.body = String(o.body);
    return call('notify', args).then(() => undefined);
  }

  const notification = Object.freeze({
    isPermissionGranted: () => call('is_permission_granted'),
    requestPermission: () => call('request_permission'),
    sendNotification,
  });
  Object.defineProperty(vessel, 'notification', { value: notification, enumerable: true });

  const Base = typeof EventTarget === 'function' ? EventTarget : Object;
  class Notification extends Base {
    constructor(title, options) {
      super();
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? '' : String(o.body);
      this.tag = o.tag === undefined ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      sendNotification({ title: this.title, body: this.body }).catch((e) => {
        console.error(e);
        if (typeof this.onerror === 'function') this.onerror(e);
      });
    }
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      const granted = Promise.resolve('granted');
      if (typeof callback === 'function') granted.then(callback);
      return granted;
    }
    close() {}
  }
  window.Notification = Notification;
})();
