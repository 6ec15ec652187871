// The browser side of fleet_command_test.cpp: opens a report page in headless Chromium and prints
// what its section on the fleet shows, as JSON: {errors, shares: [[name, growth text], ...],
// owners: [...], notice}.
//
//   node fleet_page_browser.js file:///.../report.html
'use strict';

const path = require('path');
const {launch} = require(path.join(__dirname, '..', 'support', 'chromium_page.js'));

function fleetSection() {
  const rows = (name) => {
    const table = document.querySelector('table[data-table="' + name + '"]');
    if (!table) return [];
    return Array.from(table.tBodies[0].rows).map((tr) => [tr.cells[0].textContent,
                                                          tr.cells[5].textContent]);
  };
  const notice = document.querySelector('#fleet .notice, #fleet .note');
  return {shares: rows('fleet-shares'), owners: rows('fleet-owners'),
          notice: notice ? notice.textContent : ''};
}

(async () => {
  const browser = await launch();
  try {
    const page = await browser.open(process.argv[2]);
    await page.evaluate('new Promise((resolve) => { const t = () => document.body.dataset.ready ' +
                        '? resolve() : setTimeout(t, 20); t(); })');
    const shown = await page.evaluate('(' + fleetSection.toString() + ')()');
    shown.errors = page.errors;
    console.log(JSON.stringify(shown));
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.log(JSON.stringify({errors: [String(error)]}));
  process.exit(1);
});
