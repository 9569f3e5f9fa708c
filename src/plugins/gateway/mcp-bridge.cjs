#!/usr/bin/env node
'use strict';
// Quillmark's stdio MCP server as coding agents see it. Every JSON-RPC line on standard input is
// posted to the running Quillmark gateway (found in gateway.json beside this script, read again for
// every message so a restarted Quillmark with a new port and secret is followed), and the reply is
// written to standard output. While Quillmark is not running a few methods are answered here, so the
// agent starts normally without plugin tools; a catalog poll tells the agent when the tool list
// changes. Node.js 18 or newer, or Bun; only the runtime's own modules and fetch.

const fs = require('fs');
const path = require('path');
const readline = require('readline');

const GATEWAY_FILE = path.join(__dirname, 'gateway.json');
const PROTOCOL = '2025-06-18';
const POLL_MS = 5000;
const POLL_TIMEOUT_MS = 3000;
const LABEL_MAX = 80;

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// The agent's label from its initialize message: name/version, reduced to characters that are safe
// in a header, at most 80 of them; null for any other message.
function clientLabel(message) {
  if (!isObject(message) || message.method !== 'initialize' || !isObject(message.params)) return null;
  const info = message.params.clientInfo;
  if (!isObject(info) || typeof info.name !== 'string') return null;
  const version = typeof info.version === 'string' ? info.version : '';
  return `${info.name}/${version}`.replace(/[^A-Za-z0-9_ ./@-]/g, '').slice(0, LABEL_MAX);
}

function offlineAnswer(method, params) {
  switch (method) {
    case 'initialize':
      return {
        protocolVersion: isObject(params) && typeof params.protocolVersion === 'string' ? params.protocolVersion : PROTOCOL,
        capabilities: { tools: { listChanged: true }, resources: {} },
        serverInfo: { name: 'quillmark', version: '1' },
        instructions: 'Quillmark plugins are available when this agent runs in a Quillmark terminal.',
      };
    case 'tools/list':
      return { tools: [] };
    case 'resources/list':
      return {
        resources: [
          {
            uri: 'quillmark://plugins',
            name: 'Quillmark plugin capabilities',
            description: 'Enabled Quillmark plugins and guidance for using their tools in this terminal',
            mimeType: 'application/json',
          },
        ],
      };
    case 'ping':
      return {};
    default:
      return undefined;
  }
}

