// Exercises the bridge and reports what it saw through Report, then titles the page "done".
const svc = window.tavrin.services.clusterService;
const report = { early: window.bridgeSeenEarly };
const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));

async function main() {
  report.runtime = window.runtime ? window.runtime.streamToken : null;
  report.httpsrv = Object.keys(window.tavrin.services.httpsrvService || { missing: 1 });
  report.methods = Object.keys(svc).sort();
  report.echo = await outcome(svc.Echo('x', null));
  report.unicode = await outcome(svc.Echo('ä "q" \\ 😀', ''));
  report.tooFew = await outcome(svc.Echo('x'));
  report.tooMany = await outcome(svc.Echo('x', 'y', 'z'));
  report.number = await outcome(svc.Echo(1, 'y'));
  report.object = await outcome(svc.Echo('x', { a: 1 }));
  report.fails = await outcome(svc.Fail());
  // Calls overlap: the fast one answers while the slow one still runs.
  const order = [];
  await Promise.all([
    svc.Slow('400').then(() => order.push('slow')),
    svc.Echo('fast', '').then(() => order.push('fast')),
  ]);
  report.order = order;
  report.evilSmall = await outcome(svc.Evil('small'));
  report.evilLarge = await outcome(svc.Evil('large'));
  report.pwned = typeof window.pwned;
  const big = await svc.Big('30000');
  report.big = { success: big.success, msg: big.msg, n: big.data.length,
                 first: big.data[0], last: big.data[big.data.length - 1],
                 ordered: big.data.every((p, i) => p.metadata.name === 'pod-' + i) };
  const empty = await svc.Big('0');
  report.empty = { n: empty.data.length, success: empty.success };
  report.localStorage = (() => { try { localStorage.setItem('k', 'v'); return localStorage.getItem('k'); } catch (e) { return String(e); } })();
  await svc.Report(JSON.stringify(report), '');
  document.getElementById('out').textContent = 'done';
  document.title = 'done';
}
main().catch((e) => { document.title = 'done failed ' + e; });
