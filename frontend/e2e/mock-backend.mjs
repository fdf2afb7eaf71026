// A scripted stand-in for Tavrin's browser mode, for working on the page before the
// back end is built: the built page is served by the browser's request routing, the
// bridge is a small in-page object with canned answers, and the three streams are
// routed WebSockets. The data mirrors the simulator's demo cluster closely enough for
// the same flows.
import fs from 'node:fs'
import path from 'node:path'

const ORIGIN = 'http://tavrin.test'
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' }

function bridgeShim() {
  const now = Date.now()
  const ts = (h) => new Date(now - h * 3600e3).toISOString()
  const meta = (ns, name, h, labels) => ({ namespace: ns, name, uid: ns + '/' + name, creationTimestamp: ts(h), labels })
  const pod = (name, labels, phase, containers = ['app']) => ({
    metadata: meta('shop', name, 5, labels),
    spec: { containers: containers.map((n) => ({ name: n })) },
    status: { phase, containerStatuses: containers.map(() => ({ ready: phase === 'Running', restartCount: 0 })) },
  })
  const state = {
    pods: [
      pod('web-7d4b9-abcde', { app: 'web' }, 'Running', ['web', 'sidecar']),
      pod('web-7d4b9-fghij', { app: 'web' }, 'Running'),
      pod('web-api-5f6c-klmno', { 'app.kubernetes.io/name': 'web-api' }, 'Running'),
      pod('pending-demo-1', { app: 'pending-demo' }, 'Pending'),
    ],
    deployments: [
      { metadata: meta('shop', 'web', 500, { app: 'web' }), spec: { replicas: 2 }, status: { readyReplicas: 2, updatedReplicas: 2, availableReplicas: 2 } },
      { metadata: meta('shop', 'web-api', 480), spec: { replicas: 2 }, status: { readyReplicas: 2 } },
    ],
    statefulsets: [{ metadata: meta('data', 'db', 300, { app: 'db' }), spec: { replicas: 1 }, status: { readyReplicas: 1 } }],
    configmaps: [{ metadata: meta('shop', 'web-config', 600, { app: 'web' }) }],
    ingresses: [{ metadata: meta('shop', 'web', 400), spec: { ingressClassName: 'nginx' } }],
  }
  const ok = (data) => Promise.resolve({ success: true, msg: '', data })
  const describe = (kind) => (ctx, ns, name) => ok(`Name:         ${name}\nNamespace:    ${ns}\nKind:         ${kind}\n`)
  const clusterService = {
    GetClusters: () => ok([{ contextName: 'sim' }, { contextName: 'sim-token' }]),
    GetPods: () => ok(state.pods),
    GetDeployments: () => ok(state.deployments),
    GetStatefulSets: () => ok(state.statefulsets),
    GetConfigMaps: () => ok(state.configmaps),
    GetIngresses: () => ok(state.ingresses),
    DescribePod: describe('Pod'),
    DescribeDeployment: describe('Deployment'),
    DescribeStatefulSet: describe('StatefulSet'),
    DescribeConfigMap: describe('ConfigMap'),
    DescribeIngress: describe('Ingress'),
    DeletePod: (ctx, ns, name) => {
      state.pods = state.pods.filter((p) => p.metadata.name !== name)
      return ok(null)
    },
    DeleteIngress: () => ok(null),
    RestartDeployment: () => ok(null),
    RestartStatefulSet: () => ok(null),
  }
  window.tavrin = { services: { clusterService } }
}

export function mockBackend(distDir) {
  return {
    url: ORIGIN + '/?token=mock-token',
    cluster: 'sim',
    async setup(page) {
      await page.addInitScript(bridgeShim)
      await page.route(ORIGIN + '/**', (route) => {
        const u = new URL(route.request().url())
        const file = path.join(distDir, u.pathname === '/' ? 'index.html' : u.pathname)
        if (!file.startsWith(distDir) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: 'not found' })
        return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || 'application/octet-stream', body: fs.readFileSync(file) })
      })
      await page.routeWebSocket(/\/api\/(pods|deployments)\/logs\?/, (ws) => {
        if (!ws.url().includes('token=mock-token')) return ws.close({ code: 1008 })
        let n = 0
        const timer = setInterval(() => {
          n += 1
          ws.send(`2026-01-01T00:00:0${n % 10}Z line ${n}\n`)
        }, 100)
        ws.onClose(() => clearInterval(timer))
      })
      await page.routeWebSocket(/\/api\/pods\/exec\?/, (ws) => {
        let line = ''
        ws.send('$ ')
        ws.onMessage((m) => {
          if (typeof m !== 'string') return // resize and keep-alive bytes
          for (const ch of m) {
            if (ch === '\r' || ch === '\n') {
              if (line === 'exit') {
                ws.close({ code: 1011, reason: '' })
                return
              }
              const out = line.startsWith('echo ') ? line.slice(5) + '\r\n' : ''
              ws.send('\r\n' + out + '$ ')
              line = ''
            } else {
              line += ch
              ws.send(ch)
            }
          }
        })
      })
    },
  }
}
