import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import PodsList from './PodsList.vue'
import DeploymentsList from './DeploymentsList.vue'
import StatefulSetsList from './StatefulSetsList.vue'
import ConfigMapsList from './ConfigMapsList.vue'
import IngressesList from './IngressesList.vue'
import SearchBar from './SearchBar.vue'

const cluster = { contextName: 'ctx' }
const meta = (name, namespace, uid, labels) => ({ name, namespace, uid, labels, creationTimestamp: new Date(Date.now() - 5 * 3600e3).toISOString() })
const PODS = [
  { metadata: meta('web', 'shop', 'u1', { app: 'web' }), spec: { containers: [{ name: 'a' }, { name: 'b' }] }, status: { phase: 'Running', containerStatuses: [{ ready: true, restartCount: 1 }, { ready: false, restartCount: 2 }] } },
  { metadata: meta('web', 'other', 'u2'), spec: { containers: [{ name: 'a' }] }, status: {} },
  { metadata: meta('db', undefined, 'u3'), spec: { containers: [] }, status: { phase: 'Pending' } },
]
const WORKLOADS = [
  { metadata: meta('web', 'shop', 'd1', { app: 'web' }), spec: { replicas: 3 }, status: { readyReplicas: 2, updatedReplicas: 3 } },
  { metadata: meta('web', 'other', 'd2'), spec: { replicas: 1 }, status: {} },
  { metadata: meta('api', undefined, 'd3'), spec: { replicas: 0 }, status: {} },
]
const CONFIGMAPS = [
  { metadata: meta('cfg', 'shop', 'c1') },
  { metadata: meta('cfg', 'other', 'c2') },
]
const INGRESSES = [
  { metadata: meta('front', 'shop', 'i1'), spec: { ingressClassName: 'nginx' } },
  { metadata: meta('front', 'other', 'i2'), spec: {} },
]

// One row per table kind: how each member of the family differs.
const FAMILY = [
  { name: 'PodsList', comp: PodsList, prop: 'pods', list: PODS, outer: 'pods-container', placeholder: 'Search pods...',
    columns: ['Name', 'Namespace', 'Ready', 'Status', 'Restarts', 'Age'], kind: 'Pod', select: 'pod-selected',
    markBy: 'name', rightClickChooses: true, menu: 'Delete', action: 'delete-pod', member: 'pod', menuText: false },
  { name: 'DeploymentsList', comp: DeploymentsList, prop: 'deployments', list: WORKLOADS, outer: 'deployments-container', placeholder: 'Search deployments...',
    columns: ['Name', 'Namespace', 'Ready', 'Up-to-date', 'Available', 'Age'], kind: 'Deployment', select: 'deployment-selected',
    markBy: 'name', rightClickChooses: false, menu: 'Restart', action: 'restart-deployment', member: 'deployment', menuText: true },
  { name: 'StatefulSetsList', comp: StatefulSetsList, prop: 'statefulSets', list: WORKLOADS, outer: 'statefulsets-container', placeholder: 'Search statefulsets...',
    columns: ['Name', 'Namespace', 'Ready', 'Up-to-date', 'Available', 'Age'], kind: 'StatefulSet', select: 'statefulset-selected',
    markBy: 'name', rightClickChooses: false, menu: 'Restart', action: 'restart-statefulset', member: 'statefulSet', menuText: true, delayed: true },
  { name: 'ConfigMapsList', comp: ConfigMapsList, prop: 'configMaps', list: CONFIGMAPS, outer: 'configmaps-container', placeholder: 'Search configmaps...',
    columns: ['Name', 'Namespace', 'Age'], kind: 'ConfigMap', select: 'configmap-selected', markBy: 'identity', menu: null },
  { name: 'IngressesList', comp: IngressesList, prop: 'ingresses', list: INGRESSES, outer: 'ingresses-container', placeholder: 'Search ingresses...',
    columns: ['Name', 'Namespace', 'Class', 'Age'], kind: 'Ingress', select: 'ingress-selected',
    markBy: 'identity', rightClickChooses: true, menu: 'Delete', action: 'delete-ingress', member: 'ingress', menuText: false, withChosen: true },
]

let wrappers = []
function mountTable(t, list = t.list, extra = {}) {
  const w = mount(t.comp, { props: { selectedCluster: cluster, [t.prop]: list, ...extra }, attachTo: document.body })
  wrappers.push(w)
  return w
}
const rows = (w) => w.findAll('tbody tr')
const cellTexts = (row) => row.findAll('td').map((c) => c.text())

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.useFakeTimers()
})
afterEach(() => {
  for (const w of wrappers) w.unmount()
  wrappers = []
  vi.useRealTimers()
})

