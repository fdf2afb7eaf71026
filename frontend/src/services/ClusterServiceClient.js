import * as bridge from './bridge.js'

// Every component reaches the cluster service through the one instance below.
// Listings always ask for all namespaces unless a namespace is given.
export class ClusterServiceClient {
  async getClusters() {
    return bridge.GetClusters()
  }
  async getPods(contextName, namespace) {
    return bridge.GetPods(contextName, namespace || '')
  }
  async getDeployments(contextName, namespace) {
    return bridge.GetDeployments(contextName, namespace || '')
  }
  async getStatefulSets(contextName, namespace) {
    return bridge.GetStatefulSets(contextName, namespace || '')
  }
  async getConfigMaps(contextName, namespace) {
    return bridge.GetConfigMaps(contextName, namespace || '')
  }
  async getIngresses(contextName, namespace) {
    return bridge.GetIngresses(contextName, namespace || '')
  }
  async describePod(contextName, namespace, name) {
    return bridge.DescribePod(contextName, namespace, name)
  }
  async describeDeployment(contextName, namespace, name) {
    return bridge.DescribeDeployment(contextName, namespace, name)
  }
  async describeStatefulSet(contextName, namespace, name) {
    return bridge.DescribeStatefulSet(contextName, namespace, name)
  }
  async describeConfigMap(contextName, namespace, name) {
    return bridge.DescribeConfigMap(contextName, namespace, name)
  }
  async describeIngress(contextName, namespace, name) {
    return bridge.DescribeIngress(contextName, namespace, name)
  }
  async deletePod(contextName, namespace, name) {
    return bridge.DeletePod(contextName, namespace, name)
  }
  async deleteIngress(contextName, namespace, name) {
    return bridge.DeleteIngress(contextName, namespace, name)
  }
  async restartDeployment(contextName, namespace, name) {
    return bridge.RestartDeployment(contextName, namespace, name)
  }
  async restartStatefulSet(contextName, namespace, name) {
    return bridge.RestartStatefulSet(contextName, namespace, name)
  }
}

export const clusterServiceClient = new ClusterServiceClient()
