export const DEFAULT_SHORTCUT = 'CmdOrCtrl+Shift+K'
const MODIFIER_KEYS = new Set(['Control', 'Meta', 'Alt', 'Shift'])

// The accelerator text for a key press, or null when the press makes none: a
// modifier alone, or a key without any modifier.
export function acceleratorFromKey(event) {
  const key = event?.key
  if (!key || MODIFIER_KEYS.has(key)) return null
  const parts = []
  if (event.ctrlKey || event.metaKey) parts.push('CmdOrCtrl')
  if (event.altKey) parts.push('Alt')
  if (event.shiftKey) parts.push('Shift')
  if (parts.length === 0) return null
  parts.push(key.length === 1 ? key.toUpperCase() : key)
  return parts.join('+')
}
