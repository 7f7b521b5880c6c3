// Every name the page keeps data under: its local-storage keys, the shell's
// settings file and that file's keys. Stored data and the shell already use
// these strings, so none may be renamed. The page uses no session storage.

export const LOCAL_KEYS = Object.freeze({
  token: 'token',
  role: 'role',
  userName: 'user_name',
  userId: 'user_id',
  tenantName: 'tenant_name',
  tenantCurrency: 'tenant_currency',
  workLang: 'work_lang',
  // the operators' console signs in on its own
  platformToken: 'platform_token',
  serverAddr: 'server_addr',
  lang: 'lang',
  soundVolume: 'sound_volume',
  notifyDesktop: 'notify_desktop',
})

const K = LOCAL_KEYS

// The sign-in keys. The shell's tray quit removes exactly these from local
// storage before the program ends (its list is checked against this one), so
// the next start opens signed out.
export const SIGN_IN_KEYS = Object.freeze([K.token, K.role, K.userName, K.userId, K.tenantName, K.workLang])

// What a rejected token takes with it: the sign-in keys and the tenant's
// currency stored beside them.
export const SESSION_KEYS = Object.freeze([...SIGN_IN_KEYS, K.tenantCurrency])

// What a sign-out keeps: where to connect and which language to speak.
export const KEPT_ON_SIGN_OUT = Object.freeze([K.serverAddr, K.lang])

// The settings store the page shares with the shell, and the keys of it the
// page reads or writes.
export const SETTINGS_FILE = 'settings.json'

export const STORE_KEYS = Object.freeze({
  serverAddr: 'server_addr',
  soundVolume: 'sound_volume',
  shortcut: 'shortcut',
})
