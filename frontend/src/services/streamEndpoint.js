// Where the streams live and the token that opens them. Inside the desktop window the
// shell hands the token over on window.runtime and the streaming server sits on the
// fixed loopback port; in browser mode the token comes in the page's own address and
// the streams share the page's host and port.

let urlToken = null

export function isDesktop() {
  return typeof window !== 'undefined' && window.runtime !== undefined && window.runtime !== null
}

export function streamToken() {
  if (isDesktop()) {
    const t = window.runtime.streamToken
    return t === undefined || t === null ? '' : String(t)
  }
  if (urlToken === null) {
    urlToken = new URLSearchParams(window.location.search).get('token') || ''
  }
  return urlToken
}

// Only for tests: forget the token read from the address.
export function resetStreamToken() {
  urlToken = null
}

export function streamBase() {
  if (isDesktop()) return 'ws://127.0.0.1:8081'
  const loc = window.location
  if (loc.hostname === 'localhost' || loc.hostname === '127.0.0.1') return 'ws://' + loc.host
  return (loc.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + loc.host
}

// params: list of [key, value] pairs in the order they are sent; the token goes last.
export function streamUrl(path, params) {
  const query = new URLSearchParams()
  for (const [k, v] of params) query.append(k, v)
  const token = streamToken()
  if (token) query.append('token', token)
  return streamBase() + path + '?' + query.toString()
}

// The address as it may be shown in the console: the token is a credential and never
// appears in a log line.
export function loggableUrl(url) {
  const at = url.indexOf('?')
  if (at < 0) return url
  const query = new URLSearchParams(url.slice(at + 1))
  query.delete('token')
  return url.slice(0, at + 1) + query.toString()
}
