// A scriptable stand-in for the browser's WebSocket: tests open, feed and close it
// by hand and read what the page sent.
export class FakeWebSocket {
  static CONNECTING = 0
  static OPEN = 1
  static CLOSING = 2
  static CLOSED = 3
  static instances = []

  constructor(url) {
    this.url = url
    this.readyState = FakeWebSocket.CONNECTING
    this.sent = []
    this.closeCalls = []
    this.binaryType = 'blob'
    this.onopen = null
    this.onmessage = null
    this.onerror = null
    this.onclose = null
    FakeWebSocket.instances.push(this)
  }

  static reset() {
    FakeWebSocket.instances = []
  }
  static last() {
    return FakeWebSocket.instances[FakeWebSocket.instances.length - 1]
  }

  send(data) {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error('not open')
    this.sent.push(data)
  }
  close(code, reason) {
    this.closeCalls.push([code, reason])
    if (this.readyState < FakeWebSocket.CLOSING) this.readyState = FakeWebSocket.CLOSING
  }

  // --- driven by the test ---
  open() {
    this.readyState = FakeWebSocket.OPEN
    this.onopen && this.onopen({ type: 'open' })
  }
  message(data) {
    this.onmessage && this.onmessage({ type: 'message', data })
  }
  error() {
    this.onerror && this.onerror({ type: 'error' })
  }
  serverClose(code, reason = '') {
    this.readyState = FakeWebSocket.CLOSED
    this.onclose && this.onclose({ type: 'close', code, reason, wasClean: code !== 1006 })
  }
  // What an unreachable server looks like: an error, then an abnormal close.
  fail() {
    this.error()
    this.serverClose(1006, '')
  }
}
