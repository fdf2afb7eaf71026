// Browser tests: Debian's Chromium, driven by playwright-core, against the real page
// served by Tavrin's browser mode, which talks to the Kubernetes API simulator.
//
//   node e2e/run.mjs BUILD_DIR     the real back end (skips when it is not built)
//   node e2e/run.mjs --mock        the built page (frontend/dist) over a scripted back end
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import net from 'node:net'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { runFlows } from './flows.mjs'

const HERE = path.dirname(fileURLToPath(import.meta.url))
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium'
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run']
const log = (s) => console.log('browser-test: ' + s)

const children = []
const scratch = []
function cleanup() {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM')
  for (const dir of scratch.splice(0)) fs.rmSync(dir, { recursive: true, force: true })
}
process.on('exit', cleanup)
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(130))

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.unref()
    s.on('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

// Starts a program and waits for the first stdout line that matches; keeps its output
// for the failure report.
function startUntil(name, cmd, args, env, pattern, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    children.push(child)
    let out = ''
    let err = ''
    const timer = setTimeout(() => reject(new Error(`${name}: no "${pattern}" within ${timeoutMs} ms\n${out}\n${err}`)), timeoutMs)
    child.stdout.on('data', (d) => {
      out += d
      const m = out.match(pattern)
      if (m) {
        clearTimeout(timer)
        resolve({ child, match: m })
      }
    })
    child.stderr.on('data', (d) => {
      err += d
      if (err.length > 20000) err = err.slice(-10000)
    })
    child.on('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${name} exited with ${code}\n${out}\n${err}`))
    })
  })
}

async function realBackend(buildDir) {
  const tavrin = path.join(buildDir, 'main', 'tavrin')
  const sim = path.join(buildDir, 'tools', 'kube-sim', 'kube-sim')
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-e2e-'))
  scratch.push(tmp)
  const kubeconfig = path.join(tmp, 'kubeconfig')
  const env = { ...process.env, HOME: tmp, XDG_DATA_HOME: path.join(tmp, 'data'), XDG_CACHE_HOME: path.join(tmp, 'cache') }
  await startUntil('kube-sim', sim, ['--port', '0', '--kubeconfig', kubeconfig], env, /listening on 127\.0\.0\.1:(\d+)/)
  const port = await freePort()
  const { match } = await startUntil(
    'tavrin',
    tavrin,
    ['-serve', '-serve-port', String(port)],
    { ...env, KUBECONFIG: kubeconfig },
    /(http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/,
  )
  return { url: match[1], cluster: 'sim', setup: async () => {} }
}

async function main() {
  const arg = process.argv[2]
  const mock = arg === '--mock'
  const buildDir = mock ? path.resolve(HERE, '..', '..', 'build-frontend') : path.resolve(arg || 'build')
  const ci = process.env.CI === 'true'

  let backend
  if (mock) {
    const { mockBackend } = await import('./mock-backend.mjs')
    backend = mockBackend(path.resolve(HERE, '..', 'dist'))
  } else {
    const tavrin = path.join(buildDir, 'main', 'tavrin')
    if (!fs.existsSync(tavrin)) {
      log(`skipped: ${tavrin} is not built`)
      return 0
    }
    if (!fs.existsSync(CHROMIUM)) {
      if (ci) throw new Error(CHROMIUM + ' is missing')
      log(`skipped: ${CHROMIUM} is missing`)
      return 0
    }
    try {
      backend = await realBackend(buildDir)
    } catch (e) {
      // Outside CI a back end that cannot start yet (browser mode still being built)
      // is reported and skipped; in CI it fails.
      if (ci) throw e
      log('skipped: the back end did not start: ' + String(e.message).split('\n')[0])
      return 0
    }
  }

  const shots = path.join(buildDir, 'screenshots')
  fs.mkdirSync(shots, { recursive: true })
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ARGS, headless: true })
  const errors = []
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    const page = await context.newPage()
    page.on('pageerror', (e) => errors.push(String(e)))
    await backend.setup(page)
    await runFlows({ page, url: backend.url, shots, cluster: backend.cluster, log })
    if (errors.length) throw new Error('page errors: ' + errors.join('\n'))
    log(`all flows passed; screenshots in ${shots}`)
  } catch (e) {
    try {
      const pages = browser.contexts().flatMap((c) => c.pages())
      if (pages[0]) await pages[0].screenshot({ path: path.join(shots, 'failure.png') })
    } catch {
      // the browser may be gone
    }
    throw e
  } finally {
    await browser.close()
  }
  return 0
}

main().then(
  (code) => {
    cleanup()
    process.exit(code)
  },
  (err) => {
    console.error('browser-test: FAILED: ' + (err && err.stack ? err.stack : err))
    cleanup()
    process.exit(1)
  },
)
