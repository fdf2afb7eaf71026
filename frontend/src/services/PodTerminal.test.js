import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { PodTerminal } from './PodTerminal.js'
import { FakeWebSocket } from '../testing/FakeWebSocket.js'
import { FakeTerminal, FakeFitAddon } from '../testing/FakeTerminal.js'

const deps = { Terminal: FakeTerminal, FitAddon: FakeFitAddon }
const opts = { contextName: 'ctx', namespace: 'shop', podName: 'web-1', containerName: '' }
let errorSpy

beforeEach(() => {
  vi.useFakeTimers()
  FakeWebSocket.reset()
  FakeTerminal.instances = []
  vi.stubGlobal('WebSocket', FakeWebSocket)
  window.runtime = { streamToken: 'zq9tok' }
  document.body.innerHTML = '<div id="term"></div>'
  vi.spyOn(console, 'log').mockImplementation(() => {})
  errorSpy = vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  delete window.runtime
})

async function openTerminal(options = opts) {
  const t = new PodTerminal(options, deps)
  const init = t.initialize('term')
  FakeWebSocket.last().open()
  await init
  return t
}

describe('addresses', () => {
  it('desktop window: fixed loopback port, empty container, token last', async () => {
    const t = new PodTerminal(opts, deps)
    expect(t.socketUrl()).toBe('ws://127.0.0.1:8081/api/pods/exec?contextName=ctx&namespace=shop&pod=web-1&container=&token=zq9tok')
  })
  it.each([
    ['http://localhost:5173/?token=x', 'ws://localhost:5173/api/pods/exec?'],
    ['https://127.0.0.1:9000/?token=x', 'ws://127.0.0.1:9000/api/pods/exec?'],
    ['https://tavrin.example:8443/?token=x', 'wss://tavrin.example:8443/api/pods/exec?'],
    ['http://box.lan:8090/?token=x', 'ws://box.lan:8090/api/pods/exec?'],
  ])('page at %s uses %s', async (href, prefix) => {
    const realWindowLocation = window.location
    Object.defineProperty(window, 'location', { value: new URL(href), configurable: true })
    delete window.runtime
    const { resetStreamToken } = await import('./streamEndpoint.js')
    resetStreamToken()
    try {
      expect(new PodTerminal(opts, deps).socketUrl().startsWith(prefix)).toBe(true)
    } finally {
      Object.defineProperty(window, 'location', { value: realWindowLocation, configurable: true })
      resetStreamToken()
    }
  })
})

