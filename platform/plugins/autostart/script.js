// Page side of the start-at-login plugin.
(function () {
  'use strict';
  const vessel = window.__VESSEL__;
  if (!vessel) return;
  const call = (operation) => vessel.core.invoke('plugin:autostart|' + operation, {});
  Object.defineProperty(vessel, 'autostart', {
    value: Object.freeze({
      enable: () => call('enable'),
      disable: () => call('disable'),
      isEnabled: () => call('is_enabled'),
    }),
    enumerable: true,
  });
})();
