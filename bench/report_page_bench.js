// How quick the report page is. Two trees, scanned by the built tool and opened in headless
// Chromium from disk:
// - by default 5,000 duplicate files in 2,500 groups across 2,000 folders: the medians of
//   building the page, sorting the 5,000-row duplicate table by a number and by a path column
//   (the page draws 500 rows at a time), filtering it, opening a folder of the drill-down and
//   turning to the next page of rows;
// - with --folders N --files M a tree of N folders (20 top folders, 100 below each, leaves
//   below those) holding M files, a tenth of them written, the rest sparse, scanned without the
//   duplicate search: the time to DOMContentLoaded and to the first paint, the time of a
//   drill-down click until its rows are drawn (its chunk loaded), and the sizes of the page with
//   its data files beside the scan database. --compare BUILD scans the same tree with a second
//   build (an older tool) and prints its figures beside. --tree DIR scans a tree made already
//   (read only, for example by bench/peers/make_tree.py) instead of making one.
//
//   node bench/report_page_bench.js [--build build] [--repeat 7]
//   node bench/report_page_bench.js --folders 200000 --files 1000000 [--compare OLD_BUILD]
//   node bench/report_page_bench.js --tree DIR [--compare OLD_BUILD]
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
const treeFolders = Number(option('--folders', '0'));
const treeFiles = Number(option('--files', '0'));
const compare = option('--compare', '');
const givenTree = option('--tree', '');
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

// Waits until the drill-down has drawn what it was asked to open.
const drillSettled = `new Promise((resolve) => {
  const wait = () => !document.body.dataset.ready || document.querySelector('#folders[data-busy]') ?
      setTimeout(wait, 2) : resolve(true);
  wait();
})`;

// Milliseconds from a click on the drill-down's first folder until its rows are drawn, its
// chunk loaded when it is not yet there; the click is synchronous in a page that holds them.
const timeDrill = `(() => {
  const row = document.querySelector('#folders tr.folder-row');
  const start = performance.now();
  row.click();
  return ${drillSettled}.then(() => {
    document.body.offsetHeight;
    return performance.now() - start;
  });
})()`;

// Milliseconds to inflate and split the largest files chunk in the page, a part of a click's
// cost: its script loaded anew, its base64 text decoded, inflated and split into lines.
const timeDecode = (chunk) => `new Promise((resolve) => {
  const script = document.createElement('script');
  script.src = window.TARN_REPORT.folderData.link + '/files-${chunk}.js';
  script.onload = () => {
    const packed = window.TARN_CHUNKS.files[${chunk}];
    const start = performance.now();
    const binary = atob(packed);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate')))
        .text().then((text) => resolve(text.split('\\n').map((line) => line.split('/')) &&
                                       performance.now() - start));
  };
  document.head.appendChild(script);
})`;

// The tree of the large case: folders t<a>/m<b>/l<c> below 20 top folders and 100 middle ones
// each, files spread evenly over the leaves.
function makeLargeTree(top, folders, files) {
  const leaves = Math.max(1, folders - 20 - 20 * 100);
  const perMiddle = Math.ceil(leaves / 2000);
  let made = 0, leaf = 0;
  const data = Buffer.alloc(3000, 'x');
  for (let a = 0; a < 20; a++) {
    for (let b = 0; b < 100; b++) {
      for (let c = 0; c < perMiddle && leaf < leaves; c++, leaf++) {
        const folder = path.join(top, 't' + a, 'm' + b, 'l' + c);
        fs.mkdirSync(folder, {recursive: true});
        const count = Math.floor((leaf + 1) * files / leaves) - made;
        for (let f = 0; f < count; f++, made++) {
          const file = path.join(folder, 'file' + f + '.dat');
          if (made % 10 === 0) {
            fs.writeFileSync(file, data.subarray(0, 1 + made % 3000));
          } else {
            const fd = fs.openSync(file, 'w');
            fs.ftruncateSync(fd, 1 + (made * 7919) % 100000000);
            fs.closeSync(fd);
          }
        }
      }
    }
  }
  return made;
}

function folderBytes(folder, keep) {
  let bytes = 0;
  for (const entry of fs.readdirSync(folder, {withFileTypes: true})) {
    if (!keep(entry.name)) continue;
    const full = path.join(folder, entry.name);
    bytes += entry.isDirectory() ? folderBytes(full, () => true) : fs.statSync(full).size;
  }
  return bytes;
}

