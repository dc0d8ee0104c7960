// The commissioning page: the detail of one node of the line at a time beside an overview of
// every node, live through one WebSocket per tab,
// which also carries the page's requests; every action is a request to quorvctl, which puts it
// in the one queue of the line. While the socket is down the requests go over HTTP.
'use strict';

const token = document.body.dataset.token;
const $ = (id) => document.getElementById(id);

let info = null;         // /api/info: device, bits, parameters
let node = 0;            // the node shown
let lastState = 0;       // time (ms) of the last state event
let plot = null;
const plotSeconds = 20;
let movingBit = -1;      // the status code's bit of IsMoving
let pendingMove = null;  // a move accepted by the drive, reported done when the drive stops

// ---- Requests -----------------------------------------------------------------------------------

// A request over HTTP: the parsed JSON answer, or { ok: false, error } with the reason.
async function overHttp(method, path, params) {
  const options = { method, headers: { 'X-Quorv-Token': token } };
  let url = path;
  if (method === 'GET') {
    url += '?' + new URLSearchParams(params);
  } else {
    options.body = new URLSearchParams(params);
  }
  try {
    const response = await fetch(url, options);
    const text = await response.text();
    try {
      return JSON.parse(text);
    } catch (e) {
      return { ok: false, error: text.trim() || ('HTTP ' + response.status) };
    }
  } catch (e) {
    return { ok: false, error: 'no answer from quorvctl: ' + e.message };
  }
}

// The page's WebSocket (/api/socket) carries the events of the node shown and the requests as
// messages "ID METHOD TARGET", answered {"reply": ID, "status": S, "body": ...}. A browser lets a
// page hold only six connections to a server, for all its tabs together, and an open event
// stream would keep one of them: with the requests on the socket that is already open, a STOP
// needs no new connection however many tabs are open.
let socket = null;       // the WebSocket while it connects or is open
let socketNode = 0;      // the node it watches
let socketHeard = 0;     // time (ms) of its last message
let reconnectDelay = 250;
let nextRequest = 1;
const waiting = new Map();  // request id -> { settle, method, path, params }
const socketQuiet = 5000;   // ms without a message after which the socket is not trusted

function socketLive() {
  return socket !== null && socket.readyState === WebSocket.OPEN && Date.now() - socketHeard < socketQuiet;
}

const isStop = (path, params) => path === '/api/action' && params.op === 'stop';

async function api(method, path, params = {}) {
  if (!socketLive()) return overHttp(method, path, params);
  return new Promise((resolve) => {
    const id = nextRequest++;
    let settled = false;
    const settle = (answer) => {
      if (settled) return;
      settled = true;
      waiting.delete(id);
      resolve(answer);
    };
    waiting.set(id, { settle, method, path, params });
    socket.send(id + ' ' + method + ' ' + path + '?' + new URLSearchParams(params));
    // A STOP that the socket has not answered within a second goes over HTTP as well.
    if (isStop(path, params)) {
      setTimeout(() => { if (!settled) overHttp(method, path, params).then(settle); }, 1000);
    }
  });
}

function answerOf(m) {
  if (typeof m.body === 'string') return { ok: false, error: m.body.trim() || ('HTTP ' + m.status) };
  return m.body;
}

function connect() {
  const url = 'ws://' + location.host + '/api/socket?' + new URLSearchParams({ node, token });
  const ws = new WebSocket(url);
  socket = ws;
  socketNode = node;
  ws.addEventListener('open', () => {
    reconnectDelay = 250;
    socketHeard = Date.now();
    document.body.dataset.socket = 'open';
    if (socketNode !== node) watch();
  });
  ws.addEventListener('message', (e) => {
    if (ws !== socket) return;
    socketHeard = Date.now();
    let m;
    try {
      m = JSON.parse(e.data);
    } catch (error) {
      return;
    }
    if (m.event === 'state') showState(m.data);
    else if (m.event === 'traffic') addTraffic(m.data);
    else if (m.reply !== undefined && waiting.has(m.reply)) waiting.get(m.reply).settle(answerOf(m));
  });
  ws.addEventListener('close', () => {
    if (ws !== socket) return;
    socket = null;
    document.body.dataset.socket = 'closed';
    // What the socket did not answer: reads and STOP are asked again over HTTP; another
    // command may have run, and is not sent twice.
    for (const w of Array.from(waiting.values())) {
      if (w.method === 'GET' || isStop(w.path, w.params)) overHttp(w.method, w.path, w.params).then(w.settle);
      else w.settle({ ok: false, error: 'the connection to quorvctl closed before the answer came' });
    }
    setTimeout(connect, reconnectDelay);
    reconnectDelay = Math.min(reconnectDelay * 2, 4000);
  });
}

// The socket follows the node shown (a request of the socket only, not of HTTP).
function watch() {
  if (socket === null || socket.readyState !== WebSocket.OPEN) return;  // it asks once it opens
  socketNode = node;
  socket.send(nextRequest++ + ' POST /api/watch?' + new URLSearchParams({ node }));
}

