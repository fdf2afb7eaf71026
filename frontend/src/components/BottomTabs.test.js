import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { FakeWebSocket } from '../testing/FakeWebSocket.js'

// The terminal client has its own tests; here a recorder stands in for it.
const terminals = []
const terminalFailures = []
vi.mock('../services/PodTerminal.js', () => ({
  PodTerminal: class {
    constructor(options) {
      this.options = options
      this.calls = []
      this.initResult = terminalFailures.length ? Promise.reject(terminalFailures.shift()) : Promise.resolve()
      terminals.push(this)
    }
    initialize(id) {
      this.calls.push(['initialize', id, !!document.getElementById(id)])
      return this.initResult
    }
    updateOptions(o) {
      this.calls.push(['updateOptions', o])
      return Promise.resolve()
    }
    refresh() {
      this.calls.push(['refresh'])
      return Promise.resolve()
    }
    dispose() {
      this.calls.push(['dispose'])
    }
  },
}))

const { default: BottomTabs } = await import('./BottomTabs.vue')
const { logStreamManager } = await import('../services/LogStreamManager.js')

const cluster = { contextName: 'ctx' }
const pod = (name, containers = ['app'], uid = name) => ({
  kind: 'Pod',
  metadata: { name, namespace: 'shop', uid },
  spec: { containers: containers.map((n) => ({ name: n })) },
})
const deployment = { kind: 'Deployment', metadata: { name: 'web', namespace: 'shop', uid: 'dep' }, spec: { replicas: 1 } }
const configMap = { kind: 'ConfigMap', metadata: { name: 'cfg', namespace: 'shop', uid: 'cm' } }

let service
let wrapper
beforeEach(() => {
  vi.useFakeTimers()
  FakeWebSocket.reset()
  terminals.length = 0
  localStorage.clear()
  vi.stubGlobal('WebSocket', FakeWebSocket)
  window.runtime = { streamToken: 't' }
  service = {
    DescribePod: vi.fn(async (c, ns, name) => ({ success: true, msg: '', data: 'Name: ' + name })),
    DescribeDeployment: vi.fn(async () => ({ success: true, msg: '', data: 'Name: web' })),
    DescribeConfigMap: vi.fn(async () => ({ success: true, msg: '', data: 'Name: cfg' })),
  }
  window.tavrin = { services: { clusterService: service } }
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  // a fresh manager record for each test
  Object.assign(logStreamManager, { ws: null, connecting: false, closeTimeout: null, error: '' })
  logStreamManager.closeWaiters.clear()
})
afterEach(() => {
  wrapper && wrapper.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
  delete window.tavrin
  delete window.runtime
})

// Mounts the panel and plays App's part: a "tab-changed" event changes selectedTab.
async function mountPanel(resource, selectedTab = 'logs') {
  // the panel may ask for a tab while it is still being set up
  let w = null
  const onTabChanged = (tab) => Promise.resolve().then(() => w.setProps({ selectedTab: tab }))
  w = mount(BottomTabs, {
    props: { selectedResource: resource, selectedCluster: cluster, selectedTab, 'onTab-changed': onTabChanged },
    attachTo: document.body,
  })
  wrapper = w
  await settle()
  return wrapper
}
async function settle() {
  await vi.advanceTimersByTimeAsync(500)
  await flushPromises()
}
const frame = () => vi.advanceTimersByTimeAsync(20)
const buttons = (w) => w.findAll('.tabs button').map((b) => b.text())
const clickTab = async (w, label) => {
  await w.findAll('.tabs button').find((b) => b.text() === label).trigger('click')
  await settle()
}
const tabChanges = (w) => (w.emitted('tab-changed') || []).map((e) => e[0])

