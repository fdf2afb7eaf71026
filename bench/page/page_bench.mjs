// The page at scale, in Chromium through browser mode against the Kubernetes API simulator.
//
//   node bench/page/page_bench.mjs BUILD_DIR [--smoke] [--pods N]... [--log-seconds S] [--page-dist DIR]
//
// --page-dist DIR serves the page from a fresh `vite build --outDir DIR` instead of the one
// embedded in BUILD_DIR's tavrin, so a change to the page can be measured without relinking.
//
// For each pod count: the time from the click on "Pods" to the rows being painted, from the
// envelope's arrival in the page to the rows being painted, from a keystroke in the search box
// to the filtered rows being painted, and the page's JavaScript heap beside the envelope's size.
// Then the log view while a pod writes 5,000 lines a second: lines shown, lines lost or out of
// order, dropped frames, and the lag from the line's timestamp (taken by the simulator when it
// sends the line) to the frame that shows it; `kubectl logs -f` on the same stream is the
// reference for that lag.
//
// Prints one "name value unit" line per figure, then "page-bench: ok".
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import net from 'node:net'
import readline from 'node:readline'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const HERE = path.dirname(fileURLToPath(import.meta.url))
const ROOT = path.resolve(HERE, '..', '..')
const require = createRequire(path.join(ROOT, 'frontend', 'package.json'))
const { chromium } = require('playwright-core')

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium'
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-renderer-backgrounding', '--disable-background-timer-throttling']
const T = 180000
const LOG_RATE = 5000

function figure(name, value, unit) {
  console.log(`${name.padEnd(44)} ${value.toFixed(2).padStart(12)} ${unit}`)
}

const children = []
const scratch = []
function cleanup() {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL')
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

function startUntil(name, cmd, args, env, pattern, timeoutMs = 120000) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    children.push(child)
    let out = ''
    let err = ''
    const timer = setTimeout(() => reject(new Error(`${name}: no "${pattern}" within ${timeoutMs} ms\n${out}\n${err}`)), timeoutMs)
    child.stdout.on('data', (d) => {
      if (out.length < 10000) out += d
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

function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
}

// A simulator and Tavrin's browser mode in front of it.
async function startBackend(buildDir, simArgs) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-page-bench-'))
  scratch.push(tmp)
  const kubeconfig = path.join(tmp, 'kubeconfig')
  const env = { ...process.env, HOME: tmp, XDG_DATA_HOME: path.join(tmp, 'data'), XDG_CACHE_HOME: path.join(tmp, 'cache') }
  const sim = await startUntil('kube-sim', path.join(buildDir, 'tools', 'kube-sim', 'kube-sim'),
    ['--port', '0', '--kubeconfig', kubeconfig, ...simArgs], env, /listening on 127\.0\.0\.1:(\d+)/)
  const port = await freePort()
  const tavrin = await startUntil('tavrin', path.join(buildDir, 'main', 'tavrin'), ['-serve', '-serve-port', String(port)],
    { ...env, KUBECONFIG: kubeconfig }, /(http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/)
  return { url: tavrin.match[1], kubeconfig, procs: [tavrin.child, sim.child] }
}

// Runs in the page before its own scripts: watches the bridge's answers to GetPods, the
// clicks and keys, and offers a wait for "painted with this condition true".
function instrument() {
  const b = (window.__bench = { envelopes: [], clicks: [], keys: [], frames: [], logLag: [] })
  const origFetch = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const r = await origFetch(input, init)
    const url = String(input && input.url ? input.url : input)
    if (!url.includes('/bridge/clusterService/GetPods')) return r
    return {
      ok: r.ok,
      status: r.status,
      text: () => r.text(),
      json: async () => {
        const text = await r.text()
        const received = performance.now()
        const value = JSON.parse(text)
        b.envelopes.push({ received, parsed: performance.now(), bytes: text.length })
        return value
      },
    }
  }
  document.addEventListener('click', (e) => b.clicks.push(e.timeStamp), true)
  document.addEventListener('keydown', (e) => b.keys.push(e.timeStamp), true)
  // Resolves with the time just after the first frame painted while cond() holds.
  b.painted = (cond, timeoutMs) =>
    new Promise((resolve, reject) => {
      const start = performance.now()
      const tick = () => {
        let ok = false
        try {
          ok = cond()
        } catch {
          ok = false
        }
        if (ok) {
          const ch = new MessageChannel()
          ch.port1.onmessage = () => resolve(performance.now())
          ch.port2.postMessage(0)
          return
        }
        if (performance.now() - start > timeoutMs) {
          reject(new Error('condition not met within ' + timeoutMs + ' ms'))
          return
        }
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })
}

function median(v) {
  const s = [...v].sort((a, b) => a - b)
  return s.length ? s[Math.floor(s.length / 2)] : 0
}
function pct(v, p) {
  const s = [...v].sort((a, b) => a - b)
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0
}

let pageDist = null
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff' }

// The document keeps the bridge script Tavrin puts in front of the page; everything else
// comes from pageDist.
async function routeDist(context) {
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url())
    if (url.pathname === '/' || url.pathname === '/index.html') {
      const res = await route.fetch()
      const html = await res.text()
      const m = html.match(/<head>\s*(<script>[\s\S]*?<\/script>)/)
      const own = fs.readFileSync(path.join(pageDist, 'index.html'), 'utf8')
      await route.fulfill({ status: 200, contentType: 'text/html', body: own.replace('<head>', '<head>' + (m ? m[1] : '')) })
      return
    }
    if (url.pathname.startsWith('/assets/')) {
      const file = path.join(pageDist, url.pathname)
      if (fs.existsSync(file)) {
        await route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || 'application/octet-stream', body: fs.readFileSync(file) })
        return
      }
    }
    await route.continue()
  })
}