function say(text, error = false) {
  const m = $('message');
  m.textContent = text;
  m.classList.toggle('error', error);
}

async function act(label, method, path, params) {
  const result = await api(method, path, params);
  if (result.ok) say(label + ': done');
  else say(label + ': ' + result.error, true);
  return result;
}

// ---- Status board -------------------------------------------------------------------------------

const groups = [
  { table: 'status', title: 'Status code', key: 'status' },
  { table: 'alarm', title: 'Alarm code', key: 'alarm' },
  { table: 'alarm1', title: 'Channel 1 alarm code', key: 'alarm1' },
];
const troubleStatus = new Set(['IsInFault', 'IsInAlarm']);

function buildBits() {
  const box = $('bits');
  box.textContent = '';
  for (const g of groups) {
    const group = document.createElement('div');
    group.className = 'group';
    group.id = 'group-' + g.table;
    const title = document.createElement('div');
    title.className = 'group-title';
    title.innerHTML = '<span></span><code></code><span class="note"></span>';
    title.children[0].textContent = g.title;
    group.append(title);
    const bits = document.createElement('div');
    bits.className = 'bits';
    for (const b of info.bits.filter((x) => x.table === g.table)) {
      const pill = document.createElement('span');
      pill.className = 'bit' + (g.table !== 'status' || troubleStatus.has(b.name) ? ' trouble' : '');
      pill.id = 'bit-' + b.name;
      pill.dataset.lit = '0';
      pill.dataset.bit = b.bit;
      pill.textContent = b.name;  // the export's name, as quorvctl status shows it
      pill.title = b.name + ' (bit ' + b.bit + ')';
      bits.append(pill);
    }
    group.append(bits);
    box.append(group);
  }
}

function hex(code) {
  return '0x' + (code >>> 0).toString(16).toUpperCase().padStart(4, '0');
}

const readingIds = ['position', 'velocity', 'current', 'temperature', 'voltage'];
let lastOk = true;   // whether the last poll was answered

function showState(s) {
  if (s.node !== node) return;  // of the node shown before
  lastState = Date.now();
  lastOk = s.ok;
  const err = $('drive-error');
  err.hidden = s.ok;
  err.textContent = s.ok ? '' : 'The drive did not answer the poll: ' + s.error;
  for (const g of groups) {
    const read = s.ok && (g.table !== 'alarm1' || s.alarm1Read);
    const group = $('group-' + g.table);
    group.classList.toggle('unread', !read);
    group.querySelector('code').textContent = read ? hex(s[g.key]) : '';
    group.querySelector('.note').textContent = read || !s.ok ? '' : 'not answered by this drive';
    for (const pill of group.querySelectorAll('.bit')) {
      pill.dataset.lit = read && ((s[g.key] >>> Number(pill.dataset.bit)) & 1) ? '1' : '0';
    }
  }
  if (!s.ok) {
    for (const id of readingIds) $('reading-' + id).textContent = '—';
    return;
  }
  $('reading-position').textContent = String(s.position);
  $('reading-velocity').textContent = s.velocity.toFixed(3);
  $('reading-current').textContent = s.current.toFixed(2);
  $('reading-temperature').textContent = s.temperature.toFixed(1);
  $('reading-voltage').textContent = s.voltage.toFixed(1);
  addToPlot(s);
  followMove(s);
}

// A move counts as done once the drive no longer moves: after it was seen moving, or in the
// second state after the move was accepted (the first may come from a poll begun before it).
function followMove(s) {
  if (!pendingMove || movingBit < 0) return;
  const moving = ((s.status >>> movingBit) & 1) === 1;
  pendingMove.states += 1;
  if (moving) {
    pendingMove.seenMoving = true;
  } else if (pendingMove.seenMoving || pendingMove.states >= 2) {
    say(pendingMove.label + ': done, the drive stopped at ' + s.position);
    pendingMove = null;
  }
}

setInterval(() => {
  const live = $('live');
  const fresh = Date.now() - lastState < 1500;
  live.classList.toggle('stale', !fresh);
  live.classList.toggle('silent', fresh && !lastOk);
  live.textContent = !fresh ? 'no data' : lastOk ? 'live' : 'drive silent';
}, 500);

// ---- Plot ---------------------------------------------------------------------------------------