describe('logs', () => {
  it('first object opens on Logs, asking 100 lines without colour codes', async () => {
    const w = await mountPanel(pod('web-1'))
    expect(buttons(w)).toEqual(['Describe', 'Logs', 'Terminal'])
    expect(w.find('.tabs button.active').text()).toBe('Logs')
    const ws = FakeWebSocket.last()
    expect(ws.url).toContain('/api/pods/logs?contextName=ctx&namespace=shop&name=web-1&container=app&tailLines=100&stripColors=true')
    ws.message('old')
    ws.open()
    ws.message('a\n')
    ws.message('b\n')
    await frame()
    expect(w.find('.logs-container pre').text()).toBe('a\nb')
    expect(w.find('.lines-select').element.value).toBe('100')
    expect(w.findAll('.lines-select option').map((o) => o.text())).toEqual(['10 lines', '50 lines', '100 lines', '500 lines', '1000 lines'])
    expect(w.find('.container-select').exists()).toBe(false)
  })

  it('a config map on Logs: Describe only, empty log view, log actions, no socket', async () => {
    const w = await mountPanel(configMap)
    expect(buttons(w)).toEqual(['Describe'])
    expect(w.find('.logs-container pre').text()).toBe('')
    expect(w.find('.lines-select').exists()).toBe(true)
    expect(w.find('[title="Clear logs"]').exists()).toBe(true)
    expect(FakeWebSocket.instances).toHaveLength(0)
  })

  it('500 lines reconnects asking for 500; Clear empties the view while the stream goes on', async () => {
    const w = await mountPanel(pod('web-1'))
    FakeWebSocket.last().open()
    FakeWebSocket.last().message('x\n')
    await w.find('.lines-select').setValue('500')
    FakeWebSocket.instances[0].serverClose(1000, '')
    await settle()
    expect(FakeWebSocket.last().url).toContain('tailLines=500')
    const ws = FakeWebSocket.last()
    ws.open()
    ws.message('one\n')
    await frame()
    ws.message('lost\n') // arrives in the same frame as the click
    await w.find('[title="Clear logs"]').trigger('click')
    expect(w.find('.logs-container pre').text()).toBe('')
    ws.message('two\n')
    await frame()
    expect(w.find('.logs-container pre').text()).toBe('two')
  })

  it('a long fast stream: every message in order, no line split between drawn blocks, partial lines joined', async () => {
    const w = await mountPanel(pod('web-1'))
    const ws = FakeWebSocket.last()
    ws.open()
    let sent = ''
    // About 400 KB over a few frames, with a line that arrives in three messages.
    for (let f = 0; f < 8; f++) {
      for (let i = 0; i < 800; i++) {
        const line = `frame ${f} line ${i} ${'x'.repeat(i % 90)}\n`
        ws.message(line)
        sent += line
      }
      for (const part of ['split ', 'across ', 'messages\n']) {
        ws.message(part)
        sent += part
      }
      ws.message('no end yet ')
      sent += 'no end yet '
      await frame()
    }
    const pre = w.find('.logs-container pre').element
    expect(pre.textContent).toBe(sent)
    const blocks = [...pre.querySelectorAll('*')].filter((el) => el.firstChild && el.firstChild.nodeType === Node.TEXT_NODE).map((el) => el.textContent)
    expect(blocks.length).toBeGreaterThan(2)
    for (const b of blocks.slice(0, -1)) expect(b.endsWith('\n')).toBe(true)
    await w.find('[title="Clear logs"]').trigger('click')
    expect(pre.textContent).toBe('')
    ws.message('after\n')
    await frame()
    expect(w.find('.logs-container pre').element.textContent).toBe('after\n')
  })

  it('container chooser: app first, sidecar reconnects, a later pod with sidecar keeps it', async () => {
    const w = await mountPanel(pod('web-1', ['app', 'sidecar']))
    const chooser = w.find('.container-select')
    expect(chooser.attributes('title')).toBe('Select container')
    expect(chooser.element.value).toBe('app')
    await chooser.setValue('sidecar')
    await settle()
    expect(FakeWebSocket.last().url).toContain('container=sidecar')
    await w.setProps({ selectedResource: pod('web-2', ['init', 'sidecar']) })
    await settle()
    expect(FakeWebSocket.last().url).toContain('name=web-2&container=sidecar')
    await w.setProps({ selectedResource: pod('web-3', ['main']) })
    await settle()
    expect(FakeWebSocket.last().url).toContain('name=web-3&container=main')
  })

  it('a stream error shows on Logs; clicking the active tab clears it', async () => {
    const w = await mountPanel(pod('web-1'))
    FakeWebSocket.last().fail()
    await flushPromises()
    expect(w.find('.error').text()).toBe('Error connecting to logs')
    await clickTab(w, 'Logs')
    expect(w.find('.error').exists()).toBe(false)
    expect(tabChanges(w)).toEqual([])
  })

  it('an object with the same uid changes nothing', async () => {
    const w = await mountPanel(pod('web-1'))
    await w.setProps({ selectedResource: { ...pod('web-1') } })
    await settle()
    expect(FakeWebSocket.instances).toHaveLength(1)
  })
})

