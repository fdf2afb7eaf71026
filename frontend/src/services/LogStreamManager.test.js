import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { LogStreamManager } from './LogStreamManager.js'
import { FakeWebSocket } from '../testing/FakeWebSocket.js'

const cluster = { contextName: 'kind one' }
const pod = { kind: 'Pod', metadata: { name: 'web-1', namespace: 'shop' }, spec: { containers: [{ name: 'app' }, { name: 'sidecar' }] } }
const deployment = { kind: 'Deployment', metadata: { name: 'web', namespace: 'shop' }, spec: { replicas: 2 } }
const statefulSet = { kind: 'StatefulSet', metadata: { name: 'db', namespace: 'data' }, spec: { replicas: 1 } }
const configMap = { kind: 'ConfigMap', metadata: { name: 'cfg', namespace: 'shop' } }
const ingress = { kind: 'Ingress', metadata: { name: 'ing', namespace: 'shop' }, spec: {} }

let manager
let cb
let logSpy
const params = (selectedResource, extra = {}) => ({ selectedResource, selectedCluster: cluster, selectedContainer: '', tailLines: 100, ...extra })
const callbacks = () => ({ onMessage: vi.fn(), onError: vi.fn(), onOpen: vi.fn(), onClose: vi.fn() })

beforeEach(() => {
  vi.useFakeTimers()
  FakeWebSocket.reset()
  vi.stubGlobal('WebSocket', FakeWebSocket)
  window.runtime = { streamToken: 's3cret' }
  logSpy = vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  manager = new LogStreamManager()
  cb = callbacks()
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  delete window.runtime
})

describe('addresses', () => {
  it.each([
    ['pod', params(pod, { selectedContainer: 'sidecar', tailLines: 500 }),
      'ws://127.0.0.1:8081/api/pods/logs?contextName=kind+one&namespace=shop&name=web-1&container=sidecar&tailLines=500&stripColors=true&token=s3cret'],
    ['deployment', params(deployment, { stripColors: false }),
      'ws://127.0.0.1:8081/api/deployments/logs?contextName=kind+one&namespace=shop&name=web&tailLines=100&stripColors=false&token=s3cret'],
    ['stateful set through the deployment endpoint', params(statefulSet),
      'ws://127.0.0.1:8081/api/deployments/logs?contextName=kind+one&namespace=data&name=db&tailLines=100&stripColors=true&token=s3cret'],
  ])('%s', (_t, p, url) => {
    manager.connectLogsWebSocket(p, cb)
    expect(FakeWebSocket.last().url).toBe(url)
    expect(manager.connecting).toBe(true)
  })

  it('outside the desktop window uses the page host and the token from the address', async () => {
    delete window.runtime
    const { resetStreamToken } = await import('./streamEndpoint.js')
    window.history.replaceState(null, '', '/?token=a%2Bb')
    resetStreamToken()
    manager.connectLogsWebSocket(params(pod), cb)
    expect(FakeWebSocket.last().url).toBe(
      `ws://${window.location.host}/api/pods/logs?contextName=kind+one&namespace=shop&name=web-1&container=&tailLines=100&stripColors=true&token=a%2Bb`,
    )
    window.history.replaceState(null, '', '/')
    resetStreamToken()
  })

  it('never writes the token into the console', () => {
    manager.connectLogsWebSocket(params(pod), cb)
    FakeWebSocket.last().fail()
    const logged = JSON.stringify([...console.log.mock.calls, ...console.error.mock.calls])
    expect(logged).toContain('Connecting to logs WebSocket: ws://127.0.0.1:8081/api/pods/logs?contextName=kind+one')
    expect(logged).not.toContain('s3cret')
  })

  it.each([['config map', configMap], ['ingress', ingress]])('%s opens nothing and calls nothing', (_t, obj) => {
    manager.connectLogsWebSocket(params(obj), cb)
    expect(FakeWebSocket.instances).toHaveLength(0)
    expect(manager.connecting).toBe(false)
    for (const f of Object.values(cb)) expect(f).not.toHaveBeenCalled()
  })

  it('extractContainers names pod containers only', () => {
    expect(manager.extractContainers(pod)).toEqual(['app', 'sidecar'])
    expect(manager.extractContainers(deployment)).toEqual([])
    expect(manager.extractContainers(null)).toEqual([])
  })
})