function makePlot() {
  if (typeof Chart === 'undefined') {
    const m = $('plot-missing');
    m.hidden = false;
    m.textContent = 'No plot: Chart.js is not installed (Debian: libjs-chart.js; Windows: chart.min.js beside quorvctl.exe).';
    return;
  }
  plot = new Chart($('plot'), {
    type: 'line',
    data: {
      datasets: [
        { label: 'position (steps)', data: [], yAxisID: 'y', borderColor: '#1d5fd1', backgroundColor: '#1d5fd1',
          borderWidth: 2, pointRadius: 0 },
        { label: 'velocity (rev/s)', data: [], yAxisID: 'y1', borderColor: '#e8730c', backgroundColor: '#e8730c',
          borderWidth: 2, pointRadius: 0 },
      ],
    },
    options: {
      animation: false,
      maintainAspectRatio: false,
      parsing: false,
      normalized: true,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      scales: {
        x: { type: 'linear', title: { display: true, text: 'time (s)' }, ticks: { maxTicksLimit: 11 } },
        y: { position: 'left', title: { display: true, text: 'steps' } },
        y1: { position: 'right', title: { display: true, text: 'rev/s' }, grid: { drawOnChartArea: false } },
      },
      plugins: { legend: { position: 'top', align: 'end' } },
    },
  });
  window.quorvPlot = plot;
}

function addToPlot(s) {
  if (!plot) return;
  const [position, velocity] = plot.data.datasets;
  position.data.push({ x: s.t, y: s.position });
  velocity.data.push({ x: s.t, y: s.velocity });
  const from = s.t - plotSeconds;
  for (const d of plot.data.datasets) {
    while (d.data.length && d.data[0].x < from) d.data.shift();
  }
  plot.options.scales.x.min = Math.max(0, from);
  plot.options.scales.x.max = Math.max(plotSeconds, s.t);
  plot.update('none');
}

function clearPlot() {
  if (!plot) return;
  for (const d of plot.data.datasets) d.data.length = 0;
  plot.update('none');
}

// ---- Traffic ------------------------------------------------------------------------------------

const trafficKept = 300;

function showBytes(bytes) {
  let out = '';
  if (bytes === '') return '(nothing before the time-out)';
  for (const ch of bytes) {
    const c = ch.charCodeAt(0);
    if (c === 13) out += '⏎';
    else if (c < 32 || c > 126) out += '\\x' + c.toString(16).padStart(2, '0');
    else out += ch;
  }
  return out;
}

function clock(t) {
  const d = new Date(info.started + t * 1000);
  return d.toLocaleTimeString('en-GB', { hour12: false }) + '.' + String(d.getMilliseconds()).padStart(3, '0');
}

function addTraffic(entries) {
  if ($('traffic-pause').checked) return;
  const showPolls = $('traffic-polls').checked;
  const body = $('traffic').tBodies[0];
  for (const e of entries) {
    if (e.origin === 'poll' && !showPolls) continue;
    const row = body.insertRow(0);
    row.className = e.dir + ' ' + e.origin;
    row.insertCell().textContent = clock(e.t);
    row.cells[0].className = 'time';
    row.insertCell().textContent = e.dir === 'tx' ? '→' : '←';
    row.cells[1].className = 'dir';
    row.insertCell().textContent = showBytes(e.bytes);
    row.insertCell().textContent = e.origin;
    row.cells[3].className = 'origin';
  }
  while (body.rows.length > trafficKept) body.deleteRow(-1);
}

// ---- Nodes --------------------------------------------------------------------------------------

function setNodes(nodes) {
  const select = $('node');
  select.textContent = '';
  for (const n of nodes) {
    const option = document.createElement('option');
    option.value = n.node;
    option.textContent = n.node === 0 ? '0 (no address)' : String(n.node) + (n.model !== undefined ? ' · model ' + modelText(n.model) + (n.revision ? ' ' + n.revision : '') : '');
    select.append(option);
  }
  select.value = String(node);
}

// The model byte as quorvctl scan shows it: 0x4D 'M'.
function modelText(model) {
  const hex = '0x' + model.toString(16).toUpperCase().padStart(2, '0');
  return model >= 0x20 && model < 0x7f ? hex + " '" + String.fromCharCode(model) + "'" : hex;
}

async function scan() {
  $('scan').disabled = true;
  say('Scanning nodes 1 to 32 …');
  const found = await api('POST', '/api/scan');
  $('scan').disabled = false;
  if (!Array.isArray(found)) return say('Scan: ' + found.error, true);
  say('Scan: ' + (found.length ? found.length + ' node(s) answered' : 'no node answered'), !found.length);
  const nodes = found.slice();
  if (!nodes.some((n) => n.node === node)) nodes.unshift({ node });
  setNodes(nodes);
  lineNodes = nodes;
  showOverview();
  return found;
}

function chooseNode(n) {
  node = n;
  pendingMove = null;
  configReset();
  clearPlot();
  watch();
  identify();
  clearParameters();
  showOverview();
}

async function identify() {
  const shown = node;
  const id = await api('GET', '/api/identity', { node });
  if (shown !== node) return;
  $('identity').textContent = id.ok
    ? 'node ' + id.node + ' · model ' + modelText(id.model) + ' · revision ' + (id.revision || '?')
    : id.error;
}

// ---- Actions ------------------------------------------------------------------------------------

