import { describe, it, expect, beforeEach } from 'vitest'
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { dirname, join, resolve } from 'node:path'
import { LOCAL_KEYS, SIGN_IN_KEYS, SESSION_KEYS, KEPT_ON_SIGN_OUT } from '../src/core/keys.js'

// The shell's tray quit runs a script of its own in the page that removes the
// sign-in keys; it is read here from the shell's source, so the two lists
// cannot drift apart.
const TRAY_SOURCES = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/tray')
const DECLARATION = 'sign_in_cleanup_script'

// The C++ text of one ordinary string literal's body, unescaped.
function unescapeCpp(body) {
  return body.replace(/\\(.)/g, (whole, c) => {
    if (c === '\\' || c === '"' || c === "'") return c
    throw new Error(`${TRAY_SOURCES}: the escape ${whole} in ${DECLARATION} is not one this test reads`)
  })
}

// The script the tray's quit hands to the page, from the adjacent string
// literals of its one definition in the tray's sources.
function shellCleanupScript() {
  if (!existsSync(TRAY_SOURCES)) {
    throw new Error(`the shell's tray sources ${TRAY_SOURCES} are missing: the sign-in keys cannot be checked against them`)
  }
  const definition = new RegExp(`\\b${DECLARATION}\\s*=\\s*((?:"(?:[^"\\\\\\n]|\\\\.)*"\\s*)+);`)
  const found = readdirSync(TRAY_SOURCES)
    .filter((name) => /\.(hpp|cpp)$/.test(name))
    .map((name) => readFileSync(join(TRAY_SOURCES, name), 'utf8').match(definition))
    .filter(Boolean)
  if (found.length !== 1) {
    throw new Error(
      `${TRAY_SOURCES}: ${found.length} definitions "${DECLARATION} = \\"…\\" \\"…\\";" made of ordinary string literals, not one`,
    )
  }
  return [...found[0][1].matchAll(/"((?:[^"\\\n]|\\.)*)"/g)].map((m) => unescapeCpp(m[1])).join('')
}

// The keys the script removes: the one array literal of quoted names that it
// walks with localStorage.removeItem.
function shellSignInKeys(script) {
  const arrays = [...script.matchAll(/\[([^\]]*)\]/g)]
  if (arrays.length !== 1 || !/\.forEach\(\s*(\w+)\s*=>\s*localStorage\.removeItem\(\s*\1\s*\)\s*\)/.test(script)) {
    throw new Error(`${DECLARATION} is not "[...keys].forEach(k=>localStorage.removeItem(k))" any more: ${script}`)
  }
  const items = arrays[0][1].split(',').map((item) => item.trim())
  const keys = items.map((item) => item.match(/^'([^'\\]*)'$/)?.[1])
  if (keys.some((key) => key === undefined)) throw new Error(`${DECLARATION}: an entry of ${arrays[0][0]} is not a quoted name`)
  return keys
}

const unique = (list) => new Set(list).size === list.length
const sorted = (list) => [...list].sort()

describe('the sign-in keys', () => {
  it('are the ones the shell removes when it quits', () => {
    const shell = shellSignInKeys(shellCleanupScript())
    expect(unique(shell)).toBe(true)
    expect(unique(SIGN_IN_KEYS)).toBe(true)
    expect(sorted(shell)).toEqual(sorted(SIGN_IN_KEYS))
  })

  describe("the shell's script run in the page", () => {
    beforeEach(() => {
      localStorage.clear()
      for (const key of Object.values(LOCAL_KEYS)) localStorage.setItem(key, `v-${key}`)
    })

    it('takes the sign-in keys and leaves every other key with its value', () => {
      new Function(shellCleanupScript())()
      const left = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))
      const others = Object.values(LOCAL_KEYS).filter((key) => !SIGN_IN_KEYS.includes(key))
      expect(left).toEqual(Object.fromEntries(others.map((key) => [key, `v-${key}`])))
      for (const key of KEPT_ON_SIGN_OUT) expect(left[key]).toBe(`v-${key}`)
    })
  })

  it('go with a rejected token too, beside the rest of the session', () => {
    expect(SESSION_KEYS).toEqual(expect.arrayContaining([...SIGN_IN_KEYS]))
    expect(SESSION_KEYS).toContain(LOCAL_KEYS.tenantCurrency)
    for (const key of KEPT_ON_SIGN_OUT) expect(SESSION_KEYS).not.toContain(key)
  })
})
