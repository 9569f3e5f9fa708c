'use strict';
// A stand-in for Playwright's public surface that the preload scripts instrument: browser types,
// browsers, contexts, pages and locators, with calls recorded and nothing launched.

const { EventEmitter } = require('events');

const JPEG = Buffer.from([0xff, 0xd8, 1, 2, 3, 0xff, 0xd9]);
const calls = [];

class Locator {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
  first() {
    return new Locator(`${this.text}.first()`);
  }
  async fill(value) {
    calls.push(['fill', this.text, value]);
    return 'filled';
  }
  async click() {
    calls.push(['click', this.text]);
  }
  async setInputFiles(files) {
    calls.push(['setInputFiles', this.text, files]);
  }
}

class Page extends EventEmitter {
  constructor() {
    super();
    this.closed = false;
    this.address = 'about:blank';
    this.screenshots = [];
  }
  async screenshot(options) {
    this.screenshots.push(options);
    return JPEG;
  }
  url() {
    return this.address;
  }
  async title() {
    return 'Settings';
  }
  viewportSize() {
    return { width: 640, height: 480 };
  }
  isClosed() {
    return this.closed;
  }
  async close() {
    this.closed = true;
    this.emit('close');
  }
  async goto(address) {
    this.address = new URL(address, 'http://localhost:4000/').href;
    return 'response';
  }
  async click(selector) {
    if (selector === '#missing') throw new Error('no element matches #missing');
    return 'clicked';
  }
  async waitForTimeout() {}
  getByLabel(text) {
    return new Locator(`getByLabel('${text}')`);
  }
  getByRole(role, options) {
    return new Locator(`getByRole('${role}', { name: '${options.name}' })`);
  }
  locator(selector) {
    return new Locator(`locator('${selector}')`);
  }
}

class Context extends EventEmitter {
  constructor() {
    super();
    this.list = [];
  }
  pages() {
    return this.list.filter((page) => !page.closed);
  }
  async newPage() {
    const page = new Page();
    this.list.push(page);
    this.emit('page', page);
    return page;
  }
  async close() {
    for (const page of this.pages()) await page.close();
  }
}

class Browser {
  constructor() {
    this.list = [];
  }
  contexts() {
    return this.list;
  }
  async newContext() {
    const context = new Context();
    this.list.push(context);
    return context;
  }
  async close() {
    for (const context of this.list) await context.close();
  }
}

const chromium = {
  async launch() {
    return new Browser();
  },
};

const test = {
  info() {
    return { titlePath: ['settings.spec.js', 'saves the password'], project: { name: 'desktop' } };
  },
};

module.exports = { chromium, test, calls, JPEG, Browser };
