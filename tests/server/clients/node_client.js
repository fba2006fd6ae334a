// Websocket test client on node's `ws`, driven line by line: the same
// instructions and answers as python_client.py. Loopback only; every wait
// is bounded.
'use strict';
const readline = require('readline');
const WebSocket = require('ws');

const conns = new Map();  // name -> {ws, inbox: [], waiter, closed}

function answer(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

function open(cmd) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`wss://127.0.0.1:${cmd.port}/`, {
      headers: cmd.headers || {}, rejectUnauthorized: false, perMessageDeflate: false,
      maxPayload: 0, handshakeTimeout: 10000,
    });
    const c = {ws, inbox: [], waiter: null, closed: null};
    ws.on('message', (data, isBinary) => {
      c.inbox.push({binary: isBinary, hex: Buffer.from(data).toString('hex')});
      if (c.waiter) c.waiter();
    });
    ws.on('close', (code) => { c.closed = code; if (c.waiter) c.waiter(); });
    ws.on('unexpected-response', (req, res) => {
      resolve({ok: false, status: res.statusCode});
      req.destroy();
    });
    ws.on('error', (e) => { if (ws.readyState !== WebSocket.OPEN) resolve({ok: false, error: String(e)}); });
    ws.on('open', () => { conns.set(cmd.name, c); resolve({ok: true}); });
  });
}

function recv(cmd) {
  const c = conns.get(cmd.name);
  return new Promise((resolve) => {
    const done = () => {
      if (c.inbox.length) { clearTimeout(timer); c.waiter = null; resolve(Object.assign({ok: true}, c.inbox.shift())); return true; }
      if (c.closed !== null) { clearTimeout(timer); c.waiter = null; resolve({ok: false, error: 'closed', code: c.closed}); return true; }
      return false;
    };
    const timer = setTimeout(() => { c.waiter = null; resolve({ok: false, error: 'timeout'}); },
                             (cmd.timeout || 5) * 1000);
    if (!done()) c.waiter = done;
  });
}

async function serve(cmd) {
  switch (cmd.op) {
    case 'open': return open(cmd);
    case 'send': {
      const c = conns.get(cmd.name);
      await new Promise((r) => c.ws.send(Buffer.from(cmd.hex, 'hex'), {binary: !!cmd.binary}, r));
      return {ok: true};
    }
    case 'recv': return recv(cmd);
    case 'close': {
      const c = conns.get(cmd.name);
      conns.delete(cmd.name);
      c.ws.close();
      return {ok: true};
    }
    case 'pause': conns.get(cmd.name).ws._socket.pause(); return {ok: true};
    case 'drain': {
      const heads = [];
      const deadline = Date.now() + (cmd.timeout || 10) * 1000;
      let closed = false;
      while (heads.length < cmd.n && Date.now() < deadline) {
        const m = await recv({name: cmd.name, timeout: (deadline - Date.now()) / 1000});
        if (!m.ok) { closed = m.error === 'closed'; break; }
        heads.push(Buffer.from(m.hex, 'hex').subarray(0, cmd.head || 16).toString('utf8'));
      }
      return {ok: true, count: heads.length, heads, closed};
    }
    case 'quit': return {ok: true, quit: true};
    default: return {ok: false, error: 'unknown op'};
  }
}

const rl = readline.createInterface({input: process.stdin});
const queue = [];
let busy = false;
async function pump() {
  if (busy) return;
  busy = true;
  while (queue.length) {
    const cmd = JSON.parse(queue.shift());
    let out;
    try { out = await serve(cmd); } catch (e) { out = {ok: false, error: String(e)}; }
    answer(out);
    if (out.quit) { for (const c of conns.values()) c.ws.terminate(); process.exit(0); }
  }
  busy = false;
}
rl.on('line', (line) => { queue.push(line); pump(); });
rl.on('close', () => { for (const c of conns.values()) c.ws.terminate(); process.exit(0); });