describe('initialize and the open connection', () => {
  it('creates the emulator with the set-up, connects, fits and focuses', async () => {
    const t = await openTerminal()
    const term = FakeTerminal.instances[0]
    expect(term.settings).toMatchObject({ cursorBlink: true, fontSize: 14, scrollback: 1000, convertEol: true })
    expect(term.settings.theme.background).toBe('#1e1e1e')
    expect(term.lines.slice(0, 3)).toEqual(['Connecting to pod terminal...', '', 'Connecting to: web-1/default'])
    expect(term.cleared).toBe(1)
    expect(term.lines.slice(3)).toEqual(['Connected to pod terminal.', ''])
    expect(term.focused).toBe(1)
    expect(t.isReady).toBe(true)
    expect(term.options.disableStdin).toBe(false)
    // fit on open and fit after initialize each send the size
    expect(FakeWebSocket.last().sent).toEqual([new Uint8Array([1, 24, 80]), new Uint8Array([1, 24, 80])])
  })

  it('fails when the element is missing, without an emulator', async () => {
    const t = new PodTerminal(opts, deps)
    await expect(t.initialize('nope')).rejects.toThrow('Terminal container element with ID "nope" not found')
    expect(FakeTerminal.instances).toHaveLength(0)
  })

  it('a socket that cannot be created fails initialize with its own lines', async () => {
    vi.stubGlobal('WebSocket', function () {
      throw new SyntaxError('bad address')
    })
    const t = new PodTerminal(opts, deps)
    await expect(t.initialize('term')).rejects.toThrow('bad address')
    expect(FakeTerminal.instances[0].text().slice(3)).toEqual([
      '',
      'Error setting up connection: bad address',
      '',
      'Error initializing terminal: SyntaxError: bad address',
      'Please check your connection and try again.',
    ])
  })

  it('connect without an emulator fails', async () => {
    await expect(new PodTerminal(opts, deps).connect()).rejects.toThrow('Terminal not initialized')
  })

  it('forwards input only while open, and writes text and bytes as received', async () => {
    const t = new PodTerminal(opts, deps)
    const init = t.initialize('term')
    const term = FakeTerminal.instances[0]
    const ws = FakeWebSocket.last()
    term.type('early')
    expect(ws.sent).toEqual([])
    ws.open()
    await init
    ws.sent.length = 0
    term.type('ls\r')
    expect(ws.sent).toEqual(['ls\r'])
    ws.message('text')
    ws.message(new Uint8Array([104, 105]).buffer)
    expect(term.raw).toEqual(['text', new Uint8Array([104, 105])])
  })

  it.each([
    [24, 80, [1, 24, 80]],
    [24, 300, [1, 24, 44]],
    [256, 511, [1, 0, 255]],
  ])('resize of %i rows and %i columns sends bytes %j, changed or not', async (rows, cols, bytes) => {
    const t = await openTerminal()
    const ws = FakeWebSocket.last()
    ws.sent.length = 0
    t.fitAddon.next = { rows, cols }
    window.dispatchEvent(new Event('resize'))
    window.dispatchEvent(new Event('resize'))
    expect(ws.sent).toEqual([new Uint8Array(bytes), new Uint8Array(bytes)])
  })

  it('sends the one-byte keep-alive every 30 s while open', async () => {
    await openTerminal()
    const ws = FakeWebSocket.last()
    ws.sent.length = 0
    await vi.advanceTimersByTimeAsync(60000)
    expect(ws.sent).toEqual([new Uint8Array([2]), new Uint8Array([2])])
  })
})

describe('closing and retrying', () => {
  it('a normal close (1000) is not retried and leaves input off', async () => {
    await openTerminal()
    const term = FakeTerminal.instances[0]
    FakeWebSocket.last().serverClose(1000, '')
    await vi.advanceTimersByTimeAsync(10000)
    expect(FakeWebSocket.instances).toHaveLength(1)
    expect(term.text().slice(-1)).toEqual(['Connection closed.'])
    expect(term.options.disableStdin).toBe(true)
  })

  it('an unreachable server: 1/3, 2/3, 3/3, exhausted, three retry-failed lines', async () => {
    const t = new PodTerminal(opts, deps)
    const init = t.initialize('term')
    const outcome = init.then(() => 'ok', (e) => e.message)
    for (let i = 0; i < 4; i++) {
      FakeWebSocket.instances[i].fail()
      await vi.advanceTimersByTimeAsync(2000)
    }
    expect(FakeWebSocket.instances).toHaveLength(4)
    expect(await outcome).toBe('WebSocket closed: 1006 ')
    const attempt = [
      'Connecting to: web-1/default',
      '',
      'Connection error. Please check your network and authentication.',
      'Error details: WebSocket connection failed',
      '',
      '',
      'Connection closed.',
      'Reason: Server disconnected (Code: 1006)',
      '',
    ]
    const retryFailed = 'Reconnect failed. Press the "Refresh" button to try again.'
    expect(FakeTerminal.instances[0].text()).toEqual([
      'Connecting to pod terminal...',
      '',
      ...attempt, 'Attempting to reconnect (1/3)...',
      ...attempt, 'Attempting to reconnect (2/3)...',
      ...attempt, 'Attempting to reconnect (3/3)...',
      ...attempt, 'Press the "Refresh" button to reconnect.',
      retryFailed, retryFailed, retryFailed,
      '',
      'Error initializing terminal: Error: WebSocket closed: 1006 ',
      'Please check your connection and try again.',
    ])
    expect(errorSpy).toHaveBeenCalledWith('Reconnect failed:', expect.any(Error))
    expect(errorSpy).toHaveBeenCalledWith('WebSocket URL:', 'ws://127.0.0.1:8081/api/pods/exec?contextName=ctx&namespace=shop&pod=web-1&container=')
    expect(JSON.stringify([...console.log.mock.calls, ...errorSpy.mock.calls])).not.toContain('zq9tok')
  })

  it('a dropped open connection is retried after 2 s and the count resets on open', async () => {
    await openTerminal()
    const term = FakeTerminal.instances[0]
    FakeWebSocket.last().serverClose(1006, '')
    expect(term.lines.at(-1)).toBe('Attempting to reconnect (1/3)...')
    await vi.advanceTimersByTimeAsync(1999)
    expect(FakeWebSocket.instances).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(FakeWebSocket.instances).toHaveLength(2)
    FakeWebSocket.last().open()
    FakeWebSocket.last().serverClose(1006, '')
    expect(term.lines.at(-1)).toBe('Attempting to reconnect (1/3)...')
  })

  it('a server message, then the deadline close, then a new shell', async () => {
    await openTerminal()
    const term = FakeTerminal.instances[0]
    FakeWebSocket.last().message('session ended\r\n')
    FakeWebSocket.last().serverClose(1006, '')
    expect(term.raw).toContain('session ended\r\n')
    await vi.advanceTimersByTimeAsync(2000)
    FakeWebSocket.last().open()
    expect(term.lines.at(-2)).toBe('Connected to pod terminal.')
  })

  it('a connect that does not open within 15 s times out', async () => {
    const t = new PodTerminal(opts, deps)
    const init = t.initialize('term')
    const outcome = init.then(() => 'ok', (e) => e.message)
    await vi.advanceTimersByTimeAsync(15000)
    expect(await outcome).toBe('WebSocket connection timeout')
    expect(FakeTerminal.instances[0].text()).toContain('Connection timeout. Server might be unavailable.')
    expect(FakeWebSocket.last().closeCalls).toHaveLength(1)
  })
})

