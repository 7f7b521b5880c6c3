import { vessel, isDesktop } from './vessel.js'
import { serverBase } from '../core/server.js'
import { toast } from '../ui/toast.js'
import { translate } from '../i18n/index.js'

function absoluteUrl(url) {
  if (/^https?:\/\//i.test(url)) return url
  return serverBase() + (url.startsWith('/') ? '' : '/') + url
}

// Opens an address in the system's browser; relative addresses belong to the service.
export async function openUrl(url) {
  if (!url) return
  const full = absoluteUrl(String(url))
  if (isDesktop()) {
    try {
      await vessel().opener.openUrl(full)
    } catch {
      toast(translate('common.netError'), 'error')
    }
    return
  }
  const w = window.open(full, '_blank')
  if (w) w.opener = null
}

async function toBytes(data) {
  if (data instanceof Uint8Array) return data
  if (data instanceof ArrayBuffer) return new Uint8Array(data)
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
  if (typeof Blob !== 'undefined' && data instanceof Blob) return new Uint8Array(await data.arrayBuffer())
  return new TextEncoder().encode(String(data ?? ''))
}

// Saves bytes under a name the user picks. Resolves true when a file was written
// (in a browser: when the download was handed over).
export async function saveFile(fileName, data) {
  if (!isDesktop()) {
    try {
      const blob = new Blob([await toBytes(data)])
      const href = URL.createObjectURL(blob)
      const a = document.createElement('a')
      a.href = href
      a.download = fileName
      document.body.appendChild(a)
      a.click()
      a.remove()
      setTimeout(() => URL.revokeObjectURL(href), 0)
      return true
    } catch {
      toast(translate('common.netError'), 'error')
      return false
    }
  }
  try {
    const v = vessel()
    const path = await v.dialog.save({ defaultPath: fileName })
    if (!path) return false
    await v.fs.writeFile(path, await toBytes(data))
    toast(translate('common.saved'), 'success')
    return true
  } catch {
    toast(translate('common.netError'), 'error')
    return false
  }
}

function copyWithSelection(text) {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.appendChild(area)
  area.select()
  let ok = false
  try {
    ok = document.execCommand('copy')
  } catch {
    ok = false
  }
  area.remove()
  return ok
}

// Resolves true when the text is on the clipboard.
export async function copyText(text) {
  const value = String(text ?? '')
  if (isDesktop()) {
    try {
      await vessel().clipboardManager.writeText(value)
      return true
    } catch {
      return false
    }
  }
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(value)
      return true
    }
  } catch {
    // fall through to the selection copy
  }
  return copyWithSelection(value)
}
