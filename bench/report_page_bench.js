// How quick the report page is with the largest lists the library writes: a tree whose scan
// holds 5,000 duplicate files in 2,500 groups across 2,000 folders is scanned by the built tool,
// and the page is opened in headless Chromium from disk. Prints the medians of building the
// page, sorting the 5,000-row duplicate table by a number and by a path column (the page draws
// its first 500 rows), filtering it, opening a folder of the drill-down, drawing all 5,000 rows
// and sorting them with all drawn. Sorting should stay well under a second.
//
//   node bench/report_page_bench.js [--build build] [--repeat 7]
'use strict';

const {spawnSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {launch} = require(path.join(__dirname, '..', 'tests', 'support', 'chromium_page.js'));

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const build = path.resolve(option('--build', path.join(__dirname, '..', 'build')));
const repeat = Number(option('--repeat', '7'));
const kGroups = 2500;
const kFolders = 1000;  // per share

function makeTree(top) {
  for (const share of ['left', 'right']) {
    for (let g = 0; g < kGroups; g++) {
      const folder = path.join(top, share, 'd' + (g % kFolders));
      fs.mkdirSync(folder, {recursive: true});
      // Same name, size and content in both shares: one group of two per g.
      fs.writeFileSync(path.join(folder, 'file' + g + '.dat'), 'group ' + g + ' '.repeat(g % 97));
    }
  }
}

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Milliseconds of one synchronous interaction in the page, layout included.
const timeClick = (selector) => `(() => {
  const node = document.querySelector(${JSON.stringify(selector)});
  const start = performance.now();
  node.click();
  document.body.offsetHeight;
  return performance.now() - start;
})()`;

const timeFilter = (needle) => `(() => {
  const input = document.querySelector('input[data-filter="duplicates"]');
  input.value = ${JSON.stringify(needle)};
  const start = performance.now();
  input.dispatchEvent(new Event('input'));
  return new Promise((resolve) => setTimeout(() => {
    document.body.offsetHeight;
    resolve(performance.now() - start - 120);
  }, 120));
})()`;

(async () => {
  const tool = path.join(build, 'tarnreport');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-page-bench-'));
  try {
    makeTree(path.join(top, 'tree'));
    const scan = spawnSync(tool, ['scan', '--limit', '5000', path.join(top, 'tree', 'left'),
                                  path.join(top, 'tree', 'right')],
                           {env: Object.assign({}, process.env, {TARN_ROOT: path.join(top, 'root')}),
                            encoding: 'utf8'});
    if (scan.status !== 0) throw new Error('scan failed: ' + scan.stderr);
    const page = scan.stdout.trim().split('\n').pop();
    const browser = await launch();
    const timings = {build: [], sortNumber: [], sortPath: [], filter: [], drill: [], all: [],
                     sortAll: []};
    let rows = 0, allRows = 0;
    try {
      for (let i = 0; i < repeat; i++) {
        const tab = await browser.open('file://' + page);
        timings.build.push(await tab.evaluate(
            'performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd'));
        rows = await tab.evaluate(
            'document.querySelectorAll("table[data-table=duplicates] tbody tr").length');
        timings.sortNumber.push(
            await tab.evaluate(timeClick('table[data-table="duplicates"] th[data-col="size"]')));
        timings.sortPath.push(
            await tab.evaluate(timeClick('table[data-table="duplicates"] th[data-col="path"]')));
        timings.filter.push(await tab.evaluate(timeFilter('file1')));
        timings.drill.push(await tab.evaluate(timeClick('#folders tr.folder-row')));
        await tab.evaluate(timeFilter(''));
        timings.all.push(await tab.evaluate(timeClick('#duplicates .more button')));
        allRows = await tab.evaluate(
            'document.querySelectorAll("table[data-table=duplicates] tbody tr").length');
        timings.sortAll.push(
            await tab.evaluate(timeClick('table[data-table="duplicates"] th[data-col="size"]')));
        if (tab.errors.length) throw new Error('script errors: ' + tab.errors.join('; '));
        await tab.send('Page.close').catch(() => {});
      }
    } finally {
      await browser.close();
    }
    console.log(`duplicate table: ${rows} rows drawn of 5,000, ${allRows} after "Show all"; ` +
                `page size: ${fs.statSync(page).size} bytes`);
    console.log(`medians of ${repeat} runs, milliseconds:`);
    console.log(`  page loaded and built   ${median(timings.build).toFixed(1)}`);
    console.log(`  sort 5,000 rows by size ${median(timings.sortNumber).toFixed(1)}`);
    console.log(`  sort 5,000 rows by path ${median(timings.sortPath).toFixed(1)}`);
    console.log(`  filter 5,000 rows       ${median(timings.filter).toFixed(1)}`);
    console.log(`  open a folder           ${median(timings.drill).toFixed(1)}`);
    console.log(`  draw all 5,000 rows     ${median(timings.all).toFixed(1)}`);
    console.log(`  sort, all rows drawn    ${median(timings.sortAll).toFixed(1)}`);
  } finally {
    fs.rmSync(top, {recursive: true, force: true});
  }
})().catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
