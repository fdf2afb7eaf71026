import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import App from './App.vue'
import { FakeWebSocket } from './testing/FakeWebSocket.js'

const env = (data, success = true, msg = '') => ({ success, msg, data })
const pod = (name, uid = name) => ({ metadata: { name, namespace: 'shop', uid }, spec: { containers: [{ name: 'app' }] }, status: { phase: 'Running' } })

let service
let wrapper
function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

beforeEach(() => {
  FakeWebSocket.reset()
  vi.stubGlobal('WebSocket', FakeWebSocket)
  window.runtime = { streamToken: 't' }
  service = {
    GetClusters: vi.fn(async () => env([{ contextName: 'alpha' }, { contextName: 'beta' }])),
    GetPods: vi.fn(async () => env([pod('web-1'), pod('web-2')])),
    GetDeployments: vi.fn(async () => env([{ metadata: { name: 'web', namespace: 'shop', uid: 'd' }, spec: { replicas: 1 }, status: {} }])),
    GetStatefulSets: vi.fn(async () => env([])),
    GetConfigMaps: vi.fn(async () => env([])),
    GetIngresses: vi.fn(async () => env([{ metadata: { name: 'ing', namespace: 'shop', uid: 'i' }, spec: {} }])),
    DescribePod: vi.fn(async () => env('Name: web-1')),
    DeletePod: vi.fn(async () => env(null)),
    DeleteIngress: vi.fn(async () => env(null)),
    RestartDeployment: vi.fn(async () => env(null)),
    RestartStatefulSet: vi.fn(async () => env(null)),
  }
  window.tavrin = { services: { clusterService: service } }
  vi.spyOn(window, 'alert').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper && wrapper.unmount()
  wrapper = null
  vi.unstubAllGlobals()
  delete window.tavrin
  delete window.runtime
})

async function start() {
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return wrapper
}
const navItem = (w, label) => w.findAll('.nav-item').find((n) => n.text() === label)
const clusterItem = (w, name) => w.findAll('.cluster-item').find((n) => n.text() === name)
async function choose(w, clusterName, kindLabel) {
  await clusterItem(w, clusterName).trigger('click')
  if (kindLabel) await navItem(w, kindLabel).trigger('click')
  await flushPromises()
}

describe('start and navigation', () => {
  it('starts with the clusters, only CLUSTERS, and an empty ingress table', async () => {
    const w = await start()
    expect(w.findAll('.cluster-item').map((c) => c.text())).toEqual(['alpha', 'beta'])
    expect(w.findAll('.section-title').map((s) => s.text())).toEqual(['CLUSTERS'])
    expect(w.find('.ingresses-container').exists()).toBe(true)
    expect(w.findAll('th').map((h) => h.text())).toEqual(['Name', 'Namespace', 'Class', 'Age'])
    expect(w.findAll('tbody tr')).toHaveLength(0)
    expect(w.find('.bottom-tabs').exists()).toBe(false)
    expect(w.findAll('i.fas.fa-server')).toHaveLength(2)
  })

  it.each([
    ['an envelope with success false', () => service.GetClusters.mockResolvedValueOnce(env(null, false, 'x')), false],
    ['a failed call', () => service.GetClusters.mockRejectedValueOnce(new Error('down')), true],
  ])('%s leaves CLUSTERS empty', async (_t, arrange, logged) => {
    arrange()
    const w = await start()
    expect(w.findAll('.cluster-item')).toHaveLength(0)
    expect(console.error.mock.calls.some((c) => c[0] === 'Failed to load clusters:')).toBe(logged)
  })

  it('choosing a cluster shows the kind sections; choosing a kind lists all namespaces', async () => {
    const w = await start()
    await choose(w, 'alpha')
    expect(console.log).toHaveBeenCalledWith('selected cluster: alpha')
    expect(clusterItem(w, 'alpha').classes()).toContain('active')
    expect(w.findAll('.section-title').map((s) => s.text())).toEqual(['CLUSTERS', 'WORKLOADS', 'CONFIGURATION', 'NETWORKING'])
    expect(w.findAll('.nav-item').map((n) => n.text())).toEqual(['Deployments', 'StatefulSets', 'Pods', 'ConfigMaps', 'Ingress'])
    expect(w.findAll('.nav-item i').map((i) => i.classes().join(' '))).toEqual(['fas fa-cubes', 'fas fa-cubes', 'fas fa-cube', 'fas fa-cubes', 'fas fa-cubes'])
    expect(service.GetPods).not.toHaveBeenCalled()
    await navItem(w, 'Pods').trigger('click')
    await flushPromises()
    expect(service.GetPods).toHaveBeenCalledWith('alpha', '')
    expect(navItem(w, 'Pods').classes()).toContain('active')
    expect(w.findAll('.pods-container tbody tr')).toHaveLength(2)
  })

  it.each([
    ['Deployments', 'GetDeployments', '.deployments-container', 'Failed to load deployments:'],
    ['StatefulSets', 'GetStatefulSets', '.statefulsets-container', 'Failed to load statefulsets:'],
    ['Pods', 'GetPods', '.pods-container', 'Failed to load pods:'],
    ['ConfigMaps', 'GetConfigMaps', '.configmaps-container', 'Failed to load configmaps:'],
    ['Ingress', 'GetIngresses', '.ingresses-container', 'Failed to load ingresses:'],
  ])('%s: shows its table; a failed load is logged and keeps the list', async (label, method, container, text) => {
    const w = await start()
    await choose(w, 'alpha', label)
    expect(w.find(container).exists()).toBe(true)
    const before = w.findAll('tbody tr').length
    service[method].mockRejectedValueOnce(new Error('boom'))
    await navItem(w, label).trigger('click')
    await flushPromises()
    expect(console.error).toHaveBeenCalledWith(text, expect.any(Error))
    if (label !== 'Pods') expect(w.findAll('tbody tr')).toHaveLength(before)
  })

  it('choosing Pods again empties the table while the reload runs', async () => {
    const w = await start()
    await choose(w, 'alpha', 'Pods')
    const slow = deferred()
    service.GetPods.mockReturnValueOnce(slow.promise)
    await navItem(w, 'Pods').trigger('click')
    expect(w.find('.no-pods').text()).toBe('No pods found.')
    slow.resolve(env([pod('web-3')]))
    await flushPromises()
    expect(w.findAll('tbody tr')).toHaveLength(1)
  })

  it('a listing for a cluster no longer chosen is dropped', async () => {
    const w = await start()
    const slow = deferred()
    service.GetIngresses.mockReturnValueOnce(slow.promise)
    await choose(w, 'alpha', 'Ingress')
    await choose(w, 'beta')
    slow.resolve(env([{ metadata: { name: 'old', namespace: 'shop', uid: 'o' }, spec: {} }]))
    await flushPromises()
    expect(w.findAll('tbody tr')).toHaveLength(0)
    const slowFail = deferred()
    service.GetPods.mockReturnValueOnce(slowFail.promise)
    await navItem(w, 'Pods').trigger('click')
    await choose(w, 'alpha')
    slowFail.reject(new Error('late'))
    await flushPromises()
    expect(console.error).not.toHaveBeenCalledWith('Failed to load pods:', expect.anything())
  })

  it('choosing a cluster closes the bottom panel and unmarks the kind', async () => {
    const w = await start()
    await choose(w, 'alpha', 'Pods')
    await w.findAll('tbody tr')[0].trigger('click')
    await flushPromises()
    expect(w.find('.bottom-tabs').exists()).toBe(true)
    await choose(w, 'beta')
    expect(w.find('.bottom-tabs').exists()).toBe(false)
    expect(w.find('.ingresses-container').exists()).toBe(true)
    expect(w.findAll('.nav-item.active')).toHaveLength(0)
  })
})

