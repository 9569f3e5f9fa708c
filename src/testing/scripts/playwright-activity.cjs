'use strict';
// Reports a page's actions (clicks, fills, navigations…) as "activity" events: "running" when the
// action starts, then "completed" or "failed". Labels name the action and its target only: no
// entered text and no file content is ever reported. Wrapped methods return or throw exactly what
// the methods they replace do.

const { randomUUID } = require('crypto');

const MAX_QUEUED = 200;
// After a refused post, reporting pauses so that a gone endpoint is not hammered on every action.
const RETRY_MS = 5000;
// A post that got no answer (a busy machine) is sent again after a wait that doubles from the
// first to the last, a few times before the endpoint counts as gone: steps are not lost to load.
const RESEND_FIRST_MS = 250;
const RESEND_LAST_MS = 2000;
const RESENDS = 5;
const MAX_LABEL = 512;
const MAX_TARGET = 160;
const PLACEHOLDER_BASE = 'http://quillmark.invalid';

const ACTIONS = {
  click: 'Click',
  dblclick: 'Double click',
  fill: 'Fill',
  press: 'Press key',
  check: 'Check',
  uncheck: 'Uncheck',
  selectOption: 'Select option',
  hover: 'Hover',
  tap: 'Tap',
  type: 'Type',
  pressSequentially: 'Type',
  setInputFiles: 'Upload file',
  waitFor: 'Wait for',
  focus: 'Focus',
  clear: 'Clear',
  dragTo: 'Drag',
};
const PRODUCERS = [
  'locator', 'getByRole', 'getByText', 'getByLabel', 'getByTestId', 'getByPlaceholder', 'getByAltText',
  'getByTitle', 'filter', 'nth', 'first', 'last', 'and', 'or', 'frameLocator', 'contentFrame',
];

function targetName(text) {
  const source = String(text);
  let match = /name:\s*(?:'([^']+)'|"([^"]+)")/.exec(source);
  if (!match) match = /(?:getByText|getByLabel|getByPlaceholder|getByTestId)\((?:'([^']+)'|"([^"]+)")/.exec(source);
  const name = match ? match[1] ?? match[2] : source.replace(/^locator\(['"]/, '').replace(/['"]\)$/, '');
  return name.slice(0, MAX_TARGET);
}

// A wait that does not keep the process alive.
function pause(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    if (typeof timer.unref === 'function') timer.unref();
  });
}

const resendWait = (resends) => Math.min(RESEND_FIRST_MS * 2 ** resends, RESEND_LAST_MS);

// Posts one event, again while it gets no answer; answers the last outcome.
async function postSteadily(post, event) {
  for (let resends = 0; ; resends += 1) {
    let outcome = 'refused';
    try {
      outcome = await post(event);
    } catch {
      outcome = 'refused';
    }
    if (outcome !== 'lost' || resends >= RESENDS) return outcome;
    await pause(resendWait(resends));
  }
}

function navigationLabel(address) {
  try {
    const url = new URL(String(address), PLACEHOLDER_BASE);
    if (url.origin === PLACEHOLDER_BASE) return `Navigate · ${url.pathname}`;
    return `Navigate · ${url.host}${url.pathname}`;
  } catch {
    return 'Navigate to page';
  }
}

// `post` (event) answers "delivered", "refused" or "lost" (no answer).
function observeActions(page, pageId, post, details) {
  const queue = new Map();
  let sending = false;
  let retryAt = 0;
  let waiters = [];
  const seen = new WeakSet();

  const settle = () => {
    if (sending || queue.size > 0) return;
    const ready = waiters;
    waiters = [];
    for (const resolve of ready) resolve();
  };

  const send = () => {
    if (sending) return;
    sending = true;
    (async () => {
      let resends = 0;
      while (queue.size > 0) {
        // The event stays queued while it is in flight, so a later event of the same action
        // replaces it in place and is sent next.
        const [activityId, event] = queue.entries().next().value;
        let outcome = 'refused';
        try {
          outcome = await post(event);
        } catch {
          outcome = 'refused';
        }
        if (outcome === 'lost' && resends < RESENDS) {
          await pause(resendWait(resends));
          resends += 1;
          continue;
        }
        resends = 0;
        if (outcome === 'delivered') {
          if (queue.get(activityId) === event) queue.delete(activityId);
        } else {
          retryAt = Date.now() + RETRY_MS;
          queue.clear();
        }
      }
      sending = false;
      settle();
    })();
  };

  const emit = (event) => {
    try {
      if (Date.now() < retryAt) return;
      queue.set(event.activityId, event);
      while (queue.size > MAX_QUEUED) queue.delete(queue.keys().next().value);
      send();
    } catch {
      // unreported
    }
  };

  const wrapAction = (target, method, labelOf) => {
    const original = target[method];
    if (typeof original !== 'function') return;
    target[method] = async function (...args) {
      const startedAt = Date.now();
      const activityId = randomUUID();
      let label = '';
      let info = {};
      try {
        label = String(labelOf(args)).slice(0, MAX_LABEL);
        info = details() || {};
      } catch {
        // reported without details
      }
      const base = {
        type: 'activity',
        pageId,
        activityId,
        startedAt,
        label,
        testName: info.testName,
        projectName: info.projectName,
        browserName: info.browserName,
      };
      emit({ ...base, timestamp: startedAt, status: 'running' });
      let value;
      try {
        value = await original.apply(this, args);
      } catch (error) {
        emit({ ...base, timestamp: Date.now(), status: 'failed' });
        throw error;
      }
      emit({ ...base, timestamp: Date.now(), status: 'completed' });
      return value;
    };
  };

  const instrument = (object, isPage) => {
    if (!object || (typeof object !== 'object' && typeof object !== 'function') || seen.has(object)) return;
    seen.add(object);
    for (const name of PRODUCERS) {
      const original = object[name];
      if (typeof original !== 'function') continue;
      object[name] = function (...args) {
        const result = original.apply(this, args);
        try {
          if (result) instrument(result, false);
        } catch {
          // an unobserved locator
        }
        return result;
      };
    }
    if (isPage) return;
    for (const [method, verb] of Object.entries(ACTIONS))
      wrapAction(object, method, () => `${verb} · ${targetName(String(object))}`);
  };

  instrument(page, true);
  for (const [method, verb] of Object.entries(ACTIONS))
    wrapAction(page, method, (args) => `${verb} · ${targetName(args.length > 0 ? String(args[0]) : 'page')}`);
  wrapAction(page, 'goto', (args) => navigationLabel(args[0]));
  wrapAction(page, 'reload', () => 'Reload page');
  wrapAction(page, 'goBack', () => 'Go back');
  wrapAction(page, 'goForward', () => 'Go forward');
  wrapAction(page, 'waitForTimeout', (args) => `Wait · ${args[0]} ms`);

  return () =>
    new Promise((resolve) => {
      waiters.push(resolve);
      settle();
    });
}

module.exports = { observeActions, postSteadily, targetName };
