import { isPodResource, isDeploymentResource } from './resourceKind.js'
import { streamUrl, loggableUrl } from './streamEndpoint.js'

const CLOSE_TIMEOUT_MS = 300
const RECONNECT_PAUSE_MS = 100

// Owns the page's one log stream. Only the current socket may act on the record:
// a socket that has been let go (replaced, or forced closed after the time-out)
// is ignored from then on, whatever it reports later.
export class LogStreamManager {
  constructor() {
    this.ws = null
    this.connecting = false
    this.closeTimeout = null
    this.error = ''
    this.onMessage = undefined
    this.onError = undefined
    this.onOpen = undefined
    this.onClose = undefined
    // socket -> resolvers of close promises waiting on it
    this.closeWaiters = new Map()
  }

  extractContainers(obj) {
    if (!obj || !obj.spec || !Array.isArray(obj.spec.containers)) return []
    return obj.spec.containers.map((c) => c.name)
  }

  buildUrl({ selectedResource: res, selectedCluster: cluster, selectedContainer, tailLines, stripColors }) {
    const meta = res.metadata || {}
    const strip = stripColors === undefined ? true : !!stripColors
    if (isPodResource(res)) {
      return streamUrl('/api/pods/logs', [
        ['contextName', cluster.contextName],
        ['namespace', meta.namespace ?? ''],
        ['name', meta.name ?? ''],
        ['container', selectedContainer || ''],
        ['tailLines', String(tailLines)],
        ['stripColors', String(strip)],
      ])
    }
    if (isDeploymentResource(res)) {
      return streamUrl('/api/deployments/logs', [
        ['contextName', cluster.contextName],
        ['namespace', meta.namespace ?? ''],
        ['name', meta.name ?? ''],
        ['tailLines', String(tailLines)],
        ['stripColors', String(strip)],
      ])
    }
    return null
  }

  connectLogsWebSocket(params, callbacks) {
    if (callbacks) {
      this.onMessage = callbacks.onMessage
      this.onError = callbacks.onError
      this.onOpen = callbacks.onOpen
      this.onClose = callbacks.onClose
    }
    if (this.connecting) {
      console.log('Already connecting to logs WebSocket, ignoring duplicate request')
      return
    }
    if (!params || !params.selectedResource || !params.selectedCluster) return
    this.connecting = true
    this.error = ''
    const url = this.buildUrl(params)
    if (!url) {
      this.connecting = false
      return
    }
    try {
      console.log('Connecting to logs WebSocket: ' + loggableUrl(url))
      const ws = new WebSocket(url)
      this.ws = ws
      ws.onopen = () => {
        if (ws !== this.ws) return
        console.log('Logs WebSocket connection established')
        this.connecting = false
        this.error = ''
        if (this.onOpen) this.onOpen()
      }
      ws.onmessage = (event) => {
        if (ws !== this.ws) return
        if (this.onMessage) this.onMessage(event.data)
      }
      ws.onerror = (event) => {
        if (ws !== this.ws) return
        console.error('WebSocket error:', event)
        this.error = 'Error connecting to logs'
        this.connecting = false
        if (this.onError) this.onError(this.error)
      }
      ws.onclose = (event) => {
        this.closeWaiterDone(ws, () => this.handleClose(ws, event.code, event.reason))
      }
    } catch (err) {
      console.error('Error setting up WebSocket:', err)
      this.error = 'Error setting up WebSocket: ' + (err && err.message !== undefined ? err.message : String(err))
      this.connecting = false
      if (this.onError) this.onError(this.error)
    }
  }

  // The close handling of a socket event; does nothing for a socket already let go.
  handleClose(ws, code, reason) {
    if (ws !== this.ws) return
    console.log('Logs WebSocket connection closed: ' + code + ' ' + reason)
    this.connecting = false
    if (code !== 1000 && code !== 1001 && code !== 1006 && this.error === '') {
      this.error = 'Connection closed: ' + (reason || 'Server disconnected')
      if (this.onError) this.onError(this.error)
    }
    this.ws = null
    if (this.closeTimeout) {
      clearTimeout(this.closeTimeout)
      this.closeTimeout = null
    }
    if (this.onClose) this.onClose(code, reason)
  }

  closeWaiterDone(ws, handle) {
    const waiters = this.closeWaiters.get(ws)
    this.closeWaiters.delete(ws)
    try {
      handle()
    } finally {
      if (waiters) for (const resolve of waiters) resolve()
    }
  }

  closeLogsWebSocket() {
    return new Promise((resolve) => {
      if (this.closeTimeout) {
        clearTimeout(this.closeTimeout)
        this.closeTimeout = null
      }
      const ws = this.ws
      if (!ws) {
        this.connecting = false
        resolve()
        return
      }
      console.log('Closing logs WebSocket connection')
      if (!this.closeWaiters.has(ws)) this.closeWaiters.set(ws, [])
      this.closeWaiters.get(ws).push(resolve)
      try {
        ws.close(1000, 'User navigated away')
      } catch (err) {
        console.error('Error closing WebSocket:', err)
      }
      // The server may never answer the close; let the socket go after a bounded wait.
      const timer = setTimeout(() => {
        if (this.closeTimeout === timer) this.closeTimeout = null
        if (!this.closeWaiters.has(ws)) return // the close event came first
        console.log('WebSocket close timed out, forcing cleanup')
        this.closeWaiterDone(ws, () => {
          try {
            this.handleClose(ws, 1006, 'Timeout while closing')
          } catch (err) {
            console.error('Error calling original onclose handler:', err)
          }
          if (this.ws === ws) this.ws = null
          this.connecting = false
        })
      }, CLOSE_TIMEOUT_MS)
      // The close event may already have been handled synchronously by close().
      if (this.closeWaiters.has(ws)) this.closeTimeout = timer
      else clearTimeout(timer)
    })
  }

  async reconnectLogsWebSocket(params, callbacks) {
    try {
      await this.closeLogsWebSocket()
      await new Promise((r) => setTimeout(r, RECONNECT_PAUSE_MS))
      this.connectLogsWebSocket(params, callbacks)
    } catch (err) {
      console.error('Error reconnecting WebSocket:', err)
      this.error = 'Error reconnecting to logs'
      if (callbacks && callbacks.onError) callbacks.onError(this.error)
    }
  }
}

export const logStreamManager = new LogStreamManager()
