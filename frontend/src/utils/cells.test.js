import { describe, it, expect, vi, afterEach } from 'vitest'
import { formatAge } from './formatAge.js'
import { podReady, podRestarts, podStatus, workloadCells, ingressCells, configMapCells } from './cells.js'

const NOW = Date.parse('2026-01-10T12:00:00Z')
const ago = (ms) => new Date(NOW - ms).toISOString()
const H = 3600 * 1000

describe('formatAge', () => {
  it.each([
    [0, '0h'],
    [59 * 60 * 1000, '0h'],
    [5 * H, '5h'],
    [24 * H - 1, '23h'],
    [24 * H, '1d0h'],
    [30 * H, '1d6h'],
    [76 * H, '3d4h'],
    [400 * 24 * H, '400d0h'],
  ])('%i ms ago gives %s', (ms, text) => {
    expect(formatAge(ago(ms), NOW)).toBe(text)
  })

  it('uses the clock when no time is given', () => {
    vi.useFakeTimers()
    vi.setSystemTime(NOW)
    expect(formatAge(ago(30 * H))).toBe('1d6h')
    vi.useRealTimers()
  })

  it('gives nothing for a missing or bad timestamp and 0h for a future one', () => {
    expect(formatAge(undefined, NOW)).toBe('')
    expect(formatAge('yesterday', NOW)).toBe('')
    expect(formatAge(new Date(NOW + H).toISOString(), NOW)).toBe('0h')
  })
})

describe('pod cells', () => {
  it.each([
    ['two containers, one ready', { spec: { containers: [{}, {}] }, status: { containerStatuses: [{ ready: true }, { ready: false }] } }, '1/2'],
    ['no statuses', { spec: { containers: [{}] }, status: {} }, '0/1'],
    ['nothing at all', {}, '0/0'],
  ])('Ready: %s', (_t, pod, text) => {
    expect(podReady(pod)).toBe(text)
  })

  it('Restarts sums every container and is 0 without statuses', () => {
    expect(podRestarts({ status: { containerStatuses: [{ restartCount: 2 }, { restartCount: 5 }, {}] } })).toBe(7)
    expect(podRestarts({})).toBe(0)
  })

  it.each([
    ['Running', 'Running', 'status-running'],
    ['Pending', 'Pending', 'status-pending'],
    ['Succeeded', 'Succeeded', 'status-succeeded'],
    ['Failed', 'Failed', 'status-failed'],
    ['Evicted', 'Evicted', 'status-unknown'],
    [undefined, 'Unknown', 'status-unknown'],
  ])('Status of phase %s', (phase, text, cls) => {
    expect(podStatus({ status: { phase } })).toEqual({ text, class: cls })
  })
})

describe('other tables', () => {
  afterEach(() => vi.useRealTimers())
  it('workload cells default missing counts to 0 and namespace to default', () => {
    const cells = workloadCells({ metadata: { name: 'd' }, spec: { replicas: 3 }, status: { readyReplicas: 2 } })
    expect(cells.slice(0, 5).map((c) => c.text)).toEqual(['d', 'default', '2/3', 0, 0])
  })
  it('ingress class is empty without one; config map namespace defaults', () => {
    expect(ingressCells({ metadata: { name: 'i', namespace: 'x' }, spec: {} })[2].text).toBe('')
    expect(configMapCells({ metadata: { name: 'c' } })[1].text).toBe('default')
  })
})
