import { confirmDialog } from '../ui/dialog.js'
import { translate } from '../i18n/index.js'
import { emitToShell } from './vessel.js'

// The question's text for one update:ready payload.
export function updateMessage(payload) {
  const p = payload && typeof payload === 'object' ? payload : {}
  let text = translate('dsk.updateReady', { v: p.version ?? '' })
  if (p.notes) text += '\n' + p.notes
  if (p.force === true) text += '\n' + translate('dsk.updateForced')
  return text
}

// Every notice replaces the open update question with one for the newest
// payload. A question that was replaced by a newer notice ends quietly; only
// the newest one comes back when a forced question is dismissed. That way two
// forced notices never keep cancelling each other.
let generation = 0

export async function askToRestart(payload) {
  const mine = ++generation
  const p = payload && typeof payload === 'object' ? payload : {}
  const forced = p.force === true
  for (;;) {
    const ok = await confirmDialog({
      title: translate('dsk.updateTitle'),
      message: updateMessage(p),
      okText: translate('dsk.restartNow'),
      cancelText: forced ? '' : translate('dsk.later'),
    })
    if (ok) {
      emitToShell('app:restart-update')
      return true
    }
    if (mine !== generation || !forced) return false
  }
}
