import { Terminal } from '@xterm/xterm'
import { FitAddon } from '@xterm/addon-fit'
import { streamUrl, loggableUrl } from './streamEndpoint.js'

const CONNECT_TIMEOUT_MS = 15000
const RETRY_DELAY_MS = 2000
const KEEPALIVE_MS = 30000
const WS_CONNECTING = 0
const WS_OPEN = 1

const TERMINAL_SETTINGS = {
  cursorBlink: true,
  fontSize: 14,
  fontFamily: 'Consolas, "Courier New", monospace',
  scrollback: 1000,
  convertEol: true,
  disableStdin: false,
  theme: {
    background: '#1e1e1e',
    foreground: '#e0e0e0',
    cursor: '#ffffff',
    selectionBackground: 'rgba(255, 255, 255, 0.3)',
    black: '#000000',
    red: '#e06c75',
    green: '#98c379',
    yellow: '#e5c07b',
    blue: '#61afef',
    magenta: '#c678dd',
    cyan: '#56b6c2',
    white: '#d0d0d0',
    brightBlack: '#808080',
    brightRed: '#f44747',
    brightGreen: '#b5cea8',
    brightYellow: '#dcdcaa',
    brightBlue: '#569cd6',
    brightMagenta: '#c586c0',
    brightCyan: '#9cdcfe',
    brightWhite: '#ffffff',
  },
}

// One shell in a pod, shown in an xterm emulator. A connect started by initialize,
// updateOptions or refresh, together with the retries it schedules, forms a chain;
// only the newest chain may touch the emulator, the timers or the input switch.
// Superseded chains settle their pending connects as successes so that callers
// waiting on them move on.
export class PodTerminal {
  constructor(options = {}, deps = {}) {
    this.terminal = null
    this.fitAddon = null
    this.ws = null
    this.container = null
    this.options = { contextName: '', namespace: '', podName: '', containerName: '', ...options }
    this.isReady = false
    this.resizeHandler = null
    this.reconnectAttempts = 0
    this.maxReconnectAttempts = 3
    this.connectTimeout = null
    this.pingInterval = null

    this.TerminalClass = deps.Terminal || Terminal
    this.FitAddonClass = deps.FitAddon || FitAddon
    this.chain = 0
    this.disposed = false
    this.pending = [] // { chain, resolve } of connects not yet settled
    this.retryTimers = new Set()
    this.closedWhileConnecting = new WeakSet()
  }

  socketUrl() {
    const o = this.options
    return streamUrl('/api/pods/exec', [
      ['contextName', o.contextName ?? ''],
      ['namespace', o.namespace ?? ''],
      ['pod', o.podName ?? ''],
      ['container', o.containerName || ''],
    ])
  }

  startChain() {
    this.chain += 1
    const stale = this.pending
    this.pending = []
    for (const p of stale) p.resolve()
    for (const t of this.retryTimers) clearTimeout(t)
    this.retryTimers.clear()
    return this.chain
  }

  isCurrent(chain) {
    return !this.disposed && chain === this.chain
  }

  write(line) {
    if (this.terminal) this.terminal.writeln(line)
  }

  async initialize(elementId) {
    const chain = this.startChain()
    try {
      const el = document.getElementById(elementId)
      if (!el) throw new Error('Terminal container element with ID "' + elementId + '" not found')
      this.container = el
      this.terminal = new this.TerminalClass({ ...TERMINAL_SETTINGS, theme: { ...TERMINAL_SETTINGS.theme } })
      this.fitAddon = new this.FitAddonClass()
      this.terminal.loadAddon(this.fitAddon)
      this.terminal.open(el)
      this.write('Connecting to pod terminal...')
      this.write('')
      this.terminal.onData((data) => {
        if (this.disposed) return
        const ws = this.ws
        if (ws && ws.readyState === WS_OPEN) ws.send(data)
      })
      await this.connectInChain(chain)
      if (this.disposed) return
      this.fit()
      this.terminal.focus()
      this.resizeHandler = () => this.fit()
      window.addEventListener('resize', this.resizeHandler)
      this.isReady = true
    } catch (err) {
      console.error('Error initializing terminal:', err)
      if (this.terminal && !this.disposed) {
        this.write('\r\nError initializing terminal: ' + String(err))
        this.write('Please check your connection and try again.')
      }
      throw err
    }
  }

  connect() {
    return this.connectInChain(this.startChain())
  }

