'use strict';
// The preload scripts' rules under node: a stand-in Playwright in a temporary node_modules, a
// loopback recorder that can answer 204 or 400 or hold its answer, and a shimmed clock (the 300 ms
// timer and Date.now are the test's, nothing sleeps). Usage: node rules.cjs <scripts folder>

const assert = require('assert');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const Module = require('module');
const { spawn } = require('child_process');

const scripts = path.resolve(process.argv[2]);
const standin = path.join(__dirname, 'standin_playwright.cjs');
const TOKEN = '2f0e0d1c-0b0a-4908-8706-050403020100';
const SECRET = 'hunter2-never-posted';
const FILE_CONTENT = 'FILE-CONTENT-never-posted';

// --- the loopback recorder ---
const posts = [];
let answered = 0;
let mode = 'ok';
let held = [];
const recorder = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    let event;
    let jpeg = null;
    if (body[0] === 0x7b) {
      event = JSON.parse(body.toString('utf8'));
    } else {
      const length = body.readUInt32BE(0);
      event = JSON.parse(body.subarray(4, 4 + length).toString('utf8'));
      jpeg = body.subarray(4 + length);
    }
    posts.push({ headers: request.headers, raw: body, event, jpeg });
    const answer = () => {
      response.statusCode = mode === 'refuse' ? 400 : 204;
      response.on('finish', () => {
        answered += 1;
      });
      response.end();
    };
    if (mode === 'hold') held.push(answer);
    else answer();
  });
});

// --- the clock ---
let now = 1_700_000_000_000;
Date.now = () => now;
const intervals = [];
const realSetInterval = global.setInterval;
global.setInterval = (callback, ms) => {
  const timer = { callback, ms, unrefed: false, cleared: false, unref() { this.unrefed = true; return this; } };
  intervals.push(timer);
  return timer;
};
global.clearInterval = (timer) => {
  if (timer) timer.cleared = true;
};

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function until(check, what, tries = 2000) {
  for (let i = 0; i < tries; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function makePackages(root) {
  const install = (name, file) => {
    const folder = path.join(root, 'node_modules', ...name.split('/'));
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'package.json'), JSON.stringify({ name, main: file }));
    fs.writeFileSync(path.join(folder, file), `module.exports = require(${JSON.stringify(standin)});\n`);
  };
  install('playwright', 'index.js');
  install('playwright-core', 'index.js');
  // Only its name begins like Playwright's: left alone.
  const extra = path.join(root, 'node_modules', 'playwright-extra');
  fs.mkdirSync(extra, { recursive: true });
  fs.writeFileSync(path.join(extra, 'package.json'), JSON.stringify({ name: 'playwright-extra', main: 'index.js' }));
  fs.writeFileSync(
    path.join(extra, 'index.js'),
    'class B { async newContext() { return {}; } contexts() { return []; } }\n' +
      'module.exports = { chromium: { async launch() { return new B(); } } };\n',
  );
}

function activities(pageId) {
  return posts.filter((p) => p.event.type === 'activity' && p.event.pageId === pageId).map((p) => p.event);
}