describe('actions', () => {
  async function rightClickAndChoose(w, rowIndex = 0) {
    w.findAll('tbody tr')[rowIndex].element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await new Promise((r) => setTimeout(r, 15))
    await w.find('.menu-item').trigger('click')
    await flushPromises()
  }

  it.each([
    ['Pods', 'DeletePod', env(null), 'Pod web-1 deleted successfully', 'web-1'],
    ['Pods', 'DeletePod', env(null, false, 'forbidden'), 'Error deleting pod: Error: forbidden', 'web-1'],
    ['Pods', 'DeletePod', env(null, false, ''), 'Error deleting pod: Error: Unknown error', 'web-1'],
    ['Ingress', 'DeleteIngress', env(null), 'Ingress ing deleted successfully', 'ing'],
    ['Ingress', 'DeleteIngress', env(null, false, ''), 'Error deleting ingress: Error', 'ing'],
    ['Ingress', 'DeleteIngress', env(null, false, 'gone'), 'Error deleting ingress: Error: gone', 'ing'],
    ['Deployments', 'RestartDeployment', env(null), 'Deployment web restarted successfully', 'web'],
    ['Deployments', 'RestartDeployment', env(null, false, ''), 'Error restarting deployment: Error: Unknown error', 'web'],
  ])('%s %s answering %j alerts %j', async (label, method, answer, alertText, name) => {
    const w = await start()
    await choose(w, 'alpha', label)
    const lister = { Pods: 'GetPods', Ingress: 'GetIngresses', Deployments: 'GetDeployments' }[label]
    const loads = service[lister].mock.calls.length
    service[method].mockResolvedValueOnce(answer)
    await rightClickAndChoose(w)
    expect(service[method]).toHaveBeenCalledWith('alpha', 'shop', name)
    expect(window.alert).toHaveBeenCalledWith(alertText)
    expect(service[lister].mock.calls.length).toBe(answer.success ? loads + 1 : loads)
  })

  it('a stateful set restart and a bridge failure of it', async () => {
    service.GetStatefulSets.mockResolvedValue(env([{ metadata: { name: 'db', namespace: 'data', uid: 's' }, spec: { replicas: 1 }, status: {} }]))
    const w = await start()
    await choose(w, 'alpha', 'StatefulSets')
    await rightClickAndChoose(w)
    expect(window.alert).toHaveBeenLastCalledWith('StatefulSet db restarted successfully')
    service.RestartStatefulSet.mockRejectedValueOnce('bridge gone')
    await rightClickAndChoose(w)
    expect(window.alert).toHaveBeenLastCalledWith('Error restarting statefulset: bridge gone')
    expect(console.error).not.toHaveBeenCalledWith('Error restarting statefulset:', expect.anything())
  })

  it('a failed pod delete is also logged; the deleted pod stays shown', async () => {
    const w = await start()
    await choose(w, 'alpha', 'Pods')
    service.DeletePod.mockResolvedValueOnce(env(null, false, 'nope'))
    await rightClickAndChoose(w)
    expect(console.error).toHaveBeenCalledWith('Error deleting pod:', expect.any(Error))
    expect(w.find('.bottom-tabs').exists()).toBe(true)
  })
})