describe('describe', () => {
  it('fetches by kind and shows the text', async () => {
    const w = await mountPanel(deployment, 'describe')
    expect(service.DescribeDeployment).toHaveBeenCalledWith('ctx', 'shop', 'web')
    expect(w.find('.describe-container pre').text()).toBe('Name: web')
    expect(buttons(w)).toEqual(['Describe', 'Logs'])
  })

  it.each([
    ['success with empty data', () => service.DescribePod.mockResolvedValueOnce({ success: true, msg: '', data: '' }), 'Error generating description: Error: failed to get description'],
    ['success false with a message', () => service.DescribePod.mockResolvedValueOnce({ success: false, msg: 'pod gone', data: '' }), 'Error generating description: Error: pod gone'],
    ['a failed bridge call', () => service.DescribePod.mockRejectedValueOnce('bridge broke'), 'Error generating description: bridge broke'],
  ])('%s', async (_t, arrange, text) => {
    arrange()
    const w = await mountPanel(pod('web-1'), 'describe')
    expect(w.find('.error').text()).toBe(text)
    expect(console.error).toHaveBeenCalledWith('Error generating description:', expect.anything())
  })

  it('shows Loading... while fetching', async () => {
    let release
    service.DescribePod.mockReturnValueOnce(new Promise((r) => (release = r)))
    wrapper = mount(BottomTabs, { props: { selectedResource: pod('web-1'), selectedCluster: cluster, selectedTab: 'describe' } })
    await flushPromises()
    expect(wrapper.find('.loading').text()).toBe('Loading...')
    release({ success: true, msg: '', data: 'done' })
    await flushPromises()
    expect(wrapper.find('pre').text()).toBe('done')
  })

  it('a late answer for an object no longer shown does not replace the description', async () => {
    let releaseFirst
    service.DescribePod.mockReturnValueOnce(new Promise((r) => (releaseFirst = r)))
    const w = await mountPanel(pod('web-1'), 'describe')
    await w.setProps({ selectedResource: pod('web-2') })
    await settle()
    expect(w.find('pre').text()).toBe('Name: web-2')
    releaseFirst({ success: true, msg: '', data: 'Name: web-1' })
    await flushPromises()
    expect(w.find('pre').text()).toBe('Name: web-2')
    expect(w.find('.loading').exists()).toBe(false)
  })
})

