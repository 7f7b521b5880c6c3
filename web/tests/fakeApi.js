// A tiny stand-in of the service's HTTP API: routes by "METHOD path" to a
// handler that returns the answer's data, or throws to fail the call.
export function fakeApi(routes = {}) {
  const log = []
  const call = (method) => async (path, body) => {
    log.push([method, path, body])
    const handler = routes[`${method} ${path}`]
    if (!handler) throw Object.assign(new Error(`no route ${method} ${path}`), { response: { status: 404, data: {} } })
    return { data: await handler(body) }
  }
  return { get: call('GET'), put: call('PUT'), post: call('POST'), log, routes }
}

export function failWith(status, message) {
  throw Object.assign(new Error('failed'), { response: { status, data: message ? { message } : {} } })
}
