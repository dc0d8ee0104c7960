// An independent Sparkplug B host for the edge tests: the Eclipse decoder (sparkplug-payload)
// and the mqtt client of npm, none of the edge's own code. It prints one JSON line per message
// it receives and checks what a host relies on, printing {"violation": ...} for each breach:
// a seq that does not follow the previous one, data before the births, data of a device
// without DBIRTH, an NDEATH whose bdSeq is not the NBIRTH's.
//
//   node host.js --broker mqtt://127.0.0.1:PORT [--ca FILE] [--primary HOST_ID]
//
// Lines on stdin (JSON) make it act:
//   {"cmd": "publish", "topic": T, "metrics": [{"name", "type", "value"}]}  a Sparkplug payload
//   {"cmd": "raw", "topic": T, "hex": "..."}                        bytes as they are
//   {"cmd": "state", "online": true|false}                           STATE of the primary host
//   {"cmd": "quit"}
'use strict';
const fs = require('fs');
const { performance } = require('perf_hooks');
const readline = require('readline');
const mqtt = require('mqtt');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

function out(object) { process.stdout.write(JSON.stringify(object) + '\n'); }
function plain(v) {
  if (v && typeof v === 'object' && typeof v.toNumber === 'function') return v.toNumber();
  if (v instanceof Uint8Array) return Buffer.from(v).toString('hex');
  return v;
}

const options = { clean: true, reconnectPeriod: 500, connectTimeout: 3000 };
const url = new URL(args.broker);
if (args.ca) {
  options.ca = fs.readFileSync(args.ca);
  options.rejectUnauthorized = true;
}
const stateTopic = args.primary ? 'spBv1.0/STATE/' + args.primary : null;
if (stateTopic) {
  options.will = { topic: stateTopic, payload: JSON.stringify({ online: false, timestamp: Date.now() }), qos: 1, retain: true };
}
const client = mqtt.connect(args.broker, options);

// What the host knows of each edge node: 'group/node' -> {bdSeq, seq, devices: Set}.
const nodes = new Map();
function violation(text, topic) { out({ violation: text, topic }); }

client.on('connect', () => {
  client.subscribe('spBv1.0/#', { qos: 1 }, () => out({ ready: true }));
});
client.on('error', (e) => out({ error: String(e.message || e) }));
client.on('message', (topic, bytes) => {
  // When the host had decoded the message: milliseconds since 1970, as the edge's timestamps.
  const received = performance.timeOrigin + performance.now();
  const parts = topic.split('/');
  if (parts[1] === 'STATE') {
    out({ topic, type: 'STATE', text: bytes.toString() });
    return;
  }
  const [, group, type, edge, device] = parts;
  if (type === 'NCMD' || type === 'DCMD') {
    // A host's command (this one's or another's, bad ones among them): no part of the edge's
    // sequence, and not decoded.
    out({ topic, type, group, node: edge, device: device || null, bytes: bytes.length });
    return;
  }
  let payload;
  try {
    payload = sparkplug.decodePayload(bytes);
  } catch (e) {
    violation('undecodable payload: ' + e.message, topic);
    return;
  }
  const metrics = (payload.metrics || []).map((m) => ({
    name: m.name, type: m.type, value: plain(m.value), isHistorical: !!m.isHistorical,
    isNull: m.isNull === true || m.value === null, timestamp: plain(m.timestamp),
  }));
  const seq = payload.seq === undefined || payload.seq === null ? null : plain(payload.seq);
  const message = { topic, type, group, node: edge, device: device || null, seq, timestamp: plain(payload.timestamp), metrics, received };
  const key = group + '/' + edge;
  let state = nodes.get(key);
  const bd = metrics.find((m) => m.name === 'bdSeq');
  if (type === 'NBIRTH') {
    if (seq !== 0) violation('NBIRTH with seq ' + seq, topic);
    if (!bd) violation('NBIRTH without bdSeq', topic);
    if (!metrics.find((m) => m.name === 'Node Control/Rebirth' && m.value === false)) {
      violation('NBIRTH without Node Control/Rebirth = false', topic);
    }
    state = { bdSeq: bd ? bd.value : null, seq: 0, devices: new Set(), alive: true };
    nodes.set(key, state);
  } else if (type === 'NDEATH') {
    if (seq !== null && seq !== undefined && seq !== 0) message.seqInDeath = seq;
    if (state && bd && bd.value !== state.bdSeq) violation('NDEATH bdSeq ' + bd.value + ' after NBIRTH bdSeq ' + state.bdSeq, topic);
    message.matchesBirth = !!(state && bd && bd.value === state.bdSeq);
    if (state) state.alive = false;
  } else if (!state || !state.alive) {
    violation(type + ' before NBIRTH', topic);
  } else {
    const expected = (state.seq + 1) % 256;
    if (seq !== expected) violation('seq ' + seq + ' after ' + state.seq + ' (expected ' + expected + ')', topic);
    state.seq = seq;
    if (type === 'DBIRTH') state.devices.add(device);
    if (type === 'DDEATH') state.devices.delete(device);
    if ((type === 'DDATA') && !state.devices.has(device)) violation('DDATA of ' + device + ' without DBIRTH', topic);
  }
  out(message);
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch (e) { out({ error: 'bad command line: ' + line }); return; }
  if (c.cmd === 'publish') {
    const payload = sparkplug.encodePayload({ timestamp: Date.now(), metrics: c.metrics });
    client.publish(c.topic, Buffer.from(payload), { qos: 0 }, () => out({ published: c.topic }));
  } else if (c.cmd === 'raw') {
    client.publish(c.topic, Buffer.from(c.hex, 'hex'), { qos: 0 }, () => out({ published: c.topic }));
  } else if (c.cmd === 'state') {
    client.publish(stateTopic, JSON.stringify({ online: !!c.online, timestamp: Date.now() }), { qos: 1, retain: true },
      () => out({ published: stateTopic }));
  } else if (c.cmd === 'quit') {
    client.end(true, () => process.exit(0));
  }
}).on('close', () => client.end(true, () => process.exit(0)));