describe('chains', () => {
  it('refresh supersedes a pending chain, which settles as success and writes nothing more', async () => {
    const t = await openTerminal()
    const term = FakeTerminal.instances[0]
    FakeWebSocket.last().serverClose(1011, 'boom')
    // a retry is scheduled; refresh starts a new chain before it runs
    const refreshed = t.refresh()
    expect(term.lines.slice(-2)).toEqual(['\r\nRefreshing connection...', 'Connecting to: web-1/default'])
    FakeWebSocket.last().open()
    await refreshed
    await vi.advanceTimersByTimeAsync(5000)
    expect(FakeWebSocket.instances).toHaveLength(2)
  })

  it('updateOptions before ready only changes options; once ready it reconnects', async () => {
    const t = new PodTerminal(opts, deps)
    await t.updateOptions({ containerName: 'sidecar' })
    expect(FakeWebSocket.instances).toHaveLength(0)
    const init = t.initialize('term')
    expect(FakeWebSocket.last().url).toContain('container=sidecar')
    FakeWebSocket.last().open()
    await init
    const p = t.updateOptions({ containerName: 'app' })
    expect(FakeTerminal.instances[0].lines.slice(-2)).toEqual(['\r\nUpdating connection...', 'Connecting to: web-1/app'])
    FakeWebSocket.last().open()
    await p
  })

  it('after dispose nothing pending acts', async () => {
    const t = await openTerminal()
    const term = FakeTerminal.instances[0]
    const ws = FakeWebSocket.last()
    ws.serverClose(1006, '')
    t.dispose()
    const lines = term.lines.length
    await vi.advanceTimersByTimeAsync(40000)
    expect(FakeWebSocket.instances).toHaveLength(1)
    expect(term.lines.length).toBe(lines)
    expect(term.disposed).toBe(true)
    expect(t.terminal).toBeNull()
    expect(t.isReady).toBe(false)
  })

  it('dispose during initialize settles it quietly', async () => {
    const t = new PodTerminal(opts, deps)
    const init = t.initialize('term')
    const ws = FakeWebSocket.last()
    t.dispose()
    await expect(init).resolves.toBeUndefined()
    expect(ws.closeCalls).toEqual([[1000, 'User disconnected']])
    ws.serverClose(1000, 'User disconnected')
    expect(FakeTerminal.instances[0].lines).toEqual(['Connecting to pod terminal...', '', 'Connecting to: web-1/default'])
  })
})