describe('stream life', () => {
  it('delivers open and messages unchanged', () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const ws = FakeWebSocket.last()
    ws.open()
    ws.message('line 1\n')
    ws.message('line 2')
    expect(cb.onOpen).toHaveBeenCalledOnce()
    expect(cb.onMessage.mock.calls).toEqual([['line 1\n'], ['line 2']])
    expect(manager.connecting).toBe(false)
    expect(ws.sent).toEqual([])
  })

  it('refuses a second connect while connecting, but takes its callbacks', () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const second = callbacks()
    manager.connectLogsWebSocket(params(deployment), second)
    expect(FakeWebSocket.instances).toHaveLength(1)
    expect(logSpy).toHaveBeenCalledWith('Already connecting to logs WebSocket, ignoring duplicate request')
    FakeWebSocket.last().open()
    expect(cb.onOpen).not.toHaveBeenCalled()
    expect(second.onOpen).toHaveBeenCalledOnce()
  })

  it('an unreachable server reports one error; the 1006 close adds none', () => {
    manager.connectLogsWebSocket(params(pod), cb)
    FakeWebSocket.last().fail()
    expect(cb.onError.mock.calls).toEqual([['Error connecting to logs']])
    expect(cb.onClose).toHaveBeenCalledWith(1006, '')
    expect(manager.ws).toBeNull()
    expect(manager.connecting).toBe(false)
  })

  it.each([
    [1011, '', ['Connection closed: Server disconnected']],
    [4000, 'pod gone', ['Connection closed: pod gone']],
    [1000, '', []],
    [1001, 'bye', []],
    [1006, '', []],
  ])('a close with code %i and reason %j reports %j', (code, reason, errors) => {
    manager.connectLogsWebSocket(params(pod), cb)
    const ws = FakeWebSocket.last()
    ws.open()
    ws.serverClose(code, reason)
    expect(cb.onError.mock.calls).toEqual(errors.map((e) => [e]))
    expect(cb.onClose).toHaveBeenCalledWith(code, reason)
  })

  it('reports a socket that cannot be created', () => {
    vi.stubGlobal('WebSocket', function () {
      throw new SyntaxError('bad url')
    })
    manager.connectLogsWebSocket(params(pod), cb)
    expect(cb.onError).toHaveBeenCalledWith('Error setting up WebSocket: bad url')
    expect(manager.connecting).toBe(false)
  })
})

describe('closing', () => {
  it('settles at once without a socket', async () => {
    manager.connecting = true
    await manager.closeLogsWebSocket()
    expect(manager.connecting).toBe(false)
  })

  it('settles when the close event comes in time', async () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const ws = FakeWebSocket.last()
    ws.open()
    const done = vi.fn()
    manager.closeLogsWebSocket().then(done)
    expect(ws.closeCalls).toEqual([[1000, 'User navigated away']])
    ws.serverClose(1000, 'User navigated away')
    await Promise.resolve()
    expect(done).toHaveBeenCalled()
    expect(cb.onClose).toHaveBeenCalledOnce()
    expect(manager.closeTimeout).toBeNull()
  })

  it('forces the clean-up after 300 ms, and a late close event changes nothing', async () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const ws = FakeWebSocket.last()
    ws.open()
    const done = vi.fn()
    manager.closeLogsWebSocket().then(done)
    await vi.advanceTimersByTimeAsync(299)
    expect(done).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toHaveBeenCalled()
    expect(cb.onClose.mock.calls).toEqual([[1006, 'Timeout while closing']])
    expect(logSpy).toHaveBeenCalledWith('WebSocket close timed out, forcing cleanup')
    expect(manager.ws).toBeNull()

    // a new stream is current when the old socket's close finally arrives
    manager.connectLogsWebSocket(params(deployment), cb)
    const next = FakeWebSocket.last()
    ws.serverClose(1011, '')
    expect(cb.onClose).toHaveBeenCalledTimes(1)
    expect(cb.onError).not.toHaveBeenCalled()
    expect(manager.ws).toBe(next)
    expect(manager.connecting).toBe(true)
  })

  it('two closes of the same socket both settle on its one close event', async () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const ws = FakeWebSocket.last()
    const a = vi.fn()
    const b = vi.fn()
    manager.closeLogsWebSocket().then(a)
    await vi.advanceTimersByTimeAsync(200)
    manager.closeLogsWebSocket().then(b)
    await vi.advanceTimersByTimeAsync(200) // the first time-out was cancelled
    expect(a).not.toHaveBeenCalled()
    ws.serverClose(1000, '')
    await vi.advanceTimersByTimeAsync(0)
    expect(a).toHaveBeenCalled()
    expect(b).toHaveBeenCalled()
    expect(cb.onClose).toHaveBeenCalledOnce()
  })
})

describe('reconnecting', () => {
  it('closes, pauses 100 ms, then connects the new stream', async () => {
    manager.connectLogsWebSocket(params(pod), cb)
    const first = FakeWebSocket.last()
    first.open()
    const next = callbacks()
    const p = manager.reconnectLogsWebSocket(params(pod, { tailLines: 500 }), next)
    first.serverClose(1000, '')
    await vi.advanceTimersByTimeAsync(99)
    expect(FakeWebSocket.instances).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await p
    expect(FakeWebSocket.instances).toHaveLength(2)
    expect(FakeWebSocket.last().url).toContain('tailLines=500')
    FakeWebSocket.last().message('x')
    expect(next.onMessage).toHaveBeenCalledWith('x')
  })

  it('overlapping reconnects keep one socket current', async () => {
    manager.connectLogsWebSocket(params(pod), cb)
    FakeWebSocket.last().open()
    const one = callbacks()
    const two = callbacks()
    const p1 = manager.reconnectLogsWebSocket(params(pod), one)
    const p2 = manager.reconnectLogsWebSocket(params(deployment), two)
    await vi.advanceTimersByTimeAsync(1000)
    await Promise.all([p1, p2])
    expect(FakeWebSocket.instances).toHaveLength(2)
    FakeWebSocket.last().open()
    expect(two.onOpen).toHaveBeenCalledOnce()
    expect(one.onOpen).not.toHaveBeenCalled()
  })

  it('reports a failed reconnect to the given onError', async () => {
    manager.closeLogsWebSocket = () => Promise.reject(new Error('boom'))
    const next = callbacks()
    await manager.reconnectLogsWebSocket(params(pod), next)
    expect(next.onError).toHaveBeenCalledWith('Error reconnecting to logs')
    expect(manager.error).toBe('Error reconnecting to logs')
  })
})