describe.each(FAMILY)('$name', (t) => {
  it('draws its container, placeholder, header and one row per object', () => {
    const w = mountTable(t)
    expect(w.classes()).toContain(t.outer)
    expect(w.find('.search-bar-container .search-input').attributes('placeholder')).toBe(t.placeholder)
    expect(w.findAll('th').map((h) => h.text())).toEqual(t.columns)
    expect(rows(w)).toHaveLength(t.list.length)
    expect(w.findAll('tr.selected')).toHaveLength(0)
  })

  it('a click chooses a copy with its kind set and marks the right rows', async () => {
    const w = mountTable(t)
    await rows(w)[0].trigger('click')
    const [copy] = w.emitted(t.select)[0]
    expect(copy).toEqual({ ...t.list[0], kind: t.kind })
    expect(copy).not.toBe(t.list[0])
    const marked = rows(w).map((r) => r.classes().includes('selected'))
    // same name in another namespace is marked too, unless identity counts
    expect(marked[1]).toBe(t.markBy === 'name')
    expect(marked[0]).toBe(true)
    await rows(w)[0].trigger('click')
    expect(w.emitted(t.select)).toHaveLength(2)
  })

  it('keeps the mark across a reload that still holds the object', async () => {
    const w = mountTable(t)
    await rows(w)[0].trigger('click')
    await w.setProps({ [t.prop]: t.list.map((o) => ({ ...o })) })
    expect(rows(w)[0].classes()).toContain('selected')
    await w.setProps({ [t.prop]: t.list.slice(1) })
    expect(rows(w).some((r) => r.classes().includes('selected'))).toBe(t.markBy === 'name')
  })

  if (!t.menu) {
    it('has no menu and leaves the web view its own right-click', async () => {
      const w = mountTable(t)
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
      rows(w)[0].element.dispatchEvent(ev)
      await vi.advanceTimersByTimeAsync(20)
      expect(ev.defaultPrevented).toBe(false)
      expect(w.find('.context-menu').exists()).toBe(false)
      expect(w.emitted(t.select)).toBeUndefined()
    })
    return
  }

  it('right-click opens the menu at the pointer; the entry raises the action', async () => {
    const w = mountTable(t)
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 60 })
    rows(w)[1].element.dispatchEvent(ev)
    await vi.advanceTimersByTimeAsync(t.delayed ? 10 : 0)
    expect(ev.defaultPrevented).toBe(true)
    const menu = w.find('.context-menu')
    expect(menu.attributes('style')).toContain('top: 60px')
    expect(menu.attributes('style')).toContain('left: 40px')
    expect(menu.find('.menu-item').text()).toBe(t.menu)
    expect(menu.find('.menu-text').exists()).toBe(t.menuText)
    expect(!!w.emitted(t.select)).toBe(t.rightClickChooses)
    await menu.find('.menu-item').trigger('click')
    const [payload] = w.emitted(t.action)[0]
    expect(payload.cluster).toBe(cluster)
    if (t.withChosen) expect(payload[t.member]).toEqual({ ...t.list[1], kind: t.kind })
    else expect(payload[t.member]).toBe(t.list[1])
    await nextTick()
    expect(w.find('.context-menu').exists()).toBe(false)
  })

  it('any click in the page closes the menu; no action without a cluster', async () => {
    const w = mountTable(t, t.list, { selectedCluster: null })
    rows(w)[0].element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await vi.advanceTimersByTimeAsync(t.delayed ? 10 : 0)
    await w.find('.menu-item').trigger('click')
    expect(w.emitted(t.action)).toBeUndefined()
    rows(w)[0].element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await vi.advanceTimersByTimeAsync(t.delayed ? 10 : 0)
    expect(w.find('.context-menu').exists()).toBe(true)
    document.body.click()
    await nextTick()
    expect(w.find('.context-menu').exists()).toBe(false)
  })
})

