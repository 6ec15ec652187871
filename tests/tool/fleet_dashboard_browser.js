// The browser side of fleet_page_test.cpp: opens the page `tarnreport fleet page` wrote in
// headless Chromium and prints what it shows, as JSON: {errors, charts, injected, sections,
// tables: {name: {title, rows: [[cell text, ...], ...]}}}.
//
//   node fleet_dashboard_browser.js file:///.../fleet.html
'use strict';

const path = require('path');
const {launch} = require(path.join(__dirname, '..', 'support', 'chromium_page.js'));

function shown() {
  const tables = {};
  document.querySelectorAll('table[data-table]').forEach((table) => {
    const heading = table.parentNode.previousElementSibling;
    tables[table.dataset.table] = {
      title: heading && heading.tagName === 'H3' ? heading.textContent : '',
      rows: Array.from(table.tBodies[0].rows).map(
          (tr) => Array.from(tr.cells).map((td) => td.textContent)),
    };
  });
  return {
    tables: tables,
    sections: Array.from(document.querySelectorAll('main section h2')).map((h) => h.textContent),
    charts: document.querySelectorAll('canvas').length,
    // What a name that was parsed as markup would have made.
    injected: document.querySelectorAll('main img, main b, main script').length +
        (window.TARN_INJECTED ? 1 : 0),
  };
}

(async () => {
  const browser = await launch();
  try {
    const page = await browser.open(process.argv[2]);
    await page.evaluate('new Promise((resolve) => { const t = () => document.body.dataset.ready ' +
                        '? resolve() : setTimeout(t, 20); t(); })');
    const result = await page.evaluate('(' + shown.toString() + ')()');
    result.errors = page.errors;
    console.log(JSON.stringify(result));
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.log(JSON.stringify({errors: [String(error)]}));
  process.exit(1);
});
