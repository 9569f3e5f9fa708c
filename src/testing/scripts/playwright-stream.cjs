'use strict';
// Instruments Playwright's browser types so that every page of every browser a test opens is
// photographed (every 300 ms, at each DOMContentLoaded, and once more before it closes) and its
// actions are reported; posts both to QUILLMARK_TEST_ENDPOINT with the terminal's token.

const http = require('http');
const https = require('https');
const { randomUUID } = require('crypto');
const { observeActions, postSteadily } = require('./playwright-activity.cjs');

const CAPTURE_INTERVAL_MS = 300;
const SCREENSHOT_TIMEOUT_MS = 800;
// A post whose connection stays idle this long is given up; the next tick takes a new screenshot.
const IDLE_MS = 1000;
const DEFAULT_VIEWPORT = { width: 1280, height: 720 };
const BROWSER_TYPES = ['chromium', 'firefox', 'webkit'];

const instrumented = new WeakSet();
const finalCaptures = new WeakMap();
let testInfo = null;

function wrap(target, name, handler) {
  const original = target && target[name];
  if (typeof original !== 'function') return;
  target[name] = function (...args) {
    return handler(() => original.apply(this, args));
  };
}

// The value of `result` unchanged, after `observe` saw it (a promise stays a promise).
function after(result, observe) {
  const see = (value) => {
    try {
      if (value) observe(value);
    } catch {
      // unobserved
    }
    return value;
  };
  if (result && typeof result.then === 'function') return result.then(see);
  return see(result);
}

// Posts one event and answers how it went: "delivered" (a 2xx answer), "refused" (another answer,
// or no endpoint listening: nothing a second try could change) or "lost" (no answer: the
// connection failed or stayed idle, as on a machine too busy to serve it in time).
function post(event, jpeg) {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (outcome) => {
      if (!settled) {
        settled = true;
        resolve(outcome);
      }
    };
    try {
      const endpoint = process.env.QUILLMARK_TEST_ENDPOINT;
      const token = process.env.QUILLMARK_TEST_TOKEN;
      if (!endpoint || !token) return finish('refused');
      const binary = Boolean(jpeg) && process.env.QUILLMARK_TEST_BINARY === '1';
      let body;
      if (binary) {
        const metadata = Buffer.from(JSON.stringify(event), 'utf8');
        const length = Buffer.alloc(4);
        length.writeUInt32BE(metadata.length, 0);
        body = Buffer.concat([length, metadata, Buffer.from(jpeg)]);
      } else {
        const full = jpeg ? { ...event, image: Buffer.from(jpeg).toString('base64') } : event;
        body = Buffer.from(JSON.stringify(full), 'utf8');
      }
      const target = new URL(endpoint);
      const client = target.protocol === 'https:' ? https : http;
      let answer = null;
      const request = client.request(
        target,
        {
          method: 'POST',
          agent: false,
          headers: {
            'Content-Type': binary ? 'application/octet-stream' : 'application/json',
            'Content-Length': body.length,
            Authorization: `Bearer ${token}`,
          },
        },
        (response) => {
          answer = response.statusCode >= 200 && response.statusCode <= 299 ? 'delivered' : 'refused';
          response.on('data', () => {});
          response.on('end', () => finish(answer));
          response.on('close', () => finish(answer));
          response.on('error', () => finish(answer));
        },
      );
      request.setTimeout(IDLE_MS, () => {
        // A process kept from running for a while runs its timers before it reads what arrived
        // meanwhile: the answer that is already there is read first.
        setImmediate(() => {
          if (settled) return;
          request.destroy();
          finish(answer || 'lost');
        });
      });
      request.on('error', (error) => finish(error && error.code === 'ECONNREFUSED' ? 'refused' : 'lost'));
      request.end(body);
    } catch {
      finish('refused');
    }
  });
}

function deliver(event, jpeg) {
  return post(event, jpeg).then((outcome) => outcome === 'delivered');
}

function currentTest() {
  try {
    const info = testInfo && testInfo();
    if (!info) return {};
    return {
      testName: Array.isArray(info.titlePath) ? info.titlePath.join(' \u203a ') : undefined,
      projectName: info.project ? info.project.name : undefined,
    };
  } catch {
    return {};
  }
}

function isClosed(page) {
  try {
    return typeof page.isClosed === 'function' && page.isClosed();
  } catch {
    return true;
  }
}

