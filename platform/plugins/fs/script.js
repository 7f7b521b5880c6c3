// Page side of the file-system plugin. Bytes cross the bridge as Base64 text.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation, args) => vessel.core.invoke('plugin:fs|' + operation, args);

  function toBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (Array.isArray(data)) return Uint8Array.from(data);
    if (typeof data === 'string') return new TextEncoder().encode(data);
    throw new TypeError('expected bytes');
  }

  function toBase64(data) {
    const bytes = toBytes(data);
    let text = '';
    // In slices: one fromCharCode call per whole file would overflow the argument list.
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const withOptions = (args, options) => (options === undefined ? args : Object.assign(args, { options }));

  class FileHandle {
    constructor(rid) {
      Object.defineProperty(this, 'rid', { value: rid, enumerable: true });
    }
    write(data) {
      return call('write', { rid: this.rid, data: toBase64(data) });
    }
  }

  async function* lines(rid) {
    for (;;) {
      const line = await call('read_text_file_lines_next', { rid });
      if (line === null) return;
      yield line;
    }
  }

  const fs = Object.freeze({
    exists: (path) => call('exists', { path }),
    mkdir: (path, options) => call('mkdir', withOptions({ path }, options)).then(() => undefined),
    readDir: (path) => call('read_dir', { path }),
    readFile: (path) => call('read_file', { path }).then(fromBase64),
    readTextFile: (path) => call('read_text_file', { path }),
    readTextFileLines: (path) => call('read_text_file_lines', { path }).then(lines),
    open: (path, options) => call('open', withOptions({ path }, options)).then((rid) => new FileHandle(rid)),
    writeFile: (path, data, options) =>
      Promise.resolve()
        .then(() => call('write_file', withOptions({ path, data: toBase64(data) }, options)))
        .then(() => undefined),
  });
  Object.defineProperty(vessel, 'fs', { value: fs, enumerable: true });
})();