async function newPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  if (pageDist) await routeDist(context)
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  if (process.env.PAGE_BENCH_CONSOLE) page.on('console', (m) => console.error('console: ' + m.text().slice(0, 300)))
  await page.addInitScript(instrument)
  await page.goto(url)
  await page.locator('.cluster-item', { hasText: /^\s*sim\s*$/ }).click({ timeout: T })
  await page.locator('.section-title', { hasText: 'WORKLOADS' }).waitFor({ timeout: T })
  return { context, page, errors }
}

async function heapBytes(page) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('HeapProfiler.enable')
  await cdp.send('HeapProfiler.collectGarbage')
  await cdp.send('Performance.enable')
  const { metrics } = await cdp.send('Performance.getMetrics')
  await cdp.detach()
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value
}

async function tableAtScale(browser, buildDir, pods, smoke) {
  const be = await startBackend(buildDir, ['--pods', String(pods), '--log-rate', '0'])
  const { context, page, errors } = await newPage(browser, be.url)
  try {
    // The list is served from the simulator's cache after a first read; a warm-up read keeps
    // the simulator's own first serialization out of the page's figures.
    await page.evaluate(() => window.tavrin.services.clusterService.GetPods('sim', '').then(() => 0))
    await page.evaluate(() => (window.__bench.envelopes.length = 0))
    const heapBefore = await heapBytes(page)
    const profiler = process.env.PAGE_BENCH_PROFILE ? await startProfile(page) : null
    await page.locator('.nav-item', { hasText: /^\s*Pods\s*$/ }).click()
    const shown = await page.evaluate(
      (t) => window.__bench.painted(() => window.__bench.envelopes.length > 0 && document.querySelector('.pods-container tbody tr.data-row'), t),
      T,
    )
    const b = await page.evaluate(() => ({ clicks: window.__bench.clicks, env: window.__bench.envelopes[0] }))
    const click = b.clicks[b.clicks.length - 1]
    const n = `page.pods_${pods}`
    figure(`${n}.envelope_size`, b.env.bytes / 1e6, 'MB')
    figure(`${n}.click_to_envelope`, b.env.received - click, 'ms')
    figure(`${n}.envelope_parse`, b.env.parsed - b.env.received, 'ms')
    figure(`${n}.click_to_rows_painted`, shown - click, 'ms')
    // The envelope is in the page once the bridge call resolves with it (parsed); the text
    // arriving is earlier by the browser's JSON.parse, shown apart above.
    figure(`${n}.envelope_to_rows_painted`, shown - b.env.parsed, 'ms')
    figure(`${n}.envelope_text_to_rows_painted`, shown - b.env.received, 'ms')
    if (profiler) {
      console.error('profile of the click on Pods until rows are painted:')
      printProfile((await profiler.send('Profiler.stop')).profile)
      await profiler.send('Profiler.start')
    }
    const rowCount = await page.locator('.pods-container tbody tr.data-row').count()
    if (rowCount === 0) throw new Error('no rows drawn')

    // Keystrokes: each narrows (or, backspace, widens) the whole list's filter.
    await page.locator('.search-input').click()
    const typed = smoke ? 'svc-1' : 'svc-49'
    const times = []
    let text = ''
    const keys = [...typed].concat(Array(typed.length).fill('Backspace'))
    for (const key of keys) {
      text = key === 'Backspace' ? text.slice(0, -1) : text + key
      const keyCount = await page.evaluate(() => window.__bench.keys.length)
      await page.keyboard.press(key)
      const painted = await page.evaluate(
        ([want, t]) =>
          window.__bench.painted(() => {
            const input = document.querySelector('.search-input')
            if (input.value !== want) return false
            const first = document.querySelector('.pods-container tbody tr.data-row td')
            return !first || first.textContent.toLowerCase().includes(want.toLowerCase()) || document.querySelector('.pods-container .no-pods')
          }, t),
        [text, T],
      )
      const keyAt = await page.evaluate((k) => window.__bench.keys[k], keyCount)
      times.push(painted - keyAt)
      await page.waitForTimeout(50)
    }
    if (profiler) {
      console.error('keystroke times (ms):', times.map((t) => t.toFixed(1)).join(' '))
      console.error('profile of the keystrokes:')
      printProfile((await profiler.send('Profiler.stop')).profile)
      await profiler.detach()
    }
    figure(`${n}.keystroke_to_rows_painted_median`, median(times), 'ms')
    figure(`${n}.keystroke_to_rows_painted_max`, Math.max(...times), 'ms')

    const heap = await heapBytes(page)
    figure(`${n}.js_heap`, heap / 1e6, 'MB')
    figure(`${n}.js_heap_added`, (heap - heapBefore) / 1e6, 'MB')
    if (errors.length) throw new Error('page errors: ' + errors.join('\n'))
  } finally {
    await context.close()
    be.procs.forEach(stop)
  }
}

