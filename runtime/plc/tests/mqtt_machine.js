// A simulated machine on MQTT for the link tests, written on the npm package mqtt (MQTT.js), independent
// of the runtime's own client. It publishes its state retained (each variable on its read topic, plain or
// as a field of a JSON object), announces itself on its status topic with "online" and leaves "offline"
// there as its Last Will, takes writes on the write topics and, when the change flag is raised, resets it
// after a short pause (the confirmation), as a controller does.
//
//   node mqtt_machine.js --url mqtt://127.0.0.1:PORT --config machine.json [--user U --password P]
//
// machine.json: {"status": "m/status", "resetDelayMs": 20, "type": "double",
//   "variables": {"schalter1": {"read": ["m/state/sw1", ""], "write": ["m/set/sw1", ""]},
//                 "input": {"read": ["m/state", "/input"], "write": ["m/set/input/{i}", ""], "block": true},
//                 ...},
//   "values": {"schalter1": 5, "input": [64 numbers], ...}}
// ({i} of a block is in the topic; a write pointer names a field of the JSON object the write carries.)
//
// Standard input takes one JSON command a line; standard output tells what happened, one JSON event a line:
//   {"cmd":"set","key":"schalter1","value":7}           change a value and publish it   -> {"ev":"set"}
//   {"cmd":"set","key":"input","element":3,"value":2.5}
//   {"cmd":"publish","topic":"t","payload":"x","retain":true}   any message             -> {"ev":"published"}
//   {"cmd":"vanish"}     the connection ends without a goodbye: the broker publishes the Last Will
//   {"cmd":"back"}       connect again, publish the state and "online"                  -> {"ev":"ready"}
//   {"cmd":"heartbeat","ms":100}   publish the whole state again every 100 ms (0: stop)
//   {"cmd":"noreset","on":true}    leave a raised change flag as it is
//   {"cmd":"ping","id":1}          -> {"ev":"pong","id":1}, after everything before it
//   {"cmd":"quit"}
// Events: {"ev":"ready"} once connected and the state and "online" were acknowledged; {"ev":"write",
// "key":..,"element":..,"value":..,"topic":..} for every write taken, in the order it came; {"ev":"reset"}
// when the flag went back to 0; {"ev":"error","text":..} for a write that could not be taken.
'use strict';
const fs = require('fs');
const readline = require('readline');
const mqtt = require('mqtt');

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const config = JSON.parse(fs.readFileSync(args.config, 'utf8'));
const values = config.values || {};
const resetDelayMs = config.resetDelayMs === undefined ? 20 : config.resetDelayMs;
let noReset = false;
let heartbeat = null;
let client = null;

function tell(event) { process.stdout.write(JSON.stringify(event) + '\n'); }

function setField(object, pointer, value) {
  const tokens = pointer.split('/').slice(1).map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
  let at = object;
  for (let i = 0; i + 1 < tokens.length; ++i) {
    if (typeof at[tokens[i]] !== 'object' || at[tokens[i]] === null) at[tokens[i]] = {};
    at = at[tokens[i]];
  }
  at[tokens[tokens.length - 1]] = value;
}

function getField(object, pointer) {
  const tokens = pointer.split('/').slice(1).map((t) => t.replace(/~1/g, '/').replace(/~0/g, '~'));
  let at = object;
  for (const t of tokens) {
    if (at === null || typeof at !== 'object' || !(t in at)) return undefined;
    at = at[t];
  }
  return at;
}

function valueOf(key) {
  const v = values[key];
  if (v !== undefined) return v;
  return config.variables[key].block ? new Array(64).fill(0) : 0;
}

// Topic -> payload of the state of the given keys (all when none given); of a block with a topic per
// element only `element` when one is given.
function statePayloads(keys, element) {
  const objects = new Map();
  const plain = new Map();
  for (const key of keys || Object.keys(config.variables)) {
    const v = config.variables[key];
    const [topic, pointer] = v.read;
    const value = valueOf(key);
    const perElement = topic.includes('{i}') || pointer.includes('{i}');
    const items = perElement ?
        value.map((e, i) => [i, e]).filter(([i]) => element === undefined || element < 0 || i === element) :
        [[-1, value]];
    for (const [i, item] of items) {
      const t = topic.replace('{i}', String(i));
      const p = pointer.replace('{i}', String(i));
      if (p === '') {
        plain.set(t, Array.isArray(item) ? JSON.stringify(item) : String(item));
      } else {
        if (!objects.has(t)) objects.set(t, {});
        setField(objects.get(t), p, item);
      }
    }
  }
  // A JSON state topic carries all its fields, also those of keys not named.
  if (keys) {
    for (const key of Object.keys(config.variables)) {
      const [topic, pointer] = config.variables[key].read;
      if (pointer === '' || keys.includes(key)) continue;
      for (const t of objects.keys())
        if (t === topic) setField(objects.get(t), pointer.replace('{i}', '0'), valueOf(key));
    }
  }
  const out = [];
  for (const [t, payload] of plain) out.push([t, payload]);
  for (const [t, object] of objects) out.push([t, JSON.stringify(object)]);
  return out;
}

