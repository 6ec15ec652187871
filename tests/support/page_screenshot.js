// Saves a PNG of a report page as headless Chromium lays it out in a window of the given width
// (a phone's when it is under 700 pixels), cut at the given height; the pictures of docs/.
//
//   node tests/support/page_screenshot.js file:///.../report.html out.png WIDTH [HEIGHT]
'use strict';

const path = require('path');
const {launch} = require(path.join(__dirname, 'chromium_page.js'));

const [url, file, width, height] = process.argv.slice(2);

(async () => {
  const browser = await launch();
  try {
    const page = await browser.open(url);
    await page.resize(Number(width), Number(height || 900), Number(width) < 700);
    await page.evaluate('new Promise((resolve) => { const t = () => document.body.dataset.ready ' +
                        '&& !document.querySelector("#folders[data-busy]") ? resolve() : ' +
                        'setTimeout(t, 20); t(); })');
    await page.screenshot(file, Number(width), Number(height || 0));
    if (page.errors.length) throw new Error(page.errors.join('; '));
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error.stack || error);
  process.exit(1);
});