describe('tab flows', () => {
  it('Logs to Terminal closes the stream and starts a terminal; back disposes it and reconnects', async () => {
    const w = await mountPanel(pod('web-1'))
    const ws = FakeWebSocket.last()
    ws.open()
    await clickTab(w, 'Terminal')
    expect(tabChanges(w)).toEqual(['terminal'])
    expect(ws.closeCalls).toEqual([[1000, 'User navigated away']])
    expect(terminals).toHaveLength(1)
    expect(terminals[0].options).toEqual({ contextName: 'ctx', namespace: 'shop', podName: 'web-1', containerName: 'app' })
    expect(terminals[0].calls).toEqual([['initialize', 'terminal-container', true]])
    expect(w.find('[title="Refresh terminal"]').exists()).toBe(true)
    await clickTab(w, 'Logs')
    expect(terminals[0].calls.at(-1)).toEqual(['dispose'])
    expect(FakeWebSocket.instances).toHaveLength(2)
    await clickTab(w, 'Terminal')
    expect(terminals).toHaveLength(2)
  })

  it('a deployment chosen on Terminal switches to Describe and fetches', async () => {
    const w = await mountPanel(pod('web-1'), 'terminal')
    await w.setProps({ selectedResource: deployment })
    await settle()
    expect(tabChanges(w)).toEqual(['describe'])
    expect(service.DescribeDeployment).toHaveBeenCalled()
    expect(terminals[0].calls.at(-1)).toEqual(['dispose'])
  })

  it('a failing terminal shows its error and is disposed; Refresh starts a new one', async () => {
    terminalFailures.push(new Error('WebSocket closed: 1006 '))
    const w = await mountPanel(pod('web-1'), 'terminal')
    expect(w.find('.terminal-container .error').element.textContent).toBe('Error initializing terminal: Error: WebSocket closed: 1006 ')
    expect(console.error).toHaveBeenCalledWith('Error initializing pod terminal:', expect.any(Error))
    expect(terminals[0].calls.at(-1)).toEqual(['dispose'])
    await w.find('[title="Refresh terminal"]').trigger('click')
    await settle()
    expect(terminals).toHaveLength(2)
    expect(w.find('#terminal-container').exists()).toBe(true)
    // with a terminal, Refresh and a container change refresh it in place
    await w.find('[title="Refresh terminal"]').trigger('click')
    expect(terminals[1].calls.slice(-2)).toEqual([['updateOptions', { containerName: 'app' }], ['refresh']])
  })

  it('a config map chosen on Terminal switches to Describe', async () => {
    const w = await mountPanel(configMap, 'terminal')
    expect(tabChanges(w)).toEqual(['describe'])
    expect(service.DescribeConfigMap).toHaveBeenCalledOnce()
    expect(terminals).toHaveLength(0)
  })

  it('unmounting closes the stream and disposes the terminal', async () => {
    const w = await mountPanel(pod('web-1'), 'terminal')
    const t = terminals[0]
    w.unmount()
    wrapper = null
    expect(t.calls.at(-1)).toEqual(['dispose'])
  })
})

describe('resizing', () => {
  it('dragging 50 up adds 50, far down stops at 100, and the height survives a new panel', async () => {
    const w = await mountPanel(configMap, 'describe')
    const panel = () => w.find('.bottom-tabs').element.style.height
    expect(panel()).toBe('300px')
    await w.find('.resize-handle').trigger('mousedown', { clientY: 500 })
    document.dispatchEvent(new MouseEvent('mousemove', { clientY: 450 }))
    await flushPromises()
    expect(panel()).toBe('350px')
    document.dispatchEvent(new MouseEvent('mouseup'))
    expect(localStorage.getItem('bottomTabsHeight')).toBe('350')
    await w.find('.resize-handle').trigger('mousedown', { clientY: 100 })
    document.dispatchEvent(new MouseEvent('mousemove', { clientY: 900 }))
    document.dispatchEvent(new MouseEvent('mouseup'))
    await flushPromises()
    expect(panel()).toBe('100px')
    w.unmount()
    localStorage.setItem('bottomTabsHeight', '420')
    const again = await mountPanel(configMap, 'describe')
    expect(again.find('.bottom-tabs').element.style.height).toBe('420px')
  })

  it('a stored value that is not a number is ignored', async () => {
    localStorage.setItem('bottomTabsHeight', 'tall')
    const w = await mountPanel(configMap, 'describe')
    expect(w.find('.bottom-tabs').element.style.height).toBe('300px')
  })

  it('moves without a drag change nothing', async () => {
    const w = await mountPanel(configMap, 'describe')
    document.dispatchEvent(new MouseEvent('mousemove', { clientY: 10 }))
    document.dispatchEvent(new MouseEvent('mouseup'))
    await flushPromises()
    expect(w.find('.bottom-tabs').element.style.height).toBe('300px')
    expect(localStorage.getItem('bottomTabsHeight')).toBeNull()
  })
})
