// The browser flows over the real page. They only use what a user sees: clusters,
// navigation entries, table rows, the bottom panel and the alerts.
import assert from 'node:assert/strict'
import path from 'node:path'

const T = 20000 // generous wait for anything the back end has to answer

export async function runFlows({ page, url, shots, cluster, log }) {
  const alerts = []
  page.on('dialog', async (d) => {
    alerts.push(d.message())
    await d.accept()
  })
  const shot = (name) => page.screenshot({ path: path.join(shots, name + '.png') })
  const step = async (name, fn) => {
    const t0 = Date.now()
    await fn()
    log(`ok  ${name} (${Date.now() - t0} ms)`)
  }
  const rows = () => page.locator('tbody tr.data-row')
  const rowNames = async () => (await rows().evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent)))
  const exact = (text) => new RegExp('^\\s*' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '\\s*$')
  const clusterItem = () => page.locator('.cluster-item', { hasText: exact(cluster) })
  const nav = (label) => page.locator('.nav-item', { hasText: new RegExp('^\\s*' + label + '\\s*$') })
  const search = (text) => page.locator('.search-input').fill(text)
  async function nextAlert(count) {
    await page.waitForFunction(() => true) // a turn for the dialog handler
    const t0 = Date.now()
    while (alerts.length < count) {
      if (Date.now() - t0 > T) throw new Error('no alert came; alerts so far: ' + JSON.stringify(alerts))
      await page.waitForTimeout(50)
    }
    return alerts[count - 1]
  }
  async function openCluster() {
    await clusterItem().click()
    await page.locator('.section-title', { hasText: 'WORKLOADS' }).waitFor({ timeout: T })
  }
  async function openKind(label, container) {
    await nav(label).click()
    await page.locator('.' + container).waitFor({ timeout: T })
    await rows().first().waitFor({ timeout: T })
  }

  await step('page loads with its clusters', async () => {
    await page.goto(url)
    await clusterItem().waitFor({ timeout: T })
    assert.equal(await page.title(), 'Tavrin')
    const font = await page.evaluate(async () => {
      await document.fonts.ready
      return document.fonts.check('16px Nunito')
    })
    assert.ok(font, 'the shipped Nunito font is loaded')
    await shot('01-clusters')
  })

  await step('each kind lists its objects', async () => {
    await openCluster()
    const kinds = [
      ['Deployments', 'deployments-container', '02-deployments'],
      ['StatefulSets', 'statefulsets-container', '03-statefulsets'],
      ['ConfigMaps', 'configmaps-container', '04-configmaps'],
      ['Ingress', 'ingresses-container', '05-ingresses'],
      ['Pods', 'pods-container', '06-pods'],
    ]
    for (const [label, container, name] of kinds) {
      await openKind(label, container)
      assert.ok((await rows().count()) > 0, label + ' has rows')
      await shot(name)
    }
  })

  await step('search status:run and label:app=web', async () => {
    const all = (await rowNames()).length
    await search('status:run')
    await page.waitForFunction(
      () => [...document.querySelectorAll('tbody tr.data-row')].every((tr) => tr.cells[3].textContent === 'Running'),
      null,
      { timeout: T },
    )
    const running = await rowNames()
    assert.ok(running.length > 0 && running.length <= all, 'some pods are running')
    await search('label:app=web')
    await page.waitForFunction(
      (n) => document.querySelectorAll('tbody tr.data-row').length < n,
      all,
      { timeout: T },
    )
    const web = await rowNames()
    assert.ok(web.length > 0, 'pods labelled app=web')
    for (const n of web) assert.ok(n.startsWith('web-'), 'label:app=web passed ' + n)
    await shot('07-search')
  })

  let podName = ''
  await step('a pod opens on Logs and its lines arrive', async () => {
    podName = (await rowNames())[0]
    await rows().first().click()
    await page.locator('.bottom-tabs .tabs button.active', { hasText: 'Logs' }).waitFor({ timeout: T })
    await page.waitForFunction(
      () => (document.querySelector('.logs-container pre')?.textContent || '').trim().length > 0,
      null,
      { timeout: T },
    )
    await shot('08-logs')
  })

  await step('Describe shows the description', async () => {
    await page.locator('.tabs button', { hasText: 'Describe' }).click()
    await page.waitForFunction(
      (name) => (document.querySelector('.describe-container pre')?.textContent || '').includes(name),
      podName,
      { timeout: T },
    )
    await shot('09-describe')
  })

  await step('the terminal runs echo hi', async () => {
    await page.locator('.tabs button', { hasText: 'Terminal' }).click()
    const screen = page.locator('#terminal-container .xterm-rows')
    await page.waitForFunction(
      () => (document.querySelector('#terminal-container .xterm-rows')?.textContent || '').includes('Connected to pod terminal.'),
      null,
      { timeout: T },
    )
    await page.locator('#terminal-container .xterm').click()
    await page.keyboard.type('echo hi\n')
    await page.waitForFunction(
      () => [...document.querySelectorAll('#terminal-container .xterm-rows > div')].some((r) => r.textContent.trim() === 'hi'),
      null,
      { timeout: T },
    )
    assert.ok(await screen.isVisible())
    await shot('10-terminal')
  })

  await step('exit ends the shell and a new one opens 2 s later', async () => {
    const text = () => document.querySelector('#terminal-container .xterm-rows')?.textContent || ''
    await page.keyboard.type('exit\n')
    await page.waitForFunction(
      (f) => new Function('return ' + f)()().includes('Attempting to reconnect (1/3)...'),
      text.toString(),
      { timeout: T },
    )
    // the new connection clears the emulator, retry line included
    await page.waitForFunction(
      (f) => {
        const t = new Function('return ' + f)()()
        return t.includes('Connected to pod terminal.') && !t.includes('Attempting to reconnect')
      },
      text.toString(),
      { timeout: T },
    )
  })

  await step('deleting a pod alerts its outcome', async () => {
    await search('')
    const before = alerts.length
    const row = rows().filter({ hasText: podName }).first()
    await row.click({ button: 'right' })
    await page.locator('.context-menu .menu-item', { hasText: 'Delete' }).click()
    const text = await nextAlert(before + 1)
    assert.equal(text, 'Pod ' + podName + ' deleted successfully')
  })

  await step('restarting a deployment alerts its outcome', async () => {
    await openKind('Deployments', 'deployments-container')
    const before = alerts.length
    const row = rows().filter({ has: page.locator('td:first-child', { hasText: /^web$/ }) }).first()
    await row.click({ button: 'right' })
    await page.locator('.context-menu .menu-item', { hasText: 'Restart' }).click()
    const text = await nextAlert(before + 1)
    assert.equal(text, 'Deployment web restarted successfully')
    await shot('11-after-restart')
  })

  await step('a taller panel keeps its height after a reload', async () => {
    await openKind('Pods', 'pods-container')
    await rows().first().click()
    const panel = page.locator('.bottom-tabs')
    await panel.waitFor({ timeout: T })
    const before = (await panel.boundingBox()).height
    const handle = await page.locator('.resize-handle').boundingBox()
    const x = handle.x + handle.width / 2
    const y = handle.y + handle.height / 2
    await page.mouse.move(x, y)
    await page.mouse.down()
    await page.mouse.move(x, y - 60, { steps: 4 })
    await page.mouse.move(x, y - 120, { steps: 4 })
    await page.mouse.up()
    const after = (await panel.boundingBox()).height
    assert.ok(Math.abs(after - (before + 120)) <= 1, `panel grew by 120 (from ${before} to ${after})`)
    // the window is a fixed frame: only the table and the panel's content scroll,
    // and the header row stays in view while the rows scroll under it
    const frame = await page.evaluate(() => {
      const doc = document.documentElement
      const box = document.querySelector('.table-scroll-container')
      box.scrollTop = box.scrollHeight
      const headerTop = document.querySelector('th').getBoundingClientRect().top
      return { fits: doc.scrollHeight <= window.innerHeight, scrolled: box.scrollTop, headerTop, boxTop: box.getBoundingClientRect().top }
    })
    assert.ok(frame.fits, 'the page itself does not scroll')
    log(`    table scrolled by ${frame.scrolled}`)
    if (frame.scrolled > 0) assert.ok(Math.abs(frame.headerTop - frame.boxTop) <= 1, 'header row stays at the top')
    await page.reload()
    await clusterItem().waitFor({ timeout: T })
    await openCluster()
    await openKind('Deployments', 'deployments-container')
    await rows().first().click()
    await panel.waitFor({ timeout: T })
    const reloaded = (await panel.boundingBox()).height
    assert.ok(Math.abs(reloaded - after) <= 1, `same height after reload (${after} then ${reloaded})`)
    await shot('12-panel-height')
  })

  await step('a stored height beyond the window is drawn at 80% of it', async () => {
    await page.evaluate(() => localStorage.setItem('bottomTabsHeight', '5000'))
    await page.reload()
    await clusterItem().waitFor({ timeout: T })
    await openCluster()
    await openKind('ConfigMaps', 'configmaps-container')
    await rows().first().click()
    const panel = page.locator('.bottom-tabs')
    await panel.waitFor({ timeout: T })
    const height = (await panel.boundingBox()).height
    const limit = page.viewportSize().height * 0.8
    assert.ok(Math.abs(height - limit) <= 1, `panel drawn at ${height}, limit ${limit}`)
    await page.evaluate(() => localStorage.removeItem('bottomTabsHeight'))
  })
}
