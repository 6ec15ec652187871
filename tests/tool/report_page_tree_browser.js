// The browser side of report_page_tree_test.cpp: opens a report page of a large tree in headless
// Chromium and checks it against what the test's own walk of the tree counted. Modes:
//   tree    folders opened through the drill-down from the top, their figures and files, a
//           sparse file, the file tabs of the open folder, owners, hostile names and their copy
//           buttons, paging of 100,000 children, a 390 px window
//   copied  the run's folder copied elsewhere: folders still open
//   alone   report.html copied without its data files: the page says what is missing
// Prints one line per failed check and "N checks passed" when none failed; exits 1 on any.
//
//   node report_page_tree_browser.js file:///.../report.html expected.json MODE
'use strict';

const fs = require('fs');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', 'support', 'chromium_page.js'));
const {shown} = require(path.join(__dirname, '..', 'support', 'shown_name.js'));

const [url, expectedFile, mode] = process.argv.slice(2);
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

function run(page, fn, arg) {
  return page.evaluate('(' + fn.toString() + ')(' + JSON.stringify(arg === undefined ? null : arg) +
                       ')');
}

function settled() {
  return new Promise((resolve) => {
    const wait = () => !document.body.dataset.ready ||
        document.querySelector('#folders[data-busy], #files[data-busy]') ?
        setTimeout(wait, 10) : resolve(true);
    wait();
  });
}

// Clicks the drill-down row of the name, turning pages until it shows; false when none has it.
function clickRow(name) {
  for (let turns = 0; turns < 2000; turns++) {
    const row = Array.from(document.querySelectorAll('#folders tr.folder-row'))
        .find((tr) => tr.querySelector('.nm').textContent === name);
    if (row) {
      row.click();
      return true;
    }
    const next = Array.from(document.querySelectorAll('#folders .more button'))
        .find((b) => Number(b.dataset.page) > Number(document.querySelector('#folders').dataset.page));
    if (!next) return false;
    next.click();
  }
  return false;
}

// The row of the open folder's parent level that leads to it, read before it is clicked.
function rowFigures(name) {
  const row = Array.from(document.querySelectorAll('#folders tr.folder-row'))
      .find((tr) => tr.querySelector('.nm').textContent === name);
  return row ? {bytes: Number(row.dataset.bytes), files: Number(row.dataset.files),
                allocated: Number(row.dataset.allocated)} : null;
}

function folderFiles() {
  const table = document.querySelector('#folders table[data-table="folder-files"]');
  if (!table) return [];
  return Array.from(table.tBodies[0].rows).map((tr) => ({
    name: tr.cells[0].textContent, size: Number(tr.cells[1].dataset.value),
    allocated: Number(tr.cells[2].dataset.value), owner: tr.cells[3].textContent,
    title: tr.cells[0].title, copy: tr.cells[0].querySelector('button.copy').dataset.copy
  }));
}

// The file tabs as they stand: their scope, and each tab's count and paths.
function fileTabs() {
  const band = document.querySelector('#files');
  const tabs = {};
  for (const button of band.querySelectorAll('.tabs button')) {
    button.click();
    const pane = band.querySelector('[data-list="' + button.dataset.tab + '"]');
    tabs[button.dataset.tab] = {
      label: button.textContent,
      paths: Array.from(pane.querySelectorAll('tbody td.path'), (td) => td.title)
    };
  }
  band.querySelector('.tabs button').click();
  return {scope: band.dataset.scope, tabs};
}

// Clicks the element as a user does, through the browser's input, so that the page may use the
// clipboard.
async function clickAt(page, selector) {
  const box = await run(page, (sel) => {
    const node = document.querySelector(sel);
    node.scrollIntoView({block: 'center'});
    const rect = node.getBoundingClientRect();
    return {x: rect.x + rect.width / 2, y: rect.y + rect.height / 2};
  }, selector);
  for (const type of ['mousePressed', 'mouseReleased'])
    await page.send('Input.dispatchMouseEvent',
                    {type, x: box.x, y: box.y, button: 'left', clickCount: 1});
}

