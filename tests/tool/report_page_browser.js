// The browser side of report_page_test.cpp: opens a report page in headless Chromium and checks
// it against the expectations file the test wrote from the scan database. Prints one line per
// failed check and "N checks passed" when none failed; exits 1 on any failure.
//
//   node report_page_browser.js file:///.../report.html expected.json
'use strict';

const fs = require('fs');
const http = require('http');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', 'support', 'chromium_page.js'));
const {shown} = require(path.join(__dirname, '..', 'support', 'shown_name.js'));

const [url, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(fs.readFileSync(expectedFile, 'utf8'));
const failures = [];
let passed = 0;

function check(what, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failures.push('FAIL ' + what + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
  }
}

function sameList(what, actual, wanted) {
  const a = actual.map((x) => JSON.stringify(x)).sort();
  const w = wanted.map((x) => JSON.stringify(x)).sort();
  const equal = a.length === w.length && a.every((x, i) => x === w[i]);
  check(what, equal, equal ? undefined : {actual: a, expected: w});
}

// Runs fn(arg) in the page and returns its value.
function run(page, fn, arg) {
  return page.evaluate('(' + fn.toString() + ')(' + JSON.stringify(arg === undefined ? null : arg) +
                       ')');
}

// The cells of a table's body rows: text, and the number of cells with a value.
function tableRows(name) {
  const table = document.querySelector('table[data-table="' + name + '"]');
  if (!table) return null;
  const columns = Array.from(table.querySelectorAll('thead th')).map((th) => th.dataset.col);
  return Array.from(table.tBodies[0].rows).map((tr) => {
    const row = {};
    Array.from(tr.cells).forEach((td, i) => {
      row[columns[i]] = td.hasAttribute('data-value') ? Number(td.dataset.value) : td.textContent;
    });
    return row;
  });
}

async function rowsOf(page, name) { return run(page, tableRows, name); }

async function click(page, selector) {
  const found = await run(page, (s) => {
    const node = document.querySelector(s);
    if (node) node.click();
    return !!node;
  }, selector);
  check('element to click: ' + selector, found);
}

function ordered(values, descending) {
  return values.every((v, i) => i === 0 || (descending ? values[i - 1] >= v : values[i - 1] <= v));
}

async function checkSummary(page) {
  const figures = await run(page, () => {
    const out = {};
    document.querySelectorAll('[data-figure]').forEach((node) => {
      out[node.dataset.figure] = Number(node.dataset.value);
    });
    return out;
  });
  const sum = (key) => expected.shares.reduce((s, share) => s + share[key], 0);
  check('files figure', figures.files === sum('files'), [figures.files, sum('files')]);
  check('bytes figure', figures.bytes === sum('bytes'), [figures.bytes, sum('bytes')]);
  check('folders figure', figures.folders === sum('folders'), [figures.folders, sum('folders')]);
  check('duplicate groups figure', figures['duplicate-groups'] === expected.duplicateGroups,
        [figures['duplicate-groups'], expected.duplicateGroups]);
  check('duplicate files figure', figures['duplicate-files'] === expected.duplicateCount);
  check('reclaimable figure', figures.reclaimable === expected.reclaimable,
        [figures.reclaimable, expected.reclaimable]);
  const shares = await rowsOf(page, 'shares');
  sameList('shares table', shares.map((r) => [r.share, r.files, r.folders, r.bytes]),
           expected.shares.map((s) => [s.name, s.files, s.folders, s.bytes]));
}

async function checkLists(page) {
  for (const name of ['largest', 'newest', 'oldest']) {
    await click(page, 'button[data-tab="' + name + '"]');
    const rows = await rowsOf(page, name);
    check(name + ' table present', rows !== null);
    if (!rows) continue;
    sameList(name + ' table rows', rows.map((r) => [r.share, r.path, r.size]),
             expected[name].map((f) => [f.share, shown(f.b64), f.size]));
  }
  await click(page, 'button[data-tab="largest"]');
  await click(page, 'table[data-table="largest"] th[data-col="size"]');
  let sizes = (await rowsOf(page, 'largest')).map((r) => r.size);
  check('largest sorted by size ascending after a click', ordered(sizes, false), sizes);
  await click(page, 'table[data-table="largest"] th[data-col="size"]');
  sizes = (await rowsOf(page, 'largest')).map((r) => r.size);
  check('largest sorted by size descending after a second click', ordered(sizes, true), sizes);
  await click(page, 'table[data-table="largest"] th[data-col="share"]');
  const shares = (await rowsOf(page, 'largest')).map((r) => r.share);
  check('largest sorted by share', ordered(shares, false), shares);

  await run(page, () => {
    const input = document.querySelector('input[data-filter="largest"]');
    input.value = 'QUOTED';
    input.dispatchEvent(new Event('input'));
  });
  await run(page, () => new Promise((resolve) => setTimeout(resolve, 400)));
  const filtered = (await rowsOf(page, 'largest')).map((r) => r.path);
  const wanted = expected.largest.map((f) => shown(f.b64))
      .filter((p) => p.toLowerCase().includes('quoted'));
  check('filter keeps the matching rows', wanted.length > 0 &&
        filtered.length === wanted.length && filtered.every((p) => p.includes('quoted')),
        {filtered, wanted});
}

async function checkDuplicatesOwnersTypes(page) {
  const duplicates = await rowsOf(page, 'duplicates');
  sameList('duplicate table rows', duplicates.map((r) => [r.path, r.size]),
           expected.duplicateFiles.map((f) => [shown(f.b64), f.size]));
  const wasted = duplicates.map((r) => r.wasted);
  check('duplicates first sorted by the space wasted', ordered(wasted, true), wasted);
  await click(page, 'table[data-table="duplicates"] th[data-col="size"]');
  const sizes = (await rowsOf(page, 'duplicates')).map((r) => r.size);
  check('duplicates sorted by size', ordered(sizes, true), sizes);

  const owners = await rowsOf(page, 'owners');
  sameList('owner table rows', owners.map((r) => [r.uid, r.share, r.files, r.bytes]),
           expected.owners.map((o) => [o.uid, o.share, o.files, o.bytes]));
  const types = (await rowsOf(page, 'types')).filter((r) => r.extension === '(all)');
  sameList('file type totals', types.map((r) => [r.share, r.bytes]),
           expected.types.map((t) => [t.share, t.bytes]));
}

function drillRows() {
  return Array.from(document.querySelectorAll('#folders tr.folder-row')).map((tr) => [
    tr.querySelector('.nm').textContent, Number(tr.dataset.bytes), Number(tr.dataset.files)
  ]);
}

// Waits until the drill-down has drawn what it was asked to open (its chunk may load first) and
// the file tabs have followed it.
function drillSettled() {
  return new Promise((resolve) => {
    const wait = () => document.querySelector('#folders[data-busy], #files[data-busy]') ?
        setTimeout(wait, 10) : resolve(true);
    wait();
  });
}

async function openFolder(page, name) {
  const found = await run(page, (n) => {
    const row = Array.from(document.querySelectorAll('#folders tr.folder-row'))
        .find((tr) => tr.querySelector('.nm').textContent === n);
    if (row) row.click();
    return !!row;
  }, name);
  check('drill-down row ' + name, found);
  await run(page, drillSettled);
}

async function checkDrillDown(page) {
  sameList('drill-down starts with the shares', await run(page, drillRows),
           expected.shares.map((s) => [s.name, s.bytes, s.files]));
  await openFolder(page, 'alpha');
  sameList('drill-down opens alpha', await run(page, drillRows),
           expected.alphaChildren.map((f) => [shown(f.b64), f.bytes, f.files]));
  await openFolder(page, 'deep');
  sameList('drill-down opens deep', await run(page, drillRows),
           expected.deepChildren.map((f) => [shown(f.b64), f.bytes, f.files]));
  const crumbs = await run(page, () =>
      Array.from(document.querySelectorAll('#folders .crumbs button')).map((b) => b.textContent));
  check('breadcrumb', JSON.stringify(crumbs) === JSON.stringify(['All shares', 'alpha', 'deep']),
        crumbs);
  await run(page, () => document.querySelectorAll('#folders .crumbs button')[1].click());
  await run(page, drillSettled);
  check('breadcrumb goes back up',
        (await run(page, drillRows)).length === expected.alphaChildren.length);
}

async function checkHostileNames(page) {
  await click(page, 'button[data-tab="largest"]');
  await run(page, () => {
    const input = document.querySelector('input[data-filter="largest"]');
    input.value = '';
    input.dispatchEvent(new Event('input'));
  });
  await run(page, () => new Promise((resolve) => setTimeout(resolve, 400)));
  const paths = (await rowsOf(page, 'largest')).map((r) => r.path);
  for (const name of expected.hostile) {
    const text = shown(name.b64);
    check('hostile name shows as text: ' + JSON.stringify(text),
          paths.some((p) => p.endsWith('/' + text)));
  }
  const markup = await run(page, () => ({
    images: document.querySelectorAll('img').length,
    scripts: document.querySelectorAll('main script, #nav script').length,
    pwned: window.__pwned === undefined ? null : window.__pwned,
    bold: document.querySelectorAll('main b').length
  }));
  check('no name became markup', markup.images === 0 && markup.scripts === 0 &&
        markup.pwned === null && markup.bold === 0, markup);
}

async function checkLabelsAndHistory(page) {
  const seen = await run(page, () => ({
    tab: document.querySelector('button[data-tab="largest"]').textContent,
    summary: document.querySelector('#summary h2').textContent,
    bold: document.querySelectorAll('#summary b').length,
    canvases: document.querySelectorAll('#charts canvas').length,
    notice: (document.querySelector('#charts .notice') || {}).textContent || '',
    bars: document.querySelectorAll('#charts .bars').length,
    volumes: Array.from(document.querySelectorAll('#history [data-volume]')).map((box) => [
      box.dataset.volume,
      box.querySelector('.forecast').dataset.days === undefined ?
          box.querySelector('.forecast').textContent : Number(box.querySelector('.forecast').dataset.days),
      box.querySelectorAll('canvas').length
    ])
  }));
  check('label from the language script', seen.tab.startsWith(expected.labels.largest_files),
        seen.tab);
  check('a label is text', seen.summary === expected.labels.summary && seen.bold === 0, seen);
  if (expected.charts) {
    check('charts drawn', seen.canvases === 2 && seen.notice === '', seen);
  } else {
    check('without Chart.js the page says so and shows bars',
          seen.canvases === 0 && seen.notice.includes('libjs-chart.js') && seen.bars === 2, seen);
  }
  sameList('volume history and forecast', seen.volumes, expected.history.map((v) => [
    v.volume, v.days === null ? 'Not filling up, no forecast' : v.days, expected.charts ? 1 : 0
  ]));
}

// Serves folder under the alias "dar", as the web server publishes the report tree.
function serveUnderAlias(folder) {
  const server = http.createServer((request, response) => {
    const url = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.join(folder, path.normalize(url.replace(/^\/dar\//, '/')));
    if (!url.startsWith('/dar/') || !file.startsWith(folder) || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200);
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The page served under the alias: it loads without errors and its CSV links reach the files.
async function checkServed(browser) {
  const server = await serveUnderAlias(expected.served.folder);
  try {
    const page = await browser.open('http://127.0.0.1:' + server.address().port + '/dar/' +
                                    expected.served.page);
    await page.evaluate('new Promise((resolve) => { const t = () => document.body.dataset.ready ' +
                        '? resolve() : setTimeout(t, 20); t(); })');
    const links = await run(page, () => Promise.all(
        Array.from(document.querySelectorAll('#downloads a')).map(
            (a) => fetch(a.href).then((r) => [a.getAttribute('href'), r.status]))));
    sameList('CSV links served under the alias', links,
             expected.served.downloads.map((d) => [d, 200]));
    check('no script error when served', page.errors.length === 0, page.errors);
  } finally {
    server.close();
  }
}

(async () => {
  const browser = await launch();
  try {
    const page = await browser.open(url);
    await page.evaluate('new Promise((resolve) => { const t = () => document.body.dataset.ready ' +
                        '? resolve() : setTimeout(t, 20); t(); })');
    if (expected.shares) {
      await run(page, drillSettled);
      await checkSummary(page);
      await checkLists(page);
      await checkDuplicatesOwnersTypes(page);
      await checkDrillDown(page);
      await checkHostileNames(page);
    }
    if (expected.labels) await checkLabelsAndHistory(page);
    check('no script error', page.errors.length === 0, page.errors);
    if (expected.served) await checkServed(browser);
  } finally {
    await browser.close();
  }
  for (const failure of failures) console.log(failure);
  if (failures.length) process.exit(1);
  console.log(passed + ' checks passed');
})().catch((error) => {
  console.log('FAIL ' + (error.stack || error));
  process.exit(1);
});
