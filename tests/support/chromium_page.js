// Headless Chromium driven over its DevTools pipe (--remote-debugging-pipe), with nothing but
// Node's own modules: open a page, evaluate script in it, collect its script errors.
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// The chromium program on PATH, or null.
function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir || '.', name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  return null;
}

class Browser {
  constructor(program) {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                  '--disable-background-networking', '--disable-component-update',
                  '--disable-sync', '--user-data-dir=' + this.profile,
                  '--remote-debugging-pipe', '--window-size=1280,900'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    this.child = spawn(program, args, {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    this.log = '';
    this.child.stderr.on('data', (data) => { this.log += data; });
    this.next = 1;
    this.pending = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    this.child.stdio[4].on('data', (data) => {
      buffer = Buffer.concat([buffer, data]);
      for (let end; (end = buffer.indexOf(0)) >= 0; buffer = buffer.subarray(end + 1))
        this.receive(JSON.parse(buffer.subarray(0, end).toString('utf8')));
    });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.on('exit', () => {
      for (const {reject} of this.pending.values())
        reject(new Error('chromium ended: ' + this.log.slice(-2000)));
      this.pending.clear();
    });
  }

  receive(message) {
    if (message.id !== undefined && this.pending.has(message.id)) {
      const {resolve, reject} = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error)));
      else resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params, sessionId) {
    const id = this.next++;
    const message = {id, method, params: params || {}};
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {resolve, reject});
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // Opens url in a new tab and waits for its load event; the page's script errors are
  // collected from then on.
  async open(url) {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this, sessionId);
    await page.start(url);
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'),
                          new Promise((resolve) => setTimeout(resolve, 3000))]);
    } catch (e) { /* it is ending anyway */ }
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    fs.rmSync(this.profile, {recursive: true, force: true});
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.errors = [];
    browser.listeners.push((message) => {
      if (message.sessionId !== sessionId) return;
      const p = message.params || {};
      if (message.method === 'Runtime.exceptionThrown') {
        const details = p.exceptionDetails || {};
        this.errors.push('exception: ' +
                         ((details.exception && details.exception.description) || details.text));
      } else if (message.method === 'Runtime.consoleAPICalled' && p.type === 'error') {
        this.errors.push('console.error: ' +
                         p.args.map((a) => a.value !== undefined ? a.value : a.description)
                             .join(' '));
      } else if (message.method === 'Log.entryAdded' && p.entry.level === 'error') {
        this.errors.push('log: ' + p.entry.text + ' ' + (p.entry.url || ''));
      } else if (message.method === 'Page.loadEventFired' && this.loaded) {
        this.loaded();
      }
    });
  }

  send(method, params) { return this.browser.send(method, params, this.sessionId); }

  async start(url) {
    await this.send('Runtime.enable');
    await this.send('Log.enable');
    await this.send('Page.enable');
    const loaded = new Promise((resolve) => { this.loaded = resolve; });
    await this.send('Page.navigate', {url});
    await loaded;
  }

  // The value of the expression (awaited when it is a promise), or a thrown Error.
  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate',
                                   {expression, awaitPromise: true, returnByValue: true});
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error((details.exception && details.exception.description) || details.text);
    }
    return result.result.value;
  }

  // Lays the page out in a window of width by height CSS pixels (mobile: as a phone does).
  async resize(width, height, mobile) {
    this.mobile = !!mobile;
    await this.send('Emulation.setDeviceMetricsOverride',
                    {width, height, deviceScaleFactor: 1, mobile: !!mobile});
  }

  // Saves a PNG of the whole page, width by the page's full height (at most maxHeight).
  async screenshot(file, width, maxHeight) {
    const full = await this.evaluate('document.documentElement.scrollHeight');
    const height = maxHeight ? Math.min(full, maxHeight) : full;
    await this.send('Emulation.setDeviceMetricsOverride',
                    {width, height, deviceScaleFactor: 1, mobile: !!this.mobile});
    const {data} = await this.send('Page.captureScreenshot', {format: 'png'});
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }
}

async function launch() {
  const program = findChromium();
  if (!program) throw new Error('chromium is not on PATH');
  return new Browser(program);
}

module.exports = {findChromium, launch};