// Opens the share and then each folder of names from the top: the figures of the last row.
async function openPath(page, names) {
  await run(page, () => document.querySelector('#folders .crumbs button').click());
  await run(page, settled);
  let figures = null;
  for (const name of [expected.share].concat(names)) {
    await run(page, (n) => {
      // Turn back to the first page of the level before looking for the name.
      const first = document.querySelector('#folders .more button[data-page="0"]');
      if (first) first.click();
    }, name);
    figures = await run(page, clickRow, name) ? null : undefined;
    if (figures === undefined) return null;
    await run(page, settled);
  }
  // The open folder's own figures, as its crumb's parent listed them: reopen from the parent.
  const crumbs = await run(page, () => document.querySelectorAll('#folders .crumbs button').length);
  await run(page, (at) => document.querySelectorAll('#folders .crumbs button')[at].click(),
            crumbs - 2);
  await run(page, settled);
  const last = names.length ? names[names.length - 1] : expected.share;
  await run(page, () => {
    const first = document.querySelector('#folders .more button[data-page="0"]');
    if (first) first.click();
  });
  let turns = 0;
  while (!(figures = await run(page, rowFigures, last)) && turns++ < 2000) {
    const moved = await run(page, () => {
      const next = Array.from(document.querySelectorAll('#folders .more button'))
          .find((b) => Number(b.dataset.page) > Number(document.querySelector('#folders').dataset.page));
      if (next) next.click();
      return !!next;
    });
    if (!moved) break;
  }
  await run(page, clickRow, last);
  await run(page, settled);
  return figures;
}

async function checkFolder(page, what, folder) {
  const names = folder.path.map(shown);
  const figures = await openPath(page, names);
  check(what + ' opens: ' + names.join('/'), figures !== null);
  if (!figures) return;
  check(what + ' bytes, files and allocated bytes of ' + names.join('/'),
        figures.bytes === folder.bytes && figures.files === folder.files &&
        figures.allocated === folder.allocated, {figures, folder});
  const files = await run(page, folderFiles);
  const wanted = folder.largest.map((f) => [shown(f.b64), f.size]);
  const got = files.map((f) => [f.name, f.size]);
  check(what + ' largest files of ' + names.join('/'),
        JSON.stringify(got) === JSON.stringify(wanted), {got, wanted});
  return files;
}

async function checkTree(page) {
  for (const folder of expected.smallest) await checkFolder(page, 'small folder', folder);
  const many = await checkFolder(page, 'folder of 30 files', expected.many);
  check('a folder of 30 files lists its 10 largest', many && many.length === 10);
  const sparse = await checkFolder(page, 'sparse', expected.sparse);
  const image = (sparse || [])[0] || {};
  check('the sparse file: its apparent and its allocated size',
        image.size === expected.sparseBytes && image.allocated < 1024 * 1024, image);
  await run(page, () => document.querySelector('#folders button[data-measure="allocated"]').click());
  const allocatedShown = await run(page, () => document.querySelector('#folders').dataset.measure);
  check('the switch to allocated bytes', allocatedShown === 'allocated');
  await run(page, () => document.querySelector('#folders button[data-measure="bytes"]').click());
  // While the sparse folder is open the file tabs list the run's files below it: the largest
  // tab holds its 1 GiB file alone, every tab only paths below it.
  const sparsePath = [shown(expected.sharePath)].concat(expected.sparse.path.map(shown)).join('/');
  const below = await run(page, fileTabs);
  check('the file tabs follow the open folder', below.scope === sparsePath &&
        below.tabs.largest.paths.length === 1 &&
        below.tabs.largest.paths[0] === sparsePath + '/disk.img' &&
        Object.values(below.tabs).every((tab) => tab.paths.every(
            (p) => p.startsWith(sparsePath + '/')) && tab.label.includes('(' + tab.paths.length + ')')),
        below);
  await run(page, () => document.querySelector('#folders .crumbs button').click());
  await run(page, settled);
  const whole = await run(page, fileTabs);
  check('with no folder open the file tabs are the whole run\'s', whole.scope === '' &&
        whole.tabs.largest.paths.length === Math.min(200, expected.fileCount) &&
        whole.tabs.largest.paths[0] === sparsePath + '/disk.img', whole.scope);

  const hostile = await checkFolder(page, 'hostile names', expected.hostile);
  check('every control byte shows escaped, the exact name in the title',
        hostile && hostile.every((f) => !/[\x00-\x1f\x7f\ufffd]/.test(f.name) && f.title === f.name),
        hostile);
  // The copy buttons give the escaped path: of each file, and of the open folder.
  const hostilePath =
      [shown(expected.sharePath)].concat(expected.hostile.path.map(shown)).join('/');
  check('a file\'s copy button gives its escaped path',
        hostile && hostile.length > 0 && hostile.every((f) => f.copy === hostilePath + '/' + f.name),
        (hostile || []).map((f) => f.copy));
  check('control bytes in the copied name are escapes', hostile &&
        hostile.some((f) => f.copy.endsWith('/c\\001')) &&
        hostile.some((f) => f.copy.endsWith('/c\\t')) &&
        hostile.some((f) => f.copy.endsWith('/back\\\\slash')), (hostile || []).map((f) => f.copy));
  // A real click (the clipboard wants a user's gesture) puts the folder's escaped path on it.
  await clickAt(page, '#folders .open-path button.copy');
  const copied = await run(page, () => new Promise((resolve) => setTimeout(() => {
    const button = document.querySelector('#folders .open-path button.copy');
    navigator.clipboard.readText().then(
        (text) => resolve({text, copied: button.dataset.copied, button: button.dataset.copy}),
        (error) => resolve({error: String(error), copied: button.dataset.copied}));
  }, 200)));
  check('the open folder\'s copy button puts its escaped path on the clipboard',
        copied.text === hostilePath && copied.button === hostilePath && copied.copied === 'true',
        copied);

  const owners = await run(page, () => Array.from(
      document.querySelectorAll('table[data-table="owners"] tbody tr'),
      (tr) => [Number(tr.cells[1].dataset.value), Number(tr.cells[4].dataset.value)]));
  const byOwner = [];
  owners.forEach(([uid, bytes]) => {
    const last = byOwner[byOwner.length - 1];
    if (last && last[0] === uid) last[1] += bytes; else byOwner.push([uid, bytes]);
  });
  const bytesOrdered = owners.every((o, i) => i === 0 || owners[i - 1][1] >= o[1]);
  check('owners in byte order', bytesOrdered, owners);
  const totals = {};
  owners.forEach(([uid, bytes]) => { totals[uid] = (totals[uid] || 0) + bytes; });
  check('owner totals equal the walk', expected.ownerBytes.every((o) => totals[o.uid] === o.bytes),
        {totals, wanted: expected.ownerBytes});

  // The share of 100,000 children, a page of them at a time.
  await run(page, () => document.querySelector('#folders .crumbs button').click());
  await run(page, settled);
  await run(page, clickRow, 'wide');
  await run(page, settled);
  const wide = await run(page, () => ({
    rows: document.querySelectorAll('#folders tr.folder-row').length,
    pager: (document.querySelector('#folders .more .count') || {}).textContent || ''
  }));
  check('100,000 children drawn a page at a time', wide.rows === 100 &&
        wide.pager.includes(expected.wideChildren.toLocaleString('en-US')), wide);
  await run(page, () => document.querySelector('#folders .more button[data-page="1"]').click());
  const second = await run(page, () => ({
    page: document.querySelector('#folders').dataset.page,
    rows: document.querySelectorAll('#folders tr.folder-row').length
  }));
  check('the next page of children', second.page === '1' && second.rows === 100, second);
}