function observePage(page, browserName) {
  if (!page || instrumented.has(page)) return;
  instrumented.add(page);
  const pageId = randomUUID();
  const details = () => ({ ...currentTest(), browserName });
  let flush = async () => {};
  try {
    flush = observeActions(page, pageId, post, details);
  } catch {
    // actions unobserved
  }
  let capturing = null;
  let ended = false;

  const capture = () => {
    if (capturing) return capturing;
    if (ended || isClosed(page)) return Promise.resolve();
    capturing = (async () => {
      try {
        const { testName, projectName } = details();
        const jpeg = await page.screenshot({
          type: 'jpeg',
          quality: 65,
          timeout: SCREENSHOT_TIMEOUT_MS,
          scale: 'css',
          caret: 'initial',
        });
        if (ended) return;
        let url;
        try {
          url = page.url();
        } catch {
          url = undefined;
        }
        let title = '';
        try {
          title = await page.title();
        } catch {
          title = '';
        }
        const size = (typeof page.viewportSize === 'function' && page.viewportSize()) || DEFAULT_VIEWPORT;
        const event = {
          type: 'frame',
          pageId,
          timestamp: Date.now(),
          url,
          title,
          width: size.width,
          height: size.height,
          testName,
          projectName,
          browserName,
        };
        await deliver(event, jpeg);
      } catch {
        // navigation under way, page closed or capture unavailable: the next tick tries again
      }
    })().finally(() => {
      capturing = null;
    });
    return capturing;
  };

  const finalCapture = async () => {
    try {
      await capturing;
      await capture();
    } catch {
      // nothing more to show
    }
    try {
      await flush();
    } catch {
      // actions already dropped
    }
  };
  finalCaptures.set(page, finalCapture);

  capture();
  try {
    page.on('domcontentloaded', () => {
      capture();
    });
  } catch {
    // the timer still captures
  }
  const timer = setInterval(() => {
    capture();
  }, CAPTURE_INTERVAL_MS);
  if (typeof timer.unref === 'function') timer.unref();

  try {
    page.once('close', () => {
      if (ended) return;
      ended = true;
      clearInterval(timer);
      Promise.allSettled([capturing || Promise.resolve(), flush()]).then(() =>
        postSteadily(post, { type: 'closed', pageId, timestamp: Date.now() }),
      );
    });
  } catch {
    // no closed event
  }
  wrap(page, 'close', async (call) => {
    await finalCapture();
    return call();
  });
}

async function finishPages(pages) {
  await Promise.allSettled(
    pages.map((page) => {
      const final = finalCaptures.get(page);
      return final ? final() : Promise.resolve();
    }),
  );
}

function pagesOf(context) {
  try {
    return context.pages();
  } catch {
    return [];
  }
}

function observeContext(context, browserName) {
  if (!context || instrumented.has(context)) return;
  instrumented.add(context);
  try {
    context.on('page', (page) => observePage(page, browserName));
  } catch {
    // existing pages only
  }
  for (const page of pagesOf(context)) observePage(page, browserName);
  wrap(context, 'close', async (call) => {
    await finishPages(pagesOf(context));
    return call();
  });
}

function observeBrowser(browser, browserName) {
  if (!browser || instrumented.has(browser)) return;
  instrumented.add(browser);
  for (const method of ['newContext', '_newContextForReuse'])
    wrap(browser, method, (call) => after(call(), (context) => observeContext(context, browserName)));
  let contexts = [];
  try {
    contexts = browser.contexts();
  } catch {
    contexts = [];
  }
  for (const context of contexts) observeContext(context, browserName);
  wrap(browser, 'close', async (call) => {
    let open = [];
    try {
      open = browser.contexts();
    } catch {
      open = [];
    }
    await finishPages(open.flatMap(pagesOf));
    return call();
  });
}

function attachPlaywright(exports) {
  if (!exports) return;
  const test = exports.test;
  if (test && typeof test.info === 'function') testInfo = () => test.info();
  for (const name of BROWSER_TYPES) {
    const type = exports[name];
    if (!type || instrumented.has(type)) continue;
    instrumented.add(type);
    for (const method of ['launch', 'connect', 'connectOverCDP'])
      wrap(type, method, (call) => after(call(), (browser) => observeBrowser(browser, name)));
    wrap(type, 'launchPersistentContext', (call) => after(call(), (context) => observeContext(context, name)));
  }
}

module.exports = { attachPlaywright, deliver, post, observePage, observeContext, observeBrowser };
