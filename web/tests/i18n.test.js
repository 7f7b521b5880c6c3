import { describe, it, expect, beforeEach } from 'vitest'
import { LANGS, setLang, translate, matchLang, initialLang, currentLang, formatMoney, formatNumber } from '../src/i18n/index.js'
import zhCN from '../src/i18n/locales/zh-CN.js'

const catalogues = import.meta.glob('../src/i18n/locales/*.js', { import: 'default', eager: true })
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

beforeEach(async () => {
  localStorage.clear()
  await setLang('zh-CN')
})

describe('catalogues', () => {
  it('are the ten languages in their fixed order', () => {
    expect(LANGS).toEqual(['zh-CN', 'zh-TW', 'en', 'ar', 'es', 'ja', 'ko', 'ru', 'fr', 'de'])
    expect(Object.keys(catalogues).map((p) => p.match(/([\w-]+)\.js$/)[1]).sort()).toEqual([...LANGS].sort())
  })

  it.each(LANGS)('%s has every base key, nothing else, and the same placeholders', (code) => {
    const cat = catalogues[`../src/i18n/locales/${code}.js`]
    expect(Object.keys(cat).sort()).toEqual(Object.keys(zhCN).sort())
    for (const [key, text] of Object.entries(cat)) {
      expect(typeof text, key).toBe('string')
      expect(text.trim(), key).not.toBe('')
      expect(placeholders(text), key).toEqual(placeholders(zhCN[key]))
    }
  })

  it('hold the texts the shell relies on', () => {
    for (const key of ['common.netError', 'common.saved', 'dsk.upToDate', 'dsk.updateReady', 'dsk.updateForced',
      'dsk.updateTitle', 'dsk.restartNow', 'dsk.later', 'dsk.changeAddr', 'ws.newMsgTitle', 'ws.dropToSend']) {
      expect(zhCN[key], key).toBeTruthy()
    }
    expect(placeholders(zhCN['dsk.updateReady'])).toEqual(['v'])
  })
})

describe('translate', () => {
  it('uses the current language and fills placeholders', async () => {
    await setLang('en')
    expect(translate('ws.unnamed', { id: 42 })).toBe('Visitor 42')
    expect(translate('dsk.updateReady', { v: '1.0.4' })).toContain('1.0.4')
  })

  it('leaves unknown placeholders as they are', async () => {
    await setLang('en')
    expect(translate('ws.unnamed')).toBe('Visitor {id}')
    expect(translate('ws.unnamed', { other: 1 })).toBe('Visitor {id}')
  })

  it('falls back to the base catalogue, then to the key', async () => {
    await setLang('en')
    const en = catalogues['../src/i18n/locales/en.js']
    const saved = en['common.saved']
    delete en['common.saved']
    try {
      expect(translate('common.saved')).toBe(zhCN['common.saved'])
    } finally {
      en['common.saved'] = saved
    }
    expect(translate('no.suchKey')).toBe('no.suchKey')
  })
})

describe('setLang', () => {
  it('sets the page direction for Arabic only and remembers the choice', async () => {
    await setLang('ar')
    expect(document.documentElement.dir).toBe('rtl')
    expect(document.documentElement.lang).toBe('ar')
    expect(localStorage.getItem('lang')).toBe('ar')
    await setLang('de')
    expect(document.documentElement.dir).toBe('ltr')
    expect(currentLang.value).toBe('de')
  })

  it('takes an unknown code as the base language', async () => {
    expect(await setLang('tlh')).toBe('zh-CN')
  })

  it.each([
    ['zh-CN', 'zh-CN'], ['zh', 'zh-CN'], ['zh-Hans-CN', 'zh-CN'], ['zh-TW', 'zh-TW'], ['zh-HK', 'zh-TW'],
    ['en-GB', 'en'], ['EN', 'en'], ['pt-BR', null], ['', null],
  ])('matches %j as %j', (code, want) => {
    expect(matchLang(code)).toBe(want)
  })

  it('starts with the stored language', () => {
    localStorage.setItem('lang', 'ko')
    expect(initialLang()).toBe('ko')
  })
})

describe('formatting', () => {
  it('follows the current language', async () => {
    await setLang('de')
    expect(formatNumber(1234.5)).toBe('1.234,5')
    expect(formatMoney(123456, 'EUR')).toMatch(/1\.234,56\s€/)
    await setLang('en')
    expect(formatMoney(100)).toBe('CN¥1.00')
  })
})