// The lag of kubectl logs -f on the same kind of stream: the line's timestamp to its arrival.
async function kubectlLag(kubeconfig, seconds) {
  const kubectl = process.env.KUBECTL || findKubectl()
  if (!kubectl) return null
  const child = spawn(kubectl, ['--kubeconfig', kubeconfig, '--context', 'sim', 'logs', '-f', '--timestamps', '--tail=0', '-n',
    'default', 'annotated-demo'], { stdio: ['ignore', 'pipe', 'ignore'] })
  children.push(child)
  const lags = []
  let lines = 0
  const rl = readline.createInterface({ input: child.stdout })
  rl.on('line', (line) => {
    lines++
    const ts = Date.parse(line.slice(0, 23) + 'Z')
    if (!Number.isNaN(ts)) lags.push(performance.timeOrigin + performance.now() - ts)
  })
  await new Promise((r) => setTimeout(r, seconds * 1000))
  stop(child)
  return { lags, lines }
}

function findKubectl() {
  try {
    const p = fs.realpathSync(
      process.env.PATH.split(':').map((d) => path.join(d, 'kubectl')).find((f) => fs.existsSync(f)),
    )
    const k = path.join(path.dirname(p), 'kubectl.1.33')
    return fs.existsSync(k) ? k : p
  } catch {
    return null
  }
}

// Main-thread time of the renderer by trace event (complete events, self time not split).
function printTrace(trace) {
  const events = trace.traceEvents || trace
  const byName = new Map()
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || e.cat.indexOf('devtools.timeline') < 0) continue
    byName.set(e.name, (byName.get(e.name) || 0) + e.dur / 1000)
  }
  for (const [k, v] of [...byName.entries()].sort((a, b) => b[1] - a[1]).slice(0, 14)) {
    console.error(`trace: ${v.toFixed(0).padStart(7)} ms ${k}`)
  }
}

async function startProfile(page) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Profiler.enable')
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
  await cdp.send('Profiler.start')
  return cdp
}

