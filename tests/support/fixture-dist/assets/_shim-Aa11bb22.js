globalThis.shimmed = true;