function wireActions() {
  const stop = () => {
    pendingMove = null;
    return act('STOP', 'POST', '/api/action', { node, op: 'stop' });
  };
  $('stop').addEventListener('click', stop);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') stop(); });
  $('enable').addEventListener('click', () => act('Enable', 'POST', '/api/action', { node, op: 'enable' }));
  $('disable').addEventListener('click', () => act('Disable', 'POST', '/api/action', { node, op: 'disable' }));
  $('alarm-reset').addEventListener('click', () => act('Alarm reset', 'POST', '/api/action', { node, op: 'alarm-reset' }));
  $('scan').addEventListener('click', scan);
  $('param-refresh').addEventListener('click', readAllParameters);
  $('param-save').addEventListener('click', () => act('Save', 'POST', '/api/action', { node, op: 'save' }));
  $('node').addEventListener('change', (e) => chooseNode(Number(e.target.value)));
  for (const r of document.querySelectorAll('input[name=mode]')) {
    r.addEventListener('change', () => {
      $('move-amount-label').textContent = $('move-mode-rel').checked ? 'distance' : 'position';
    });
  }
  $('move').addEventListener('submit', (e) => {
    e.preventDefault();
    const relative = $('move-mode-rel').checked;
    const amount = $('move-amount').value.trim();
    if (!/^[+-]?\d+$/.test(amount)) return say('Move: the ' + (relative ? 'distance' : 'position') + ' must be a whole number of steps', true);
    for (const id of ['move-velocity', 'move-accel', 'move-decel']) {
      const v = $(id).value.trim();
      if (v !== '' && !realPattern.test(v)) return say('Move: "' + v + '" is not a number', true);
    }
    const label = relative ? 'RelMove' : 'AbsMove';
    pendingMove = null;
    say(label + ': sending …');
    api('POST', '/api/move', {
      node, mode: relative ? 'rel' : 'abs', amount,
      velocity: $('move-velocity').value.trim(), accel: $('move-accel').value.trim(), decel: $('move-decel').value.trim(),
    }).then((result) => {
      if (!result.ok) return say(label + ': ' + result.error, true);
      pendingMove = { label, states: 0, seenMoving: false };
      say(label + ': started, the drive moves …');
    });
  });
  for (const [id, direction] of [['jog-minus', '-'], ['jog-plus', '+']]) wireJog($(id), direction);
}

// A jog runs while its button is held; keep-alives tell quorvctl the page still holds it.
function wireJog(button, direction) {
  let alive = null;
  const release = () => {
    if (!alive) return;
    clearInterval(alive);
    alive = null;
    button.classList.remove('held');
    act('Jog stop', 'POST', '/api/jog', { node, op: 'stop' });
  };
  button.addEventListener('pointerdown', async (e) => {
    button.setPointerCapture(e.pointerId);
    if (alive) return;
    alive = setInterval(() => api('POST', '/api/jog', { node, op: 'alive' }), 250);
    button.classList.add('held');
    pendingMove = null;
    const result = await act('Jog ' + direction, 'POST', '/api/jog', { node, op: 'start', direction, speed: $('jog-speed').value.trim() });
    if (!result.ok && alive) {
      clearInterval(alive);
      alive = null;
      button.classList.remove('held');
    }
  });
  for (const name of ['pointerup', 'pointercancel', 'lostpointercapture']) button.addEventListener(name, release);
  window.addEventListener('blur', release);
}

// ---- Parameters ---------------------------------------------------------------------------------

const realPattern = /^[+-]?(\d+\.?\d*|\.\d+)$/;
const int32 = (t) => /^[+-]?\d+$/.test(t) && Number(t) >= -2147483648 && Number(t) <= 2147483647;
const byte = (t) => /^\d+$/.test(t) && Number(t) <= 255;
const kindChecks = {
  byte: [byte, 'a whole number 0 to 255'],
  integer: [int32, 'a whole number (32-bit)'],
  flag: [(t) => t === '0' || t === '1', '0 or 1'],
  real: [(t) => realPattern.test(t), 'a decimal number with a point, as 12.5'],
  pair: [(t) => /^\d+,\d+$/.test(t) && t.split(',').every(byte), 'two numbers 0 to 255, as 3,1'],
  // A number and a letter, or the base-2 digits that the read of SD gives back (as it is shown).
  dir: [(t) => /^[01]{1,8}$/.test(t) || (/^\d+[^\d\s]$/.test(t) && byte(t.slice(0, -1))),
        'a number 0 to 255 and one letter, as 1L, or the base-2 digits it reads, as 101'],
};

function label(p) {
  return p.mnemonic;
}