// Self time by function, for finding where the page's main thread goes.
function printProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const self = new Map()
  const dt = profile.timeDeltas
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i])
    const f = n.callFrame
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`
    self.set(key, (self.get(key) || 0) + (dt[i] || 0))
  }
  const total = [...self.values()].reduce((a, b) => a + b, 0)
  for (const [k, v] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15)) {
    console.error(`profile: ${((100 * v) / total).toFixed(1).padStart(5)}% ${k}`)
  }
}

async function logView(browser, buildDir, seconds) {
  const be = await startBackend(buildDir, ['--log-rate', String(LOG_RATE)])
  const { context, page, errors } = await newPage(browser, be.url)
  try {
    await page.locator('.nav-item', { hasText: /^\s*Pods\s*$/ }).click()
    await page.locator('.search-input').fill('annotated-demo')
    await page.locator('.pods-container tbody tr.data-row', { hasText: 'annotated-demo' }).first().click()
    await page.waitForFunction(() => /live \d+/.test(document.querySelector('.logs-container pre')?.textContent || ''), null, { timeout: T })
    // From here on: each frame, the newest line shown and how long ago its server sent it.
    await page.evaluate(() => {
      const b = window.__bench
      b.frames = []
      b.logLag = []
      b.running = true
      b.lastSeq = () => {
        const t = document.querySelector('.logs-container pre').textContent
        const m = t.slice(t.lastIndexOf(' live ', t.length - 2)).match(/ live (\d+) /)
        return m ? Number(m[1]) : 0
      }
      b.seqStart = b.lastSeq()
      b.started = performance.now()
      let lastText = null
      const tick = (now) => {
        if (!b.running) return
        b.frames.push(now)
        // The newest text: the last non-empty text node, however the view nests its blocks.
        const newestText = (el) => {
          for (let c = el && el.lastChild; c; c = c.previousSibling) {
            if (c.nodeType === Node.TEXT_NODE) {
              if (c.data) return c.data
            } else {
              const t = newestText(c)
              if (t) return t
            }
          }
          return ''
        }
        const text = newestText(document.querySelector('.logs-container pre'))
        if (text !== lastText && text) {
          lastText = text
          const end = text.lastIndexOf('\n', text.length - 2)
          const line = text.slice(end + 1)
          const ts = Date.parse(line.slice(0, 23) + 'Z')
          // Measured after this frame is painted.
          const ch = new MessageChannel()
          ch.port1.onmessage = () => {
            if (!Number.isNaN(ts)) b.logLag.push(performance.timeOrigin + performance.now() - ts)
          }
          ch.port2.postMessage(0)
        }
        requestAnimationFrame(tick)
      }
      requestAnimationFrame(tick)
    })
    const profiler = process.env.PAGE_BENCH_PROFILE ? await startProfile(page) : null
    if (process.env.PAGE_BENCH_TRACE) await browser.startTracing(page, { categories: ['devtools.timeline'] })
    await page.waitForTimeout(seconds * 1000)
    if (process.env.PAGE_BENCH_TRACE) printTrace(JSON.parse((await browser.stopTracing()).toString()))
    if (profiler) printProfile((await profiler.send('Profiler.stop')).profile)
    const r = await page.evaluate(() => {
      const b = window.__bench
      b.running = false
      const shownPerS = ((b.lastSeq() - b.seqStart) * 1000) / (performance.now() - b.started)
      const text = document.querySelector('.logs-container pre').textContent
      const seq = [...text.matchAll(/ live (\d+) /g)].map((m) => Number(m[1]))
      let gaps = 0
      let backwards = 0
      for (let i = 1; i < seq.length; i++) {
        if (seq[i] <= seq[i - 1]) backwards++
        else if (seq[i] !== seq[i - 1] + 1) gaps += seq[i] - seq[i - 1] - 1
      }
      const f = b.frames
      let dropped = 0
      for (let i = 1; i < f.length; i++) dropped += Math.max(0, Math.round((f[i] - f[i - 1]) / (1000 / 60)) - 1)
      return {
        first: seq[0],
        last: seq[seq.length - 1],
        count: seq.length,
        gaps,
        backwards,
        frames: f.length,
        span: f.length > 1 ? f[f.length - 1] - f[0] : 0,
        dropped,
        lag: b.logLag,
        bytes: text.length,
        shownPerS,
      }
    })
    // The same stream on a bare socket in the same browser, nothing drawn: what the browser
    // and the machine allow before the page does any work.
    await page.locator('.tabs button', { hasText: 'Describe' }).click()
    const bare = await page.evaluate(
      (ms) =>
        new Promise((resolve) => {
          const u = new URL(location.href)
          const ws = new WebSocket('ws://' + u.host + '/api/pods/logs?contextName=sim&namespace=default&name=annotated-demo' +
            '&container=&tailLines=0&stripColors=true&token=' + encodeURIComponent(u.searchParams.get('token') || ''))
          const lags = []
          let n = 0
          let frames = 0
          let running = true
          const f = () => {
            if (!running) return
            frames++
            requestAnimationFrame(f)
          }
          requestAnimationFrame(f)
          ws.onmessage = (e) => {
            if (++n % 50 === 0) lags.push(performance.timeOrigin + performance.now() - Date.parse(e.data.slice(0, 23) + 'Z'))
          }
          setTimeout(() => {
            running = false
            ws.close()
            resolve({ lags, fps: (frames * 1000) / ms })
          }, ms)
        }),
      Math.min(seconds, 5) * 1000,
    )
    const ref = await kubectlLag(be.kubeconfig, Math.min(seconds, 5))
    const n = 'page.logs_5000_per_s'
    figure(`${n}.lines_shown_per_s`, r.shownPerS, 'lines/s')
    figure(`${n}.lines_lost`, r.gaps + (r.first > 1 ? r.first - 1 : 0), 'lines')
    figure(`${n}.lines_out_of_order`, r.backwards, 'lines')
    figure(`${n}.frames_per_s`, r.span > 0 ? ((r.frames - 1) * 1000) / r.span : 0, 'fps')
    figure(`${n}.dropped_frames`, r.frames + r.dropped > 0 ? (100 * r.dropped) / (r.frames + r.dropped) : 0, '%')
    figure(`${n}.lag_p50`, median(r.lag), 'ms')
    figure(`${n}.lag_p99`, pct(r.lag, 0.99), 'ms')
    figure(`${n}.text_size_at_end`, r.bytes / 1e6, 'MB')
    if (bare.lags.length) {
      figure('bare_socket.logs_5000_per_s.lag_p50', median(bare.lags), 'ms')
      figure('bare_socket.logs_5000_per_s.lag_p99', pct(bare.lags, 0.99), 'ms')
      figure('bare_socket.logs_5000_per_s.frames_per_s', bare.fps, 'fps')
    }
    if (ref && ref.lags.length) {
      figure('kubectl.logs_5000_per_s.lag_p50', median(ref.lags), 'ms')
      figure('kubectl.logs_5000_per_s.lag_p99', pct(ref.lags, 0.99), 'ms')
    }
    if (r.count === 0) throw new Error('no live lines shown')
    if (errors.length) throw new Error('page errors: ' + errors.join('\n'))
  } finally {
    await context.close()
    be.procs.forEach(stop)
  }
}

const USAGE = 'usage: page_bench.mjs BUILD_DIR [--smoke] [--pods N]... [--log-seconds S] [--page-dist DIR]'

async function main() {
  const argv = process.argv.slice(2)
  let buildDir = null
  let smoke = false
  const sizes = []
  let logSeconds = null
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--smoke') smoke = true
    else if (argv[i] === '--pods') sizes.push(Number(argv[++i]))
    else if (argv[i] === '--log-seconds') logSeconds = Number(argv[++i])
    else if (argv[i] === '--page-dist') pageDist = path.resolve(argv[++i])
    else if (!buildDir) buildDir = path.resolve(argv[i])
    else throw new Error(USAGE)
  }
  if (!buildDir) throw new Error(USAGE)
  if (!sizes.length) sizes.push(...(smoke ? [300] : [10000, 50000]))
  if (logSeconds === null) logSeconds = smoke ? 2 : 10
  for (const f of [path.join(buildDir, 'main', 'tavrin'), path.join(buildDir, 'tools', 'kube-sim', 'kube-sim'), CHROMIUM]) {
    if (!fs.existsSync(f)) throw new Error(f + ' is missing')
  }
  // A document answered by the routing counts as coming from outside this machine, and
  // Chromium would then refuse its sockets to 127.0.0.1.
  const args = pageDist ? [...ARGS, '--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessChecks'] : ARGS
  const browser = await chromium.launch({ executablePath: CHROMIUM, args, headless: true })
  try {
    for (const pods of sizes) await tableAtScale(browser, buildDir, pods, smoke)
    if (logSeconds > 0) await logView(browser, buildDir, logSeconds)
  } finally {
    await browser.close()
  }
  console.log('page-bench: ok')
}

main().then(
  () => {
    cleanup()
    process.exit(0)
  },
  (e) => {
    console.error('page-bench: ' + (e && e.stack ? e.stack : e))
    cleanup()
    process.exit(1)
  },
)
