const KNOWN_KINDS = new Set(['Pod', 'Deployment', 'StatefulSet', 'ConfigMap', 'Ingress'])

export function resourceKindOf(obj) {
  const kind = obj && obj.kind
  return KNOWN_KINDS.has(kind) ? kind : 'Unknown'
}

// A pod carries its containers directly under spec; workloads carry them under a template.
export function isPodResource(obj) {
  if (!obj) return false
  if (obj.kind === 'Pod') return true
  return !!obj.spec && Array.isArray(obj.spec.containers)
}

// Anything with a replica count follows the workload log endpoint, stateful sets included.
export function isDeploymentResource(obj) {
  if (!obj) return false
  if (obj.kind === 'Deployment') return true
  return !!obj.spec && typeof obj.spec === 'object' && 'replicas' in obj.spec
}

export function isStatefulSetResource(obj) {
  return !!obj && obj.kind === 'StatefulSet'
}

export function isConfigMapResource(obj) {
  return !!obj && obj.kind === 'ConfigMap'
}