function buildParameters() {
  const body = $('params').tBodies[0];
  body.textContent = '';
  for (const p of info.parameters) {
    const row = body.insertRow();
    row.dataset.id = p.id;
    row.dataset.label = label(p);
    row.dataset.search = [p.mnemonic, p.read, p.write || '', p.kind, p.family].join(' ').toLowerCase();
    row.dataset.exports = [p.read, p.write || ''].join(' ').toLowerCase();
    if (!p.write) row.classList.add('readonly');
    row.insertCell().innerHTML = '<b></b>';
    row.cells[0].firstChild.textContent = p.mnemonic;
    const exportsCell = row.insertCell();
    exportsCell.className = 'exports';
    exportsCell.textContent = p.read;
    if (p.write) exportsCell.append(document.createElement('br'), p.write);
    row.insertCell().innerHTML = '<span class="kind"></span>';
    row.cells[2].firstChild.textContent = p.kind;
    const indexCell = row.insertCell();
    if (p.index !== 'none') {
      const index = document.createElement('input');
      index.className = 'index';
      index.value = '1';
      index.title = 'index or channel';
      index.addEventListener('change', () => readParameter(row, p));
      indexCell.append(index);
    }
    const value = row.insertCell();
    value.className = 'value';
    value.textContent = notRead;
    const edit = row.insertCell();
    const action = row.insertCell();
    action.className = 'message';
    if (p.write) {
      const input = document.createElement('input');
      input.className = 'param-new';
      input.placeholder = kindChecks[p.kind] ? kindChecks[p.kind][1].split(',')[0] : '';
      input.addEventListener('keydown', (e) => { if (e.key === 'Enter') writeParameter(row, p); });
      edit.append(input);
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'param-write';
      button.textContent = 'Write';
      button.addEventListener('click', () => writeParameter(row, p));
      edit.append(' ', button);
    } else {
      edit.innerHTML = '<span class="hint">read-only</span>';
    }
  }
  $('param-filter').addEventListener('input', filterParameters);
}

// Rows that hold every word of the filter; those whose mnemonic is the filter come first, then
// those whose mnemonic or export begins with it, then the rest, each in table order.
function filterParameters() {
  const text = $('param-filter').value.trim().toLowerCase();
  const words = text.split(/\s+/).filter(Boolean);
  const body = $('params').tBodies[0];
  const rank = (row) => {
    const mnemonic = row.dataset.label.toLowerCase();
    if (mnemonic === text) return 0;
    if (mnemonic.startsWith(text)) return 1;
    if (row.dataset.exports.split(' ').some((e) => e.startsWith(text))) return 2;
    return 3;
  };
  const rows = Array.from(body.rows);
  for (const row of rows) row.hidden = !words.every((w) => row.dataset.search.includes(w));
  const order = (row) => (text === '' ? 0 : rank(row)) * 100000 + Number(row.dataset.id);
  rows.sort((a, b) => order(a) - order(b));
  for (const row of rows) body.append(row);
}

function rowOf(id) {
  return $('params').querySelector('tr[data-id="' + id + '"]');
}

function indexOf(row) {
  const index = row.querySelector('input.index');
  return index ? index.value.trim() : '0';
}

function showValue(row, result) {
  const cell = row.querySelector('td.value');
  if (result.ok) {
    cell.textContent = result.value;
    cell.title = '';
  } else {
    cell.textContent = '—';
    cell.title = result.error;
  }
}

function rowMessage(row, text, error) {
  const cell = row.querySelector('td.message');
  cell.textContent = text;
  cell.classList.toggle('error', error);
}

// The table is read only when asked (Read all): reading it is one transaction per row, and
// the page does not spend them on a node nobody asked about.
const notRead = '—';

function clearParameters() {
  for (const cell of $('params').querySelectorAll('td.value')) {
    cell.textContent = notRead;
    cell.title = 'not read yet: Read all reads the table';
  }
}

async function readAllParameters() {
  const button = $('param-refresh');
  button.disabled = true;
  const shown = node;
  const results = await api('GET', '/api/parameters', { node });
  button.disabled = false;
  if (shown !== node) return;
  if (!Array.isArray(results)) return say('Parameters: ' + results.error, true);
  results.forEach((r, id) => showValue(rowOf(id), r));
}

async function readParameter(row, p) {
  showValue(row, await api('GET', '/api/parameter', { node, id: p.id, index: indexOf(row) }));
}

async function writeParameter(row, p) {
  const input = row.querySelector('input.param-new');
  const text = input.value.trim();
  const [check, what] = kindChecks[p.kind] || [() => true, ''];
  if (!check(text)) {
    rowMessage(row, 'not sent: ' + p.mnemonic + ' takes ' + what, true);
    return;
  }
  if (p.index !== 'none' && !int32(indexOf(row))) {
    rowMessage(row, 'not sent: the index must be a whole number', true);
    return;
  }
  rowMessage(row, 'writing …', false);
  const result = await api('POST', '/api/parameter', { node, id: p.id, index: indexOf(row), value: text });
  if (result.ok) {
    showValue(row, result);
    rowMessage(row, p.write + ' done', false);
    input.value = '';
  } else {
    rowMessage(row, result.error, true);
  }
}

// ---- Recording ----------------------------------------------------------------------------------

