import { formatAge } from './formatAge.js'

const PHASE_CLASS = {
  Running: 'status-running',
  Pending: 'status-pending',
  Succeeded: 'status-succeeded',
  Failed: 'status-failed',
}

export function podReady(pod) {
  const statuses = pod.status?.containerStatuses
  const ready = Array.isArray(statuses) ? statuses.filter((s) => s && s.ready === true).length : 0
  const containers = pod.spec?.containers
  return ready + '/' + (Array.isArray(containers) ? containers.length : 0)
}

export function podRestarts(pod) {
  const statuses = pod.status?.containerStatuses
  if (!Array.isArray(statuses)) return 0
  return statuses.reduce((sum, s) => sum + (Number(s?.restartCount) || 0), 0)
}

export function podStatus(pod) {
  const phase = pod.status?.phase
  return { text: phase || 'Unknown', class: PHASE_CLASS[phase] || 'status-unknown' }
}

export function podCells(pod) {
  const m = pod.metadata || {}
  return [
    { text: m.name },
    { text: m.namespace },
    { text: podReady(pod) },
    podStatus(pod),
    { text: podRestarts(pod) },
    { text: formatAge(m.creationTimestamp) },
  ]
}

export function workloadCells(obj) {
  const m = obj.metadata || {}
  const s = obj.status || {}
  return [
    { text: m.name },
    { text: m.namespace || 'default' },
    { text: (s.readyReplicas || 0) + '/' + (obj.spec?.replicas ?? '') },
    { text: s.updatedReplicas || 0 },
    { text: s.availableReplicas || 0 },
    { text: formatAge(m.creationTimestamp) },
  ]
}

export function configMapCells(obj) {
  const m = obj.metadata || {}
  return [{ text: m.name }, { text: m.namespace || 'default' }, { text: formatAge(m.creationTimestamp) }]
}

export function ingressCells(obj) {
  const m = obj.metadata || {}
  return [
    { text: m.name },
    { text: m.namespace || 'default' },
    { text: obj.spec?.ingressClassName || '' },
    { text: formatAge(m.creationTimestamp) },
  ]
}
