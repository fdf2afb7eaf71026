// Thin pass-throughs to the desktop shell's script bridge. They add nothing and
// catch nothing: the envelope (or the bridge's rejection) reaches the caller as is.

function clusterService() {
  return window.tavrin.services.clusterService
}

export function GetClusters() {
  return clusterService().GetClusters()
}
export function GetPods(contextName, namespace) {
  return clusterService().GetPods(contextName, namespace)
}
export function GetDeployments(contextName, namespace) {
  return clusterService().GetDeployments(contextName, namespace)
}
export function GetStatefulSets(contextName, namespace) {
  return clusterService().GetStatefulSets(contextName, namespace)
}
export function GetConfigMaps(contextName, namespace) {
  return clusterService().GetConfigMaps(contextName, namespace)
}
export function GetIngresses(contextName, namespace) {
  return clusterService().GetIngresses(contextName, namespace)
}
export function DescribePod(contextName, namespace, name) {
  return clusterService().DescribePod(contextName, namespace, name)
}
export function DescribeDeployment(contextName, namespace, name) {
  return clusterService().DescribeDeployment(contextName, namespace, name)
}
export function DescribeStatefulSet(contextName, namespace, name) {
  return clusterService().DescribeStatefulSet(contextName, namespace, name)
}
export function DescribeConfigMap(contextName, namespace, name) {
  return clusterService().DescribeConfigMap(contextName, namespace, name)
}
export function DescribeIngress(contextName, namespace, name) {
  return clusterService().DescribeIngress(contextName, namespace, name)
}
export function DeletePod(contextName, namespace, name) {
  return clusterService().DeletePod(contextName, namespace, name)
}
export function DeleteIngress(contextName, namespace, name) {
  return clusterService().DeleteIngress(contextName, namespace, name)
}
export function RestartDeployment(contextName, namespace, name) {
  return clusterService().RestartDeployment(contextName, namespace, name)
}
export function RestartStatefulSet(contextName, namespace, name) {
  return clusterService().RestartStatefulSet(contextName, namespace, name)
}