// The traffic since the server started, as a recording file. A plain link would have to carry
// the token in its address; the page sends it as a header, as for every other request, and
// saves the answer through a Blob.
function recordingName(response) {
  const given = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
  if (given) return given[1];
  const now = new Date().toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
  return 'quorv-' + now + '.jsonl';
}

async function downloadRecording() {
  say('Recording: putting it together …');
  let response;
  let text;
  try {
    response = await fetch('/api/recording', { headers: { 'X-Quorv-Token': token } });
    text = await response.text();
  } catch (e) {
    return say('Recording: no answer from quorvctl: ' + e.message, true);
  }
  if (!response.ok) {
    let error = text.trim() || ('HTTP ' + response.status);
    try { error = JSON.parse(text).error; } catch (e) { /* a text answer */ }
    return say('Recording: ' + error, true);
  }
  const name = recordingName(response);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'application/x-ndjson' }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  const frames = response.headers.get('X-Quorv-Frames') || '?';
  const dropped = Number(response.headers.get('X-Quorv-Dropped') || 0);
  window.quorvLastRecording = { name, text };
  say('Recording: ' + name + ' saved, ' + frames + ' frames' +
      (dropped > 0 ? ' (the ' + dropped + ' oldest were not kept)' : ''));
}

// ---- Configuration ------------------------------------------------------------------------------

// The node's configuration as the file of quorvctl config save, and a file uploaded: compared
// with the drive first (reads only), its differences shown, written only when asked, each value
// read back by quorvctl; SA is offered only after a load in which every value arrived. The file
// travels as the request's body, so these requests go over HTTP, not over the socket.
let configUpload = null;  // { text, node } of the file compared last

async function postText(path, params, text) {
  try {
    const response = await fetch(path + '?' + new URLSearchParams(params), {
      method: 'POST', headers: { 'X-Quorv-Token': token, 'Content-Type': 'text/plain' }, body: text,
    });
    const answer = await response.text();
    try {
      return JSON.parse(answer);
    } catch (e) {
      return { ok: false, error: answer.trim() || ('HTTP ' + response.status) };
    }
  } catch (e) {
    return { ok: false, error: 'no answer from quorvctl: ' + e.message };
  }
}

function configSay(text, error = false) {
  const s = $('config-summary');
  s.textContent = text;
  s.classList.toggle('error', error);
}

function configRows(rows) {
  const body = $('config-diff').tBodies[0];
  body.textContent = '';
  for (const r of rows) {
    const row = body.insertRow();
    row.dataset.label = r.label;
    for (const c of [r.label, r.before === null ? '—' : r.before, r.value]) row.insertCell().textContent = c;
    if (r.state) row.className = r.state;
  }
  $('config-diff-wrap').hidden = rows.length === 0;
}

function configReset() {
  configUpload = null;
  configRows([]);
  configSay('');
  for (const id of ['config-write', 'config-cancel', 'config-save']) $(id).hidden = true;
  $('config-upload').value = '';
}

async function downloadConfig() {
  configSay('reading every parameter of node ' + node + ' …');
  let response;
  let text;
  try {
    response = await fetch('/api/config?' + new URLSearchParams({ node }), { headers: { 'X-Quorv-Token': token } });
    text = await response.text();
  } catch (e) {
    return configSay('no answer from quorvctl: ' + e.message, true);
  }
  if (!response.ok || (response.headers.get('Content-Type') || '').startsWith('application/json')) {
    let error = text.trim() || ('HTTP ' + response.status);
    try { error = JSON.parse(text).error; } catch (e) { /* a text answer */ }
    return configSay('Download: ' + error, true);
  }
  const given = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
  const name = given ? given[1] : 'node' + node + '.toml';
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'application/toml' }));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  window.quorvLastConfig = { name, text };
  configSay('Download: ' + name + ' saved');
}

async function compareConfig(text) {
  configReset();
  const shown = node;
  configSay('comparing the file with node ' + shown + ' (reads only) …');
  const plan = await postText('/api/config/diff', { node: shown }, text);
  if (shown !== node) return;
  if (!plan.ok) return configSay('Upload: ' + plan.error, true);
  configUpload = { text, node: shown };
  configRows(plan.changes);
  const parts = [plan.changes.length + ' of ' + (plan.changes.length + plan.unchanged) + ' values differ'];
  if (plan.missing.length) parts.push('left out, not on this drive: ' + plan.missing.join(' '));
  if (plan.readOnly.length) parts.push('read-only, never written: ' + plan.readOnly.map((d) => d.label + ' ' + d.file + ' / ' + d.drive).join(', '));
  if (plan.mismatch) parts.unshift(plan.mismatch + ($('config-any-model').checked ? '' : ': tick "load a file of another model" to load it all the same'));
  configSay(parts.join(' · '), Boolean(plan.mismatch) && !$('config-any-model').checked);
  const writable = plan.changes.length > 0 && (!plan.mismatch || $('config-any-model').checked);
  $('config-write').hidden = !writable;
  $('config-cancel').hidden = false;
  if (writable) $('config-write').textContent = 'Write these ' + plan.changes.length + ' values';
}