  connectInChain(chain) {
    return new Promise((resolve, reject) => {
      let settled = false
      const entry = { chain, resolve: () => succeed() }
      const succeed = () => {
        if (settled) return
        settled = true
        this.pending = this.pending.filter((p) => p !== entry)
        resolve()
      }
      const fail = (err) => {
        if (settled) return
        settled = true
        this.pending = this.pending.filter((p) => p !== entry)
        reject(err)
      }
      if (!this.terminal) {
        fail(new Error('Terminal not initialized'))
        return
      }
      this.pending.push(entry)
      this.closeConnection()
      const url = this.socketUrl()
      console.log('Connecting to terminal WebSocket: ' + loggableUrl(url))
      this.write('Connecting to: ' + this.options.podName + '/' + (this.options.containerName || 'default'))

      let ws = null
      const active = () => this.isCurrent(chain) && ws !== null && ws === this.ws
      this.connectTimeout = setTimeout(() => {
        if (!active()) return
        this.connectTimeout = null
        if (ws.readyState === WS_OPEN) return
        console.error('WebSocket connection timeout')
        this.write('\r\nConnection timeout. Server might be unavailable.')
        try {
          ws.close()
        } catch (err) {
          console.error('Error closing terminal WebSocket:', err)
        }
        fail(new Error('WebSocket connection timeout'))
      }, CONNECT_TIMEOUT_MS)

      try {
        ws = new WebSocket(url)
        ws.binaryType = 'arraybuffer'
        this.ws = ws
      } catch (err) {
        console.error('Error setting up terminal WebSocket:', err)
        this.write('\r\nError setting up connection: ' + (err && err.message !== undefined ? err.message : String(err)))
        clearTimeout(this.connectTimeout)
        this.connectTimeout = null
        fail(err)
        return
      }

      ws.onopen = () => {
        if (!active()) {
          console.log('Terminal WebSocket connection established')
          return
        }
        console.log('Terminal WebSocket connection established')
        this.clearConnectTimeout()
        this.reconnectAttempts = 0
        this.terminal.clear()
        this.write('Connected to pod terminal.')
        this.write('')
        this.terminal.options.disableStdin = false
        this.fit()
        this.clearPing()
        this.pingInterval = setInterval(() => {
          if (this.ws === ws && ws.readyState === WS_OPEN) ws.send(new Uint8Array([2]))
        }, KEEPALIVE_MS)
        succeed()
      }

      ws.onmessage = (event) => {
        if (!active()) return
        const data = event.data
        if (typeof data === 'string') this.terminal.write(data)
        else if (data instanceof ArrayBuffer) this.terminal.write(new Uint8Array(data))
        else if (ArrayBuffer.isView(data)) this.terminal.write(new Uint8Array(data.buffer, data.byteOffset, data.byteLength))
      }

      ws.onerror = (event) => {
        console.error('Terminal WebSocket error:', event)
        console.error('WebSocket readyState:', ws ? ws.readyState : 'null')
        console.error('WebSocket URL:', loggableUrl(url))
        console.error('Error event:', event)
        if (!active()) return
        this.write('\r\nConnection error. Please check your network and authentication.')
        this.write('Error details: WebSocket connection failed')
      }

      ws.onclose = (event) => {
        const code = event.code
        const reason = event.reason || ''
        if (this.closedWhileConnecting.has(ws)) console.log('Connection closed while in CONNECTING state')
        console.log('Terminal WebSocket connection closed: ' + code + ' ' + reason)
        if (!active()) return
        this.clearConnectTimeout()
        this.clearPing()
        this.terminal.options.disableStdin = true
        this.write('\r\n\r\nConnection closed.')
        if (code === 1000 || code === 1001) {
          succeed()
          return
        }
        this.write('Reason: ' + (reason || 'Server disconnected') + ' (Code: ' + code + ')')
        this.write('')
        if (this.reconnectAttempts < this.maxReconnectAttempts) {
          this.reconnectAttempts += 1
          this.write('Attempting to reconnect (' + this.reconnectAttempts + '/' + this.maxReconnectAttempts + ')...')
          const timer = setTimeout(() => {
            this.retryTimers.delete(timer)
            if (!this.isCurrent(chain)) return
            this.connectInChain(chain).then(succeed, (retryErr) => {
              console.error('Reconnect failed:', retryErr)
              if (this.isCurrent(chain)) {
                this.write('Reconnect failed. Press the "Refresh" button to try again.')
              }
              fail(retryErr)
            })
          }, RETRY_DELAY_MS)
          this.retryTimers.add(timer)
          return
        }
        this.write('Press the "Refresh" button to reconnect.')
        fail(new Error('WebSocket closed: ' + code + ' ' + reason))
      }
    })
  }

  clearConnectTimeout() {
    if (this.connectTimeout) {
      clearTimeout(this.connectTimeout)
      this.connectTimeout = null
    }
  }

  clearPing() {
    if (this.pingInterval) {
      clearInterval(this.pingInterval)
      this.pingInterval = null
    }
  }

  fit() {
    if (this.disposed || !this.terminal || !this.fitAddon) return
    try {
      this.fitAddon.fit()
      const ws = this.ws
      if (ws && ws.readyState === WS_OPEN) {
        // The byte form carries each size in one byte; larger sizes wrap.
        ws.send(new Uint8Array([1, this.terminal.rows & 0xff, this.terminal.cols & 0xff]))
      }
    } catch (err) {
      console.error('Error resizing terminal:', err)
    }
  }

  closeConnection() {
    this.clearConnectTimeout()
    this.clearPing()
    const ws = this.ws
    if (!ws) return
    console.log('Closing WebSocket connection, current state: ' + ws.readyState)
    if (ws.readyState === WS_OPEN || ws.readyState === WS_CONNECTING) {
      if (ws.readyState === WS_CONNECTING) this.closedWhileConnecting.add(ws)
      try {
        ws.close(1000, 'User disconnected')
      } catch (err) {
        console.error('Error closing terminal WebSocket:', err)
      }
    }
    this.ws = null
  }

  async updateOptions(options) {
    this.options = { ...this.options, ...options }
    if (this.isReady && !this.disposed) {
      this.reconnectAttempts = 0
      this.write('\r\nUpdating connection...')
      await this.connect()
    }
  }

  async refresh() {
    if (!this.terminal || this.disposed) return
    this.reconnectAttempts = 0
    this.write('\r\nRefreshing connection...')
    await this.connect()
    if (this.disposed) return
    this.fit()
    this.terminal.focus()
  }

  dispose() {
    if (this.resizeHandler) {
      window.removeEventListener('resize', this.resizeHandler)
      this.resizeHandler = null
    }
    this.clearConnectTimeout()
    this.clearPing()
    this.closeConnection()
    this.disposed = true
    this.startChain()
    if (this.terminal) {
      try {
        this.terminal.dispose()
      } catch (err) {
        console.error('Error disposing terminal:', err)
      }
    }
    this.terminal = null
    this.fitAddon = null
    this.container = null
    this.isReady = false
  }
}