function publishState(keys, element) {
  return Promise.all(
      statePayloads(keys, element).map(([t, p]) => client.publishAsync(t, p, {qos: 1, retain: true})));
}

function takeWrite(topic, payload) {
  for (const key of Object.keys(config.variables)) {
    const v = config.variables[key];
    if (!v.write) continue;
    const [pattern, pointer] = v.write;
    let element = -1;
    if (pattern.includes('{i}')) {
      const [head, tail] = pattern.split('{i}');
      if (!topic.startsWith(head) || !topic.endsWith(tail)) continue;
      element = Number(topic.slice(head.length, topic.length - tail.length));
    } else if (pattern !== topic) {
      continue;
    }
    let value;
    try {
      if (pointer === '') {
        value = v.block && element < 0 ? JSON.parse(payload) : Number(payload);
      } else {
        value = getField(JSON.parse(payload), pointer);
        if (value === undefined) throw new Error('no field ' + pointer);
      }
    } catch (e) {
      tell({ev: 'error', text: 'cannot take ' + topic + ': ' + e.message});
      return;
    }
    if (element >= 0) {
      const block = valueOf(key).slice();
      block[element] = value;
      values[key] = block;
    } else {
      values[key] = value;
    }
    tell({ev: 'write', key, element, value, topic, at: Date.now()});
    publishState([key], element).then(() => {
      if (key === 'aender' && value === 1 && !noReset) {
        setTimeout(() => {
          values.aender = 0;
          publishState(['aender']).then(() => tell({ev: 'reset'}));
        }, resetDelayMs);
      }
    });
    return;
  }
}

async function connect() {
  const options = {
    clientId: args['client-id'] || 'machine',
    protocolVersion: 5,
    clean: true,
    reconnectPeriod: 0,
    will: config.status ? {topic: config.status, payload: 'offline', qos: 1, retain: true} : undefined,
  };
  if (args.user) {
    options.username = args.user;
    options.password = args.password;
  }
  client = await mqtt.connectAsync(args.url, options);
  client.on('message', (topic, payload) => takeWrite(topic, payload.toString()));
  const writes = [];
  for (const key of Object.keys(config.variables)) {
    const w = config.variables[key].write;
    if (w) writes.push(w[0].replace('{i}', '+'));
  }
  if (writes.length) await client.subscribeAsync([...new Set(writes)], {qos: 1});
  await publishState();
  if (config.status) await client.publishAsync(config.status, 'online', {qos: 1, retain: true});
  tell({ev: 'ready'});
}

const lines = readline.createInterface({input: process.stdin});
let chain = Promise.resolve();
lines.on('line', (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  chain = chain.then(() => command(c)).catch((e) => tell({ev: 'error', text: String(e && e.message)}));
});
lines.on('close', () => process.exit(0));

async function command(c) {
  if (c.cmd === 'set') {
    if (c.element !== undefined) {
      const block = valueOf(c.key).slice();
      block[c.element] = c.value;
      values[c.key] = block;
    } else {
      values[c.key] = c.value;
    }
    await publishState([c.key], c.element);
    tell({ev: 'set'});
  } else if (c.cmd === 'publish') {
    await client.publishAsync(c.topic, c.payload, {qos: 1, retain: !!c.retain});
    tell({ev: 'published'});
  } else if (c.cmd === 'vanish') {
    if (heartbeat) clearInterval(heartbeat);
    heartbeat = null;
    client.stream.destroy();
    client.end(true);
    tell({ev: 'vanished'});
  } else if (c.cmd === 'back') {
    await connect();
  } else if (c.cmd === 'heartbeat') {
    if (heartbeat) clearInterval(heartbeat);
    heartbeat = c.ms > 0 ? setInterval(() => publishState().catch(() => {}), c.ms) : null;
    tell({ev: 'heartbeat'});
  } else if (c.cmd === 'noreset') {
    noReset = !!c.on;
    tell({ev: 'noreset'});
  } else if (c.cmd === 'ping') {
    tell({ev: 'pong', id: c.id});
  } else if (c.cmd === 'quit') {
    process.exit(0);
  }
}

connect().catch((e) => {
  tell({ev: 'error', text: 'connect: ' + e.message});
  process.exit(1);
});