async function main() {
  await new Promise((resolve) => recorder.listen(0, '127.0.0.1', resolve));
  const endpoint = `http://127.0.0.1:${recorder.address().port}/frame`;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-preload-'));
  makePackages(root);
  const requireHere = Module.createRequire(path.join(root, 'test.js'));

  // One of the two variables only: the preload loads but hooks nothing.
  const lone = spawn(process.execPath, ['-e', "require('playwright').chromium.launch().then((b) => b.newContext())"], {
    cwd: root,
    env: { ...process.env, NODE_OPTIONS: ` --require "${path.join(scripts, 'playwright-preload.cjs')}"`,
      QUILLMARK_TEST_ENDPOINT: endpoint, QUILLMARK_TEST_TOKEN: '' },
    stdio: 'inherit',
  });
  assert.strictEqual(await new Promise((resolve) => lone.on('exit', resolve)), 0);
  assert.strictEqual(posts.length, 0, 'a process with one variable posted');

  process.env.QUILLMARK_TEST_ENDPOINT = endpoint;
  process.env.QUILLMARK_TEST_TOKEN = TOKEN;
  process.env.QUILLMARK_TEST_BINARY = '1';
  require(path.join(scripts, 'playwright-preload.cjs'));

  // Name patterns: the package and a resolved index file are instrumented, a look-alike is not.
  const extra = await requireHere('playwright-extra').chromium.launch();
  assert.ok(!Object.prototype.hasOwnProperty.call(extra, 'newContext'), 'a look-alike package was instrumented');
  const core = requireHere(path.join(root, 'node_modules', 'playwright-core', 'index.js'));
  const pw = requireHere('playwright');
  assert.strictEqual(core, pw);
  const browser = await pw.chromium.launch();
  assert.ok(Object.prototype.hasOwnProperty.call(browser, 'newContext'), 'the browser was not instrumented');
  const context = await browser.newContext();
  const page = await context.newPage();

  // The first capture: binary form, the terminal's token, the frame's keys in order.
  await until(() => posts.some((p) => p.event.type === 'frame'), 'the first frame');
  const frame = posts.find((p) => p.event.type === 'frame');
  assert.strictEqual(frame.headers.authorization, `Bearer ${TOKEN}`);
  assert.strictEqual(frame.headers['content-type'], 'application/octet-stream');
  assert.deepStrictEqual(frame.jpeg, pw.JPEG);
  assert.deepStrictEqual(Object.keys(frame.event),
    ['type', 'pageId', 'timestamp', 'url', 'title', 'width', 'height', 'testName', 'projectName', 'browserName']);
  assert.strictEqual(frame.event.testName, 'settings.spec.js \u203a saves the password');
  assert.strictEqual(frame.event.projectName, 'desktop');
  assert.strictEqual(frame.event.browserName, 'chromium');
  assert.deepStrictEqual([frame.event.width, frame.event.height], [640, 480]);
  assert.deepStrictEqual(page.screenshots[0], { type: 'jpeg', quality: 65, timeout: 800, scale: 'css', caret: 'initial' });
  const pageId = frame.event.pageId;
  const timer = intervals.find((t) => t.ms === 300);
  assert.ok(timer && timer.unrefed, 'the 300 ms timer is missing or keeps the process alive');

  // Actions: labels name verb and target; values come back unchanged; errors are the same error.
  assert.strictEqual(await page.getByLabel('Password').fill(SECRET), 'filled');
  assert.strictEqual(await page.getByRole('button', { name: 'Save' }).first().click(), undefined);
  await page.locator('#upload').setInputFiles({ name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from(FILE_CONTENT) });
  assert.strictEqual(await page.goto('/settings?tab=2'), 'response');
  await page.goto('http://example.test:8080/a/b?q=1');
  const thrown = await page.click('#missing').catch((error) => error);
  assert.strictEqual(thrown.message, 'no element matches #missing');
  await page.waitForTimeout(250);
  await until(() => activities(pageId).filter((e) => e.status !== 'running').length === 7, 'the activities');
  const labels = activities(pageId).filter((e) => e.status !== 'running').map((e) => `${e.label} ${e.status}`);
  assert.deepStrictEqual(labels, [
    'Fill · Password completed',
    'Click · Save completed',
    'Upload file · #upload completed',
    'Navigate · /settings completed',
    'Navigate · example.test:8080/a/b completed',
    'Click · #missing failed',
    'Wait · 250 ms completed',
  ]);
  const first = activities(pageId)[0];
  assert.deepStrictEqual(Object.keys(first), ['type', 'pageId', 'activityId', 'startedAt', 'label', 'testName',
    'projectName', 'browserName', 'timestamp', 'status']);
  assert.strictEqual(first.status, 'running');
  assert.ok(pw.calls.some((c) => c[0] === 'fill' && c[2] === SECRET), 'the real fill did not get its value');

  // A failed post pauses the page's reporting for 5000 ms and drops what was queued.
  mode = 'refuse';
  const answeredBefore = answered;
  await page.click('#a');
  await until(() => answered > answeredBefore, 'the refused post');
  // The client reads the refusal on a later turn of its loop.
  await new Promise((resolve) => setTimeout(resolve, 50));
  mode = 'ok';
  const before = posts.length;
  now += 4000;
  await page.click('#b');
  await settle();
  assert.strictEqual(activities(pageId).filter((e) => e.label === 'Click · #b').length, 0, 'posted while paused');
  now += 1001;
  await page.click('#c');
  await until(() => activities(pageId).filter((e) => e.label === 'Click · #c').length === 2, 'reporting again');
  assert.ok(posts.length > before);

  // A post that gets no answer (a busy machine) is sent again; nothing queued behind it is lost.
  mode = 'hold';
  await page.click('#d');
  await page.click('#e');
  await until(() => held.length === 1, 'the unanswered post');
  mode = 'ok';
  const done = (label) => activities(pageId).some((e) => e.label === label && e.status === 'completed');
  await until(() => done('Click · #d') && done('Click · #e'), 'the steps after an unanswered post', 60000);
  held.shift()();

  // A slow endpoint: of 202 actions one is in flight and 200 wait; the older ones are dropped.
  const second = await context.newPage();
  await until(() => posts.some((p) => p.event.type === 'frame' && p.event.pageId !== pageId), 'the second page');
  const secondId = posts.find((p) => p.event.type === 'frame' && p.event.pageId !== pageId).event.pageId;
  mode = 'hold';
  const clicks = [];
  for (let i = 0; i < 202; i += 1) clicks.push(second.click(`#n${i}`));
  await Promise.all(clicks);
  await until(() => held.length === 1, 'the held post');
  mode = 'ok';
  held.shift()();
  await until(() => activities(secondId).length === 201, 'the queue to drain');
  await settle();
  assert.strictEqual(activities(secondId).length, 201);
  assert.strictEqual(activities(secondId)[0].label, 'Click · #n0');

  // Closing right after the last action: a final frame, then "closed" last.
  const framesBefore = posts.filter((p) => p.event.type === 'frame' && p.event.pageId === pageId).length;
  await page.close();
  await until(() => posts.some((p) => p.event.type === 'closed' && p.event.pageId === pageId), 'closed');
  const ofPage = posts.filter((p) => p.event.pageId === pageId);
  assert.strictEqual(ofPage[ofPage.length - 1].event.type, 'closed');
  assert.deepStrictEqual(Object.keys(ofPage[ofPage.length - 1].event), ['type', 'pageId', 'timestamp']);
  assert.ok(ofPage.filter((p) => p.event.type === 'frame').length > framesBefore, 'no final frame');
  assert.ok(timer.cleared, 'the timer outlived the page');
  await browser.close();
  await until(() => posts.some((p) => p.event.type === 'closed' && p.event.pageId === secondId), 'second closed');

  for (const post of posts) {
    const text = post.raw.toString('latin1');
    assert.ok(!text.includes(SECRET) && !text.includes(FILE_CONTENT), 'entered text was posted');
  }
  recorder.close();
  global.setInterval = realSetInterval;
  fs.rmSync(root, { recursive: true, force: true });
  console.log(`ok ${posts.length} posts`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