// Scans the large tree with the tool of one build and times its page.
async function measureLarge(buildFolder, tree, scratch) {
  const tool = path.join(buildFolder, 'tarnreport');
  const start = Date.now();
  const scan = spawnSync(tool, ['scan', '--limit', '0', tree],
                         {env: Object.assign({}, process.env, {TARN_ROOT: scratch}),
                          encoding: 'utf8', maxBuffer: 1 << 28});
  if (scan.status !== 0) throw new Error('scan failed: ' + scan.stderr);
  const scanSeconds = (Date.now() - start) / 1000;
  const page = scan.stdout.trim().split('\n').pop();
  const run = path.dirname(page);
  const figures = {scanSeconds, load: [], paint: [], drill: []};
  figures.database = folderBytes(run, (name) => name.endsWith('.db'));
  figures.page = fs.statSync(page).size;
  figures.data = fs.existsSync(path.join(run, 'report_files')) ?
      folderBytes(path.join(run, 'report_files'), () => true) : 0;
  figures.csv = folderBytes(path.join(run, 'csv'), () => true);
  // The largest files chunk, to time its decoding in the page.
  figures.largestChunk = 0;
  figures.largestChunkBytes = 0;
  if (fs.existsSync(path.join(run, 'report_files'))) {
    for (const name of fs.readdirSync(path.join(run, 'report_files'))) {
      const match = /^files-(\d+)\.js$/.exec(name);
      const size = match ? fs.statSync(path.join(run, 'report_files', name)).size : 0;
      if (size > figures.largestChunkBytes) {
        figures.largestChunk = Number(match[1]);
        figures.largestChunkBytes = size;
      }
    }
  }
  figures.decode = [];
  figures.sideTable = fs.existsSync(path.join(run, 'folder_files.bin')) ?
      fs.statSync(path.join(run, 'folder_files.bin')).size : 0;
  const browser = await launch();
  try {
    for (let i = 0; i < repeat; i++) {
      const tab = await browser.open('file://' + page);
      await tab.evaluate(drillSettled);
      figures.load.push(await tab.evaluate(
          'performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd'));
      figures.paint.push(await tab.evaluate(`new Promise((resolve) => {
        const wait = () => {
          const paint = performance.getEntriesByName('first-contentful-paint')[0];
          if (paint) resolve(paint.startTime); else setTimeout(wait, 20);
        };
        wait();
      })`));
      // The first share, then its largest child, each a click from the level above.
      await tab.evaluate(`(() => { const b = document.querySelector('#folders .crumbs button');
                                   b.click(); })()`);
      await tab.evaluate(drillSettled);
      figures.drill.push(await tab.evaluate(timeDrill));
      figures.drill.push(await tab.evaluate(timeDrill));
      if (figures.largestChunkBytes > 0)
        figures.decode.push(await tab.evaluate(timeDecode(figures.largestChunk)));
      if (tab.errors.length) throw new Error('script errors: ' + tab.errors.join('; '));
      await tab.send('Page.close').catch(() => {});
    }
  } finally {
    await browser.close();
  }
  return figures;
}

async function large() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-page-bench-'));
  try {
    const tree = givenTree ? path.resolve(givenTree) : path.join(top, 'tree');
    if (givenTree) {
      console.log(`tree: ${tree}; load ${os.loadavg()[0].toFixed(1)}`);
    } else {
      const madeStart = Date.now();
      const files = makeLargeTree(tree, treeFolders, treeFiles);
      console.log(`tree: ${treeFolders} folders, ${files} files, made in ` +
                  `${((Date.now() - madeStart) / 1000).toFixed(0)} s; load ` +
                  `${os.loadavg()[0].toFixed(1)}`);
    }
    const builds = [['this build', build]].concat(compare ? [['compared', path.resolve(compare)]] : []);
    const results = [];
    for (const [name, folder] of builds) {
      const figures = await measureLarge(folder, tree, path.join(top, 'root-' + results.length));
      console.log(name + ': ' + JSON.stringify(figures));
      results.push([name, figures]);
    }
    const mib = (bytes) => (bytes / 1048576).toFixed(1) + ' MiB';
    console.log(`medians of ${repeat} page loads (${2 * repeat} clicks), milliseconds; sizes:`);
    const line = (label, value) => console.log('  ' + label.padEnd(36) +
        results.map(([, r]) => String(value(r)).padStart(16)).join(''));
    console.log('  ' + ''.padEnd(36) + results.map(([name]) => name.padStart(16)).join(''));
    line('scan (s)', (r) => r.scanSeconds.toFixed(0));
    line('DOMContentLoaded', (r) => median(r.load).toFixed(0));
    line('first contentful paint', (r) => median(r.paint).toFixed(0));
    line('drill-down click, rows drawn', (r) => median(r.drill).toFixed(1));
    line('decode of the largest files chunk', (r) => r.decode.length ?
        median(r.decode).toFixed(1) + ' (' + (r.largestChunkBytes / 1024).toFixed(0) + ' KiB)' : '-');
    line('report.html', (r) => mib(r.page));
    line('report_files/', (r) => mib(r.data));
    line('csv/', (r) => mib(r.csv));
    line('scan database (*.db)', (r) => mib(r.database));
    line('page + data files / database', (r) => (100 * (r.page + r.data) / r.database).toFixed(1) + '%');
    line('folder_files.bin (side table)', (r) => mib(r.sideTable));
  } finally {
    fs.rmSync(top, {recursive: true, force: true});
  }
}

async function duplicates() {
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
    const timings = {build: [], sortNumber: [], sortPath: [], filter: [], drill: [], next: []};
    let rows = 0;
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
        await tab.evaluate(drillSettled);
        timings.drill.push(await tab.evaluate(timeDrill));
        await tab.evaluate(timeFilter(''));
        timings.next.push(await tab.evaluate(timeClick('#duplicates .more button[data-page="1"]')));
        if (tab.errors.length) throw new Error('script errors: ' + tab.errors.join('; '));
        await tab.send('Page.close').catch(() => {});
      }
    } finally {
      await browser.close();
    }
    console.log(`duplicate table: ${rows} rows drawn of 5,000; ` +
                `page size: ${fs.statSync(page).size} bytes`);
    console.log(`medians of ${repeat} runs, milliseconds:`);
    console.log(`  page loaded and built   ${median(timings.build).toFixed(1)}`);
    console.log(`  sort 5,000 rows by size ${median(timings.sortNumber).toFixed(1)}`);
    console.log(`  sort 5,000 rows by path ${median(timings.sortPath).toFixed(1)}`);
    console.log(`  filter 5,000 rows       ${median(timings.filter).toFixed(1)}`);
    console.log(`  open a folder           ${median(timings.drill).toFixed(1)}`);
    console.log(`  next page of 500 rows   ${median(timings.next).toFixed(1)}`);
  } finally {
    fs.rmSync(top, {recursive: true, force: true});
  }
}

(treeFolders > 0 || givenTree ? large() : duplicates()).catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