async function loadConfig() {
  if (!configUpload || configUpload.node !== node) return;
  $('config-write').hidden = true;
  $('config-cancel').hidden = true;
  configSay('writing, each value read back …');
  const shown = node;
  const r = await postText('/api/config/load', { node: shown, anyModel: $('config-any-model').checked ? 1 : 0 }, configUpload.text);
  if (!r.ok) return configSay('Load: ' + r.error, true);
  const rows = r.written.map((c) => ({ ...c, state: 'written' }));
  if (r.stopped && r.stopped.label) rows.push({ label: r.stopped.label, before: null, value: r.stopped.why, state: 'stopped' });
  configRows(rows.concat(r.notWritten.map((c) => ({ ...c, state: 'not-written' }))));
  if (r.complete) {
    configSay('Load: ' + r.written.length + ' values written and read back; ' + r.unchanged +
              ' were already so. SA makes the drive keep them over a power cycle.');
    $('config-save').hidden = false;
  } else {
    const stop = r.stopped && r.stopped.label
      ? 'stopped at ' + r.stopped.label + ' (' + r.stopped.why + (r.stopped.failure ? ': ' + r.stopped.failure : '') + ')'
      : (r.stopped ? r.stopped.why : 'stopped');
    configSay('Load ' + stop + '; written: ' + (r.written.map((c) => c.label).join(' ') || 'none') +
              '; not written: ' + (r.notWritten.map((c) => c.label).join(' ') || 'none') +
              '. No SA was sent: the drive\'s saved settings are as they were, a power cycle brings them back.', true);
  }
  configUpload = null;
  // The rows the load wrote show their new values; the rest of the table is read only when
  // asked (Read all), as everywhere on the page.
  if (shown === node) {
    for (const c of r.written) {
      const p = info.parameters.find((x) => x.mnemonic === c.label);
      const row = p && rowOf(p.id);
      if (row) readParameter(row, p);
    }
  }
}

async function saveConfig() {
  $('config-save').hidden = true;
  const r = await api('POST', '/api/config/save', { node });
  configSay(r.ok ? 'Saved on the drive (SA).' : 'SA: ' + r.error, !r.ok);
}

function wireConfig() {
  $('config-download').addEventListener('click', downloadConfig);
  $('config-upload').addEventListener('change', async (e) => {
    const f = e.target.files[0];
    if (f) compareConfig(await f.text());
  });
  $('config-write').addEventListener('click', loadConfig);
  $('config-cancel').addEventListener('click', configReset);
  $('config-save').addEventListener('click', saveConfig);
}

// ---- Line health -------------------------------------------------------------------------------

// The library's counters of every node of the line that was ever sent a frame, and the nodes set
// aside as silent (quorvctl web --quarantine). Read every two seconds while the page is shown:
// reading them takes no turn on the line.
const healthEvery = 2000;

function ms(us) {
  return (us / 1000).toFixed(1);
}

function showHealth(h) {
  if (!h || !h.ok) {
    $('health-summary').textContent = 'no counters: ' + ((h && h.error) || 'no answer');
    return;
  }
  const silent = h.nodes.filter((n) => n.quarantinedNow).map((n) => n.node);
  $('health-summary').textContent = 'reopens of the port: ' + h.reopens +
    (silent.length ? ' · set aside as silent: node ' + silent.join(', ') : '');
  const body = $('health').tBodies[0];
  body.textContent = '';
  for (const n of h.nodes) {
    const row = body.insertRow();
    row.dataset.node = n.node;
    row.className = n.quarantinedNow ? 'quarantined' : '';
    const cells = [n.node === 0 ? '0 (no address)' : String(n.node),
      n.quarantinedNow ? 'set aside' : (n.timeouts > 0 && n.answered === 0 ? 'silent' : 'answering'),
      n.transactions, n.answered, n.timeouts, n.checksumErrors, n.rejected, n.busy, n.retries,
      n.quarantined,
      n.answered ? ms(n.lastRoundTripUs) + ' / ' + ms(n.roundTripSumUs / n.answered) + ' / ' + ms(n.maxRoundTripUs) : '—'];
    for (const c of cells) row.insertCell().textContent = String(c);
  }
}

async function refreshHealth() {
  if (document.visibilityState === 'visible') showHealth(await api('GET', '/api/health'));
  setTimeout(refreshHealth, healthEvery);
}

// ---- Overview of the line ----------------------------------------------------------------------

// Every node of the line (those of the last scan, and the node shown): its state, alarm code and
// position, one sweep of the line per refresh (QueryNodes on quorvctl's side, a few nodes per
// job of its queue, so a STOP never waits behind a whole sweep). A row's Show button picks the
// node for the detail.
let lineNodes = [];       // [{ node, model, revision }] as the scan found them
let overview = new Map(); // node -> its last sweep
const overviewEvery = 1000;

