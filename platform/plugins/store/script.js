// Page side of the settings store: __VESSEL__.store.load(path, options) gives a Store whose
// methods are bridge calls on the shell's one object for that file.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:store|' + operation, args);

  class Store {
    constructor(rid) {
      Object.defineProperty(this, 'rid', { value: rid, enumerable: true });
    }
    async get(key) {
      const [value, exists] = await call('get', { rid: this.rid, key });
      return exists ? value : undefined;
    }
    set(key, value) {
      return call('set', { rid: this.rid, key, value: value === undefined ? null : value });
    }
    delete(key) { return call('delete', { rid: this.rid, key }); }
    has(key) { return call('has', { rid: this.rid, key }); }
    keys() { return call('keys', { rid: this.rid }); }
    values() { return call('values', { rid: this.rid }); }
    entries() { return call('entries', { rid: this.rid }); }
    length() { return call('length', { rid: this.rid }); }
    save() { return call('save', { rid: this.rid }); }
    reload() { return call('reload', { rid: this.rid }); }
    clear() { return call('clear', { rid: this.rid }); }
    reset() { return call('reset', { rid: this.rid }); }
  }

  async function load(path, options) {
    return new Store(await call('load', { path, options }));
  }
  async function getStore(path) {
    const rid = await call('get_store', { path });
    return rid === null ? null : new Store(rid);
  }

  Object.defineProperty(vessel, 'store', {
    value: Object.freeze({ load, getStore, Store }),
    enumerable: true,
  });
})();