function main() {
  const registration =
    process.argv[2] === '--client' && /^[0-9A-Fa-f-]{36}$/.test(process.argv[3] || '') ? process.argv[3] : '';
  const terminal = process.env.QUILLMARK_TERMINAL || '';
  const pid = String(process.pid);

  let client = '';
  let initialization = null;
  let remoteKey = '';
  let reconnecting = null;
  let listedRevision = null;
  let notifiedRevision = null;
  let polling = false;
  let closed = false;
  let monitor = null;
  const inflight = new AbortController();

  const write = (value) => process.stdout.write(`${JSON.stringify(value)}\n`);
  const keyOf = (gateway) => `${gateway.url}|${gateway.secret}`;

  function gateway() {
    try {
      const found = JSON.parse(fs.readFileSync(GATEWAY_FILE, 'utf8'));
      if (isObject(found) && typeof found.url === 'string' && typeof found.secret === 'string') {
        return { url: found.url, secret: found.secret };
      }
    } catch {
      // No file, or not JSON: Quillmark is not running.
    }
    return null;
  }

  async function forward(message, target) {
    if (!target) throw new Error('Quillmark is not running.');
    const response = await fetch(`${target.url}/mcp`, {
      method: 'POST',
      headers: {
        'content-type': 'application/json',
        authorization: `Bearer ${target.secret}`,
        'x-quillmark-terminal': terminal,
        'x-quillmark-pid': pid,
        'x-quillmark-client': client,
        'x-quillmark-registration': registration,
      },
      body: JSON.stringify(message),
      signal: inflight.signal,
    });
    const body = await response.text();
    if (response.status === 202) return undefined;
    if (response.status < 200 || response.status > 299) {
      throw new Error(`Quillmark refused the request (${response.status}).`);
    }
    return JSON.parse(body);
  }

  // A gateway that has not seen this agent's initialize (Quillmark restarted) gets it replayed
  // first; concurrent messages share one replay.
  function ensureGateway(target) {
    if (!target || !initialization || remoteKey === keyOf(target)) return Promise.resolve();
    if (!reconnecting) {
      reconnecting = (async () => {
        const reply = await forward(initialization, target);
        if (!isObject(reply) || reply.result === undefined || reply.result === null) {
          throw new Error('Could not initialize the Quillmark gateway');
        }
        remoteKey = keyOf(target);
      })().finally(() => {
        reconnecting = null;
      });
    }
    return reconnecting;
  }

  function rememberResult(method, result, target) {
    if (method === 'initialize' && result !== undefined && result !== null && target) remoteKey = keyOf(target);
    if (method === 'tools/list' && isObject(result) && Array.isArray(result.tools)) {
      const meta = result._meta;
      const revision = isObject(meta) && meta['quillmark/revision'] !== undefined ? meta['quillmark/revision'] : 'offline';
      listedRevision = revision;
      notifiedRevision = revision;
      if (!monitor && !closed) {
        monitor = setInterval(watchCatalog, POLL_MS);
        monitor.unref();
      }
    }
  }

  async function handle(message) {
    const method = isObject(message) && typeof message.method === 'string' ? message.method : '';
    const isRequest = isObject(message) && message.id !== undefined && message.id !== null && method !== '';
    try {
      const target = gateway();
      if (method !== 'initialize') await ensureGateway(target);
      const reply = await forward(message, target);
      rememberResult(method, isObject(reply) ? reply.result : undefined, target);
      if (isRequest && !closed) write(reply === undefined ? { jsonrpc: '2.0', id: message.id, result: {} } : reply);
    } catch (error) {
      if (!isRequest || closed) return;
      const answer = offlineAnswer(method, message.params);
      rememberResult(method, answer, null);
      if (answer !== undefined) {
        write({ jsonrpc: '2.0', id: message.id, result: answer });
      } else {
        const text = error && typeof error.message === 'string' ? error.message : String(error);
        write({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: text } });
      }
    }
  }

  async function watchCatalog() {
    if (closed || polling || !initialization || listedRevision === null) return;
    const target = gateway();
    if (!target) return;
    polling = true;
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(), POLL_TIMEOUT_MS);
    const onClose = () => timeout.abort();
    inflight.signal.addEventListener('abort', onClose, { once: true });
    try {
      const response = await fetch(`${target.url}/catalog`, {
        headers: { authorization: `Bearer ${target.secret}` },
        signal: timeout.signal,
      });
      const body = await response.text();
      if (response.status < 200 || response.status > 299) return;
      const revision = JSON.parse(body).revision;
      if (typeof revision !== 'string') return;
      await ensureGateway(target);
      if (!closed && revision !== listedRevision && revision !== notifiedRevision) {
        notifiedRevision = revision;
        write({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
      }
    } catch {
      // Quillmark restarting or briefly unreachable: the next poll tries again.
    } finally {
      clearTimeout(timer);
      inflight.signal.removeEventListener('abort', onClose);
      polling = false;
    }
  }

  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  lines.on('line', (line) => {
    if (line.trim() === '') return;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      write({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
      return;
    }
    // A numeric id beyond what a double holds exactly would be answered with another number, and
    // the agent could not match the answer to its request.
    if (isObject(message) && typeof message.id === 'number' && !Number.isSafeInteger(message.id)) {
      write({ jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request' } });
      return;
    }
    const label = clientLabel(message);
    if (label !== null) client = label;
    if (isObject(message) && message.method === 'initialize') initialization = message;
    void handle(message);
  });
  // The agent has gone: pending requests are aborted (the gateway sees its connections close) and
  // the poll stops; the runtime then ends by itself once nothing is pending.
  lines.on('close', () => {
    closed = true;
    inflight.abort();
    if (monitor) clearInterval(monitor);
  });
}

if (require.main === module) {
  main();
} else {
  module.exports = { clientLabel };
}
