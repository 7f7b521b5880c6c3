import { LOCAL_KEYS } from './keys.js'

// Bumped when a session ends: a read asked before then answers nobody, even
// while the old token is still in storage (the sign-out clears it later).
let ended = 0

export function endSessionReads() {
  ended++
}

// A read made for one session; its answer (or failure) is dropped when the
// session has changed meanwhile, and without a session nothing is asked at all.
export function sessionRead(read, use, fail = () => {}) {
  const token = localStorage.getItem(LOCAL_KEYS.token)
  if (!token) return Promise.resolve()
  const epoch = ended
  const current = () => epoch === ended && localStorage.getItem(LOCAL_KEYS.token) === token
  return read().then(
    (value) => {
      if (current()) use(value)
    },
    (err) => {
      if (current()) fail(err)
    },
  )
}

// Session reads of one thing that supersede each other: only the newest
// asked may answer, so a slower, older answer never overwrites a newer one.
export function newestRead() {
  let newest = 0
  return (read, use, fail = () => {}) => {
    const mine = ++newest
    return sessionRead(
      read,
      (value) => mine === newest && use(value),
      (err) => mine === newest && fail(err),
    )
  }
}
