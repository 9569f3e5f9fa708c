'use strict';
// Loaded by every Node process of a Quillmark terminal (NODE_OPTIONS --require). When the process
// loads Playwright, its browsers are observed: screenshots and actions go to the terminal's frame
// endpoint. Observation never changes a test's outcome: every failure here is swallowed.

const Module = require('module');

const PACKAGE = /^(?:@playwright\/test|playwright(?:-core)?(?:\/test)?)$/;
const RESOLVED = /\/(?:@playwright\/test|playwright(?:-core)?)\/(?:index|test)\.c?js$/;

let attachPlaywright = null;
try {
  ({ attachPlaywright } = require('./playwright-stream.cjs'));
} catch {
  attachPlaywright = null;
}

if (attachPlaywright && process.env.QUILLMARK_TEST_ENDPOINT && process.env.QUILLMARK_TEST_TOKEN) {
  const load = Module._load;
  Module._load = function quillmarkLoad(request) {
    const loaded = load.apply(this, arguments);
    try {
      const name = String(request).replace(/\\/g, '/');
      if (PACKAGE.test(name) || RESOLVED.test(name)) attachPlaywright(loaded);
    } catch {
      // The test goes on unobserved.
    }
    return loaded;
  };
}
