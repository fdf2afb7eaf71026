import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { ClusterServiceClient, clusterServiceClient } from './ClusterServiceClient.js'
import {
  resourceKindOf,
  isPodResource,
  isDeploymentResource,
  isStatefulSetResource,
  isConfigMapResource,
} from './resourceKind.js'

const METHODS = [
  'GetClusters', 'GetPods', 'GetDeployments', 'GetStatefulSets', 'GetConfigMaps', 'GetIngresses',
  'DescribePod', 'DescribeDeployment', 'DescribeStatefulSet', 'DescribeConfigMap', 'DescribeIngress',
  'DeletePod', 'DeleteIngress', 'RestartDeployment', 'RestartStatefulSet',
]

let service
beforeEach(() => {
  service = {}
  for (const m of METHODS) service[m] = vi.fn(async () => ({ success: true, msg: '', data: m }))
  window.tavrin = { services: { clusterService: service } }
})
afterEach(() => {
  delete window.tavrin
})

describe('ClusterServiceClient', () => {
  it('is one shared instance', () => {
    expect(clusterServiceClient).toBeInstanceOf(ClusterServiceClient)
  })

  it.each([
    ['getPods', 'GetPods'],
    ['getDeployments', 'GetDeployments'],
    ['getStatefulSets', 'GetStatefulSets'],
    ['getConfigMaps', 'GetConfigMaps'],
    ['getIngresses', 'GetIngresses'],
  ])('%s defaults the namespace to "" (all namespaces)', async (op, method) => {
    await clusterServiceClient[op]('ctx')
    await clusterServiceClient[op]('ctx', '')
    await clusterServiceClient[op]('ctx', 'ns1')
    expect(service[method].mock.calls).toEqual([['ctx', ''], ['ctx', ''], ['ctx', 'ns1']])
  })

  it.each([
    ['describePod', 'DescribePod'],
    ['describeDeployment', 'DescribeDeployment'],
    ['describeStatefulSet', 'DescribeStatefulSet'],
    ['describeConfigMap', 'DescribeConfigMap'],
    ['describeIngress', 'DescribeIngress'],
    ['deletePod', 'DeletePod'],
    ['deleteIngress', 'DeleteIngress'],
    ['restartDeployment', 'RestartDeployment'],
    ['restartStatefulSet', 'RestartStatefulSet'],
  ])('%s passes its three arguments unchanged and yields the envelope', async (op, method) => {
    const env = await clusterServiceClient[op]('ctx', 'ns', 'obj')
    expect(service[method]).toHaveBeenCalledWith('ctx', 'ns', 'obj')
    expect(env).toEqual({ success: true, msg: '', data: method })
  })

  it('passes failures through: a false envelope and a rejected call', async () => {
    service.GetClusters.mockResolvedValueOnce({ success: false, msg: 'nope', data: null })
    expect(await clusterServiceClient.getClusters()).toEqual({ success: false, msg: 'nope', data: null })
    service.GetClusters.mockRejectedValueOnce(new Error('bridge down'))
    await expect(clusterServiceClient.getClusters()).rejects.toThrow('bridge down')
  })

  it('rejects (does not throw) when there is no bridge at all', async () => {
    delete window.tavrin
    await expect(clusterServiceClient.getPods('ctx')).rejects.toBeInstanceOf(TypeError)
  })
})

describe('resource kinds', () => {
  const pod = { kind: 'Pod', spec: { containers: [] } }
  const bare = { spec: { containers: [{ name: 'a' }] } }
  const sts = { kind: 'StatefulSet', spec: { replicas: 0 } }
  const dep = { spec: { replicas: 2, template: { spec: { containers: [] } } } }
  const cm = { kind: 'ConfigMap', data: {} }
  const ing = { kind: 'Ingress', spec: { rules: [] } }
  const svc = { kind: 'Service', spec: {} }

  it.each([
    ['pod', pod, 'Pod', true, false, false, false],
    ['pod without kind', bare, 'Unknown', true, false, false, false],
    ['stateful set with 0 replicas', sts, 'StatefulSet', false, true, true, false],
    ['deployment without kind', dep, 'Unknown', false, true, false, false],
    ['config map', cm, 'ConfigMap', false, false, false, true],
    ['ingress', ing, 'Ingress', false, false, false, false],
    ['service', svc, 'Unknown', false, false, false, false],
    ['empty kind', { kind: '' }, 'Unknown', false, false, false, false],
  ])('%s', (_t, obj, kind, isPod, isDep, isSts, isCm) => {
    expect(resourceKindOf(obj)).toBe(kind)
    expect(isPodResource(obj)).toBe(isPod)
    expect(isDeploymentResource(obj)).toBe(isDep)
    expect(isStatefulSetResource(obj)).toBe(isSts)
    expect(isConfigMapResource(obj)).toBe(isCm)
  })
})
