// The service address the build was made for; replaced by the user's own once set.
export const DEFAULT_SERVER = (import.meta.env.VITE_DEFAULT_SERVER || '').replace(/\/+$/, '')