// The page starts on its node (quorvctl --node, 0 without) when it answers, else on the first
// node of the line that answers the scan: a multi-drop line has no drive at node 0.
async function startOnAnsweringNode() {
  $('scan').disabled = true;
  say('Scanning the line …');
  const found = await api('POST', '/api/scan', { node });
  $('scan').disabled = false;
  if (!Array.isArray(found)) return say('Scan: ' + found.error, true);
  if (!found.length) return say('Scan: no node of the line answered', true);
  const first = found.some((n) => n.node === node) ? node : found[0].node;
  node = first;
  lineNodes = found.filter((n) => n.node !== 0 || node === 0);
  setNodes(lineNodes);
  say('Scan: ' + found.filter((n) => n.node !== 0).length + ' node(s) answered; showing node ' + node);
  showOverview();
}

function stateText(status) {
  const on = (name) => {
    const b = info.bits.find((x) => x.table === 'status' && x.name === name);
    return b !== undefined && ((status >>> b.bit) & 1) === 1;
  };
  for (const [name, text] of [['IsInFault', 'fault'], ['IsInAlarm', 'alarm'], ['IsHoming', 'homing'],
    ['IsJogging', 'jogging'], ['IsMoving', 'moving']]) {
    if (on(name)) return text;
  }
  return on('IsMotorEnabled') ? 'enabled' : 'disabled';
}

function alarmText(alarm) {
  if (alarm === null || alarm === undefined) return '—';
  if (alarm === 0) return 'none';
  const names = info.bits.filter((b) => b.table === 'alarm' && ((alarm >>> b.bit) & 1) === 1).map((b) => b.name);
  return hex(alarm) + (names.length ? ' ' + names.join(', ') : '');
}

// The rows are built again only when the nodes change, so that a Show button keeps the focus
// of a keyboard across the refreshes.
function showOverview() {
  const body = $('overview').tBodies[0];
  const nodes = lineNodes.map((n) => String(n.node));
  if (Array.from(body.rows).map((r) => r.dataset.node).join() !== nodes.join()) {
    body.textContent = '';
    for (const n of lineNodes) {
      const row = body.insertRow();
      row.dataset.node = n.node;
      row.insertCell().textContent = n.node === 0 ? '0 (no address)' : String(n.node);
      row.insertCell().textContent = n.model !== undefined ? modelText(n.model) + (n.revision ? ' ' + n.revision : '') : '—';
      for (const name of ['state', 'alarm', 'position']) row.insertCell().className = name;
      const pick = document.createElement('button');
      pick.type = 'button';
      pick.className = 'pick';
      pick.setAttribute('aria-label', 'show node ' + n.node);
      pick.addEventListener('click', () => {
        $('node').value = String(n.node);
        chooseNode(n.node);
      });
      row.insertCell().append(pick);
    }
  }
  for (const row of body.rows) {
    const n = Number(row.dataset.node);
    const s = overview.get(n);
    const shown = n === node;
    row.classList.toggle('shown', shown);
    if (shown) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
    row.cells[2].textContent = !s ? '…' : s.ok ? stateText(s.status) : s.error;
    row.cells[2].classList.toggle('trouble', Boolean(s && (!s.ok || s.alarm)));
    row.cells[3].textContent = s && s.ok ? alarmText(s.alarm) : '—';
    row.cells[4].textContent = s && s.ok && s.position !== null ? String(s.position) : '—';
    const pick = row.cells[5].firstChild;
    pick.textContent = shown ? 'Shown' : 'Show';
    pick.setAttribute('aria-pressed', shown ? 'true' : 'false');
  }
}

async function refreshOverview() {
  if (document.visibilityState === 'visible' && lineNodes.length) {
    const swept = await api('GET', '/api/overview', { nodes: lineNodes.map((n) => n.node).join(',') });
    if (Array.isArray(swept)) {
      overview = new Map(swept.map((s) => [s.node, s]));
      showOverview();
    }
  }
  setTimeout(refreshOverview, overviewEvery);
}

// ---- Start --------------------------------------------------------------------------------------

async function start() {
  info = await api('GET', '/api/info');
  if (!info.bits) return say('Cannot load the page data: ' + info.error, true);
  $('device').textContent = info.device;
  node = info.node;
  setNodes([{ node }]);
  lineNodes = [{ node }];
  movingBit = (info.bits.find((b) => b.table === 'status' && b.name === 'IsMoving') || { bit: -1 }).bit;
  buildBits();
  buildParameters();
  makePlot();
  wireActions();
  $('traffic-download').addEventListener('click', downloadRecording);
  wireConfig();
  const recent = await api('GET', '/api/traffic');
  if (Array.isArray(recent)) addTraffic(recent);
  await startOnAnsweringNode();
  connect();
  identify();
  refreshHealth();
  refreshOverview();
}

start();
