import { ref, shallowRef, computed } from 'vue'
import zhCN from './locales/zh-CN.js'
import elZhCn from 'element-plus/es/locale/lang/zh-cn.mjs'
// Element Plus itself imports the English locale, so a lazy chunk would not help.
import elEn from 'element-plus/es/locale/lang/en.mjs'
import { LOCAL_KEYS } from '../core/keys.js'

// The order here is the order the language picker shows.
export const LANGS = ['zh-CN', 'zh-TW', 'en', 'ar', 'es', 'ja', 'ko', 'ru', 'fr', 'de']
export const BASE_LANG = 'zh-CN'
const RTL = new Set(['ar'])

// Each language shown in its own script, whatever the current language is.
export const LANG_NAMES = {
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  en: 'English',
  ar: 'العربية',
  es: 'Español',
  ja: '日本語',
  ko: '한국어',
  ru: 'Русский',
  fr: 'Français',
  de: 'Deutsch',
}

const catalogueLoaders = import.meta.glob(['./locales/*.js', '!./locales/zh-CN.js'], { import: 'default' })
const elementLoaders = {
  'zh-TW': () => import('element-plus/es/locale/lang/zh-tw.mjs'),
  en: async () => ({ default: elEn }),
  ar: () => import('element-plus/es/locale/lang/ar.mjs'),
  es: () => import('element-plus/es/locale/lang/es.mjs'),
  ja: () => import('element-plus/es/locale/lang/ja.mjs'),
  ko: () => import('element-plus/es/locale/lang/ko.mjs'),
  ru: () => import('element-plus/es/locale/lang/ru.mjs'),
  fr: () => import('element-plus/es/locale/lang/fr.mjs'),
  de: () => import('element-plus/es/locale/lang/de.mjs'),
}

export const currentLang = ref(BASE_LANG)
const messages = shallowRef(zhCN)
export const elementLocale = shallowRef(elZhCn)
export const isRtl = computed(() => RTL.has(currentLang.value))

// Picks a supported code for what the user stored or the browser prefers.
export function matchLang(code) {
  if (!code) return null
  const c = String(code).trim()
  const exact = LANGS.find((l) => l.toLowerCase() === c.toLowerCase())
  if (exact) return exact
  const lower = c.toLowerCase()
  if (lower.startsWith('zh')) {
    return /^zh[-_](tw|hk|mo|hant)/.test(lower) ? 'zh-TW' : 'zh-CN'
  }
  const prefix = lower.split(/[-_]/)[0]
  return LANGS.find((l) => l === prefix) || null
}

export function initialLang() {
  let stored = null
  try {
    stored = localStorage.getItem(LOCAL_KEYS.lang)
  } catch {
    // storage can be unavailable in a locked-down browser
  }
  const prefs = typeof navigator !== 'undefined' ? navigator.languages || [navigator.language] : []
  for (const candidate of [stored, ...prefs]) {
    const hit = matchLang(candidate)
    if (hit) return hit
  }
  return BASE_LANG
}

async function loadCatalogue(code) {
  if (code === BASE_LANG) return zhCN
  return catalogueLoaders[`./locales/${code}.js`]()
}

async function loadElementLocale(code) {
  if (code === BASE_LANG) return elZhCn
  const mod = await elementLoaders[code]()
  return mod.default
}

// Switches the UI language; an unknown code or a catalogue that fails to
// load leaves the base language in place.
export async function setLang(code) {
  const lang = matchLang(code) || BASE_LANG
  let cat = zhCN
  let el = elZhCn
  let applied = lang
  try {
    ;[cat, el] = await Promise.all([loadCatalogue(lang), loadElementLocale(lang)])
  } catch {
    applied = BASE_LANG
    cat = zhCN
    el = elZhCn
  }
  messages.value = cat
  elementLocale.value = el
  currentLang.value = applied
  try {
    localStorage.setItem(LOCAL_KEYS.lang, applied)
  } catch {
    // not fatal: the language just is not remembered
  }
  if (typeof document !== 'undefined') {
    document.documentElement.lang = applied
    document.documentElement.dir = RTL.has(applied) ? 'rtl' : 'ltr'
  }
  return applied
}

export function loadInitialLang() {
  return setLang(initialLang())
}

function fill(text, params) {
  if (!params) return text
  return text.replace(/\{(\w+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) && params[name] != null ? String(params[name]) : whole,
  )
}

// Missing keys fall back to the base catalogue, then to the key itself.
export function translate(key, params) {
  const own = messages.value[key]
  const text = own ?? zhCN[key] ?? key
  return fill(text, params)
}

export const t = translate

// A message to show later: {key, params} of a catalogue, translated each time it
// is shown so it follows a change of language, or {text} that came from
// elsewhere (the service's own words) and stays as it is.
export function messageText(message) {
  if (!message) return ''
  if (message.key) return translate(message.key, message.params)
  return String(message.text ?? '')
}

function toDate(value) {
  if (value instanceof Date) return value
  if (typeof value === 'number') return new Date(value < 1e12 ? value * 1000 : value)
  return new Date(value)
}

export function formatDate(value, opts = { dateStyle: 'short', timeStyle: 'short' }) {
  if (value == null || value === '') return ''
  const d = toDate(value)
  if (Number.isNaN(d.getTime())) return String(value)
  return new Intl.DateTimeFormat(currentLang.value, opts).format(d)
}

export function formatNumber(value, opts) {
  const n = Number(value)
  if (!Number.isFinite(n)) return ''
  return new Intl.NumberFormat(currentLang.value, opts).format(n)
}

// Money is kept in integer cents.
export function formatMoney(cents, currency = 'CNY') {
  const n = Number(cents)
  if (!Number.isFinite(n)) return ''
  return new Intl.NumberFormat(currentLang.value, { style: 'currency', currency }).format(n / 100)
}