// At 390 by 844 nothing is wider than the window, and no path cell is taller than 6 lines.
async function checkNarrow(page) {
  await page.resize(390, 844, true);
  await checkFolder(page, 'narrow', expected.hostile);
  for (const tab of ['largest', 'newest']) {
    await run(page, (t) => document.querySelector('button[data-tab="' + t + '"]').click(), tab);
    const layout = await run(page, () => {
      const width = document.documentElement.clientWidth;
      const wide = [];
      document.querySelectorAll('body *').forEach((node) => {
        const box = node.getBoundingClientRect();
        if (box.width > 0 && (box.right > width + 0.5 || box.left < -0.5))
          wide.push(node.tagName + '.' + node.className + ' ' + Math.round(box.right));
      });
      const tall = [];
      document.querySelectorAll('td.path, #folders .nm').forEach((cell) => {
        const line = parseFloat(getComputedStyle(cell).lineHeight) || 18;
        if (cell.getBoundingClientRect().height > 6 * line + 12) tall.push(cell.textContent);
      });
      return {width, scroll: document.documentElement.scrollWidth, wide: wide.slice(0, 10),
              tall: tall.slice(0, 3), cells: document.querySelectorAll('td.path').length};
    });
    check('at 390 px nothing is wider than the window (' + tab + ')',
          layout.width === 390 && layout.scroll <= 390 && layout.wide.length === 0, layout);
    check('at 390 px no path cell is taller than 6 lines (' + tab + ')',
          layout.cells > 0 && layout.tall.length === 0, layout);
  }
}

(async () => {
  const browser = await launch();
  try {
    await browser.send('Browser.grantPermissions',
                       {permissions: ['clipboardReadWrite', 'clipboardSanitizedWrite']});
    const page = await browser.open(url);
    await run(page, settled);
    if (mode === 'alone') {
      const notice = await run(page, () => {
        const node = document.querySelector('#folders [data-missing]');
        return node && !node.hidden ? node.textContent : '';
      });
      check('a page without its data files says so', notice.includes('report_files/'), notice);
      check('the rest of the page is there',
            await run(page, () => document.querySelectorAll('[data-figure]').length > 3));
    } else if (mode === 'copied') {
      await checkFolder(page, 'copied', expected.smallest[0]);
      await checkFolder(page, 'copied', expected.sparse);
    } else {
      await checkTree(page);
      await checkNarrow(page);
    }
    // Without its data files the browser logs the failed load, which is no script error.
    const errors = page.errors.filter((e) => !(mode === 'alone' &&
        /^log: Failed to load resource: .*\/report_files\/(folders|files)-\d+\.js$/.test(e)));
    check('no script error', errors.length === 0, errors);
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
