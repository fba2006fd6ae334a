// Load client on node's `ws`: N authenticated clients each send M commands
// (a few in flight at a time) while the host publishes; one more client
// stops reading and floods requests with large replies. Prints "ready" once
// all are connected, then one JSON line of results. Loopback only; bounded
// by a deadline.
//   node node_load.js PORT CLIENTS COMMANDS CUSTOM_EVENTS STATE_EVENTS SECONDS
'use strict';
const WebSocket = require('ws');

const [port, clients, commands, customEvents, stateEvents, seconds] =
    process.argv.slice(2).map(Number);
const url = `wss://127.0.0.1:${port}/`;
const options = {headers: {Halvorn: '715096172'}, rejectUnauthorized: false,
                 perMessageDeflate: false, maxPayload: 0};
const request = JSON.stringify({Command: 'get_participant_count', room_id: 1});
const inFlight = 8;
// Connections in the TLS handshake and upgrade at once: all come from
// 127.0.0.1, and the server closes those beyond 16 from one address.
const connecting = 8;

const deadline = setTimeout(() => finish('deadline'), seconds * 1000);
const state = [];
let opened = 0;
let started = 0;
let done = 0;
let startTime = 0n;
const latencies = [];

function finish(reason) {
  clearTimeout(deadline);
  const elapsed = Number(process.hrtime.bigint() - startTime) / 1e9;
  latencies.sort((a, b) => a - b);
  const q = (p) => latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))] : -1;
  let replies = 0, inOrder = true, complete = true, errors = 0;
  for (const c of state) {
    replies += c.replies;
    errors += c.errors;
    if (!c.ordered) inOrder = false;
    if (c.custom !== customEvents || c.states !== stateEvents || c.replies !== commands) complete = false;
  }
  process.stdout.write(JSON.stringify({
    reason, elapsed, replies, expected_replies: clients * commands,
    commands_per_second: replies / elapsed, in_order: inOrder, complete, errors,
    latency_median_ms: q(0.5), latency_p99_ms: q(0.99), latency_max_ms: q(1.0),
    latency_samples: latencies.length, stalled_closed: stalledClosed,
    per_client_custom_min: Math.min(...state.map((c) => c.custom)),
    per_client_custom_max: Math.max(...state.map((c) => c.custom)),
  }) + '\n');
  for (const c of state) c.ws.terminate();
  if (stalled) stalled.terminate();
  process.exit(0);
}

// Done when every reading client has everything and the stalled one has
// been dropped by the server.
function maybeFinish() {
  if (done === clients && stalledClosed) finish('complete');
}

function connect(i) {
  const ws = new WebSocket(url, options);
  const c = {ws, sent: 0, replies: 0, custom: 0, states: 0, ordered: true, errors: 0, finished: false};
  state.push(c);
  ws.on('open', () => {
    if (++opened === clients + 1) ready();
    connectMore();
  });
  ws.on('error', () => { c.errors++; });
  ws.on('message', (data) => {
    const text = data.toString();
    if (text.startsWith('{"Request"')) {
      c.replies++;
      if (c.sent < commands) { c.sent++; ws.send(request); }
    } else if (text.startsWith('{"Event":"custom_event"')) {
      const m = JSON.parse(text).message.split(':');
      const seq = Number(m[0]);
      if (seq !== c.custom) c.ordered = false;
      c.custom++;
      latencies.push(Number(process.hrtime.bigint() - BigInt(m[1])) / 1e6);
    } else if (text.startsWith('{"Event":"set_participant_state"')) {
      c.states++;
    } else {
      c.errors++;
    }
    if (!c.finished && c.replies === commands && c.custom === customEvents && c.states === stateEvents) {
      c.finished = true;
      if (++done === clients) maybeFinish();
    }
  });
}

let stalled = null;
let stalledClosed = false;
function connectStalled() {
  stalled = new WebSocket(url, options);
  stalled.on('open', () => {
    stalled._socket.pause();  // never reads again
    const big = JSON.stringify({Command: 'no_such_command', pad: 'x'.repeat(16000)});
    for (let k = 0; k < 2000; k++) stalled.send(big);
    if (++opened === clients + 1) ready();
    connectMore();
  });
  stalled.on('error', () => {});
  stalled._closedByServer = false;
  stalled.on('close', () => { stalledClosed = true; maybeFinish(); });
}

function ready() {
  startTime = process.hrtime.bigint();
  process.stdout.write('ready\n');
  for (const c of state) {
    for (let k = 0; k < inFlight && c.sent < commands; k++) { c.sent++; c.ws.send(request); }
  }
}

// The clients, then the stalled one, a few handshakes at a time.
let next = 0;
function connectMore() {
  while (next <= clients && next - opened < connecting) {
    if (next < clients) connect(next); else connectStalled();
    next++;
  }
}
connectMore();