describe('pod table', () => {
  it('shows Ready, Status with its class, Restarts and Age; namespace unchanged', () => {
    const w = mountTable(FAMILY[0])
    expect(cellTexts(rows(w)[0])).toEqual(['web', 'shop', '1/2', 'Running', '3', '5h'])
    expect(rows(w)[0].findAll('td')[3].classes()).toContain('status-running')
    expect(cellTexts(rows(w)[1]).slice(2, 5)).toEqual(['0/1', 'Unknown', '0'])
    expect(rows(w)[1].findAll('td')[3].classes()).toContain('status-unknown')
    expect(cellTexts(rows(w)[2])[1]).toBe('')
  })

  it('empty list and empty search: "No pods found." and no table', () => {
    const w = mountTable(FAMILY[0], [])
    expect(w.find('.no-pods').text()).toBe('No pods found.')
    expect(w.find('table').exists()).toBe(false)
  })

  it('searching filters rows and names the text when none pass', async () => {
    const w = mountTable(FAMILY[0])
    await w.find('.search-input').setValue('status:run')
    expect(rows(w).map((r) => cellTexts(r)[1])).toEqual(['shop'])
    await w.find('.search-input').setValue('Zzz ')
    expect(w.find('.no-pods').text()).toBe('No pods found matching "Zzz "')
    await w.find('.clear-button').trigger('click')
    expect(rows(w)).toHaveLength(3)
    expect(w.find('.clear-button').exists()).toBe(false)
  })

  it('logs every replacement of its list', async () => {
    const w = mountTable(FAMILY[0])
    const next = PODS.slice(0, 1)
    await w.setProps({ pods: next })
    expect(console.log).toHaveBeenCalledWith('Pods changed in PodsList:', next)
  })

  it('right-click on another row moves the menu; a removed table detaches its listener', async () => {
    const w = mountTable(FAMILY[0])
    rows(w)[0].element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1, clientY: 1 }))
    await vi.advanceTimersByTimeAsync(0)
    rows(w)[2].element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 9 }))
    await vi.advanceTimersByTimeAsync(0)
    expect(w.find('.context-menu').attributes('style')).toContain('top: 9px')
    const remove = vi.spyOn(document, 'removeEventListener')
    w.unmount()
    wrappers = []
    expect(remove).toHaveBeenCalledWith('click', expect.any(Function))
  })
})

describe('other cells', () => {
  it('workloads: ready/replicas, up-to-date, available, default namespace', () => {
    const w = mountTable(FAMILY[1])
    expect(cellTexts(rows(w)[0]).slice(0, 5)).toEqual(['web', 'shop', '2/3', '3', '0'])
    expect(cellTexts(rows(w)[2]).slice(0, 3)).toEqual(['api', 'default', '0/0'])
  })
  it('ingresses: class column, empty without a class', () => {
    const w = mountTable(FAMILY[4])
    expect(cellTexts(rows(w)[0])[2]).toBe('nginx')
    expect(cellTexts(rows(w)[1])[2]).toBe('')
  })
  it('an empty non-pod table shows only the header row', () => {
    const w = mountTable(FAMILY[1], [])
    expect(w.findAll('th')).toHaveLength(6)
    expect(rows(w)).toHaveLength(0)
    expect(w.find('.no-pods').exists()).toBe(false)
  })
  it('status:run in the deployment table is a name search', async () => {
    const w = mountTable(FAMILY[1])
    await w.find('.search-input').setValue('status:run')
    expect(rows(w)).toHaveLength(0)
  })
})

describe('SearchBar', () => {
  it('emits every change at once and the clear button empties it', async () => {
    const w = mount(SearchBar, { props: { value: '' } })
    expect(w.find('.search-input').attributes('placeholder')).toBe('Search...')
    expect(w.find('.clear-button').exists()).toBe(false)
    await w.find('.search-input').setValue('ab')
    expect(w.emitted('update:value')).toEqual([['ab']])
    await w.setProps({ value: 'ab' })
    const clear = w.find('.clear-button')
    expect(clear.text()).toBe('×')
    expect(clear.attributes('aria-label')).toBe('Clear search')
    await clear.trigger('click')
    expect(w.emitted('update:value').at(-1)).toEqual([''])
  })
})

describe('large lists', () => {
  it('draw only rows in view, keep every row reachable by search', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => ({ metadata: meta('pod-' + i, 'ns', 'u' + i), spec: { containers: [] }, status: {} }))
    const w = mountTable(FAMILY[0], many)
    const drawn = w.findAll('tbody tr.data-row')
    expect(drawn.length).toBeGreaterThan(0)
    expect(drawn.length).toBeLessThan(200)
    expect(w.findAll('tbody tr.virtual-spacer').length).toBeGreaterThan(0)
    await w.find('.search-input').setValue('pod-4999')
    expect(cellTexts(w.findAll('tbody tr.data-row')[0])[0]).toBe('pod-4999')
  })
})
