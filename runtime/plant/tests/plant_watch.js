// Watches the plant's namespace for the broker tests with a client and a Sparkplug B decoder that are not
// ours (the npm packages mqtt and sparkplug-payload). One JSON line per message on standard output:
// {"topic","qos","retain","dup","payload"} (dup: the broker delivers a QoS 1 message again that this client
// may have had already, as after the broker's restart), a Sparkplug payload decoded ({timestamp, seq, metrics: [{name,
// type, value, properties}]}) and any other one as text; {"ready":true} once every filter is subscribed.
// A line on standard input is published: {"topic","payload"} (text) or {"topic","sparkplug":{...}}
// (encoded by sparkplug-payload), QoS 1; {"published":topic} answers it. Ends when standard input closes.
//
//   node plant_watch.js --url mqtt://127.0.0.1:PORT --topic FILTER [--topic FILTER ...]
//                       [--client ID --persistent] [--user NAME --password TEXT]
// --persistent: a session the broker keeps while the watcher is away (QoS 1 messages wait for it).
'use strict';
const mqtt = require('mqtt');
const readline = require('readline');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

const args = process.argv.slice(2);
const topics = [];
let url = '', clientId = 'plant-watch-' + process.pid, persistent = false, username, password;
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--url') url = args[++i];
  else if (args[i] === '--topic') topics.push(args[++i]);
  else if (args[i] === '--client') clientId = args[++i];
  else if (args[i] === '--persistent') persistent = true;
  else if (args[i] === '--user') username = args[++i];
  else if (args[i] === '--password') password = args[++i];
  else { console.error('unknown argument ' + args[i]); process.exit(2); }
}

// 64-bit numbers come as Long objects: as plain numbers (the tests' values fit a double).
function plain(key, v) {
  if (v && typeof v === 'object' && 'low' in v && 'high' in v && 'unsigned' in v)
    return v.high * 4294967296 + (v.low >>> 0);
  return v;
}
function out(o) { process.stdout.write(JSON.stringify(o, plain) + '\n'); }

const client = mqtt.connect(url, {
  clientId, clean: !persistent, reconnectPeriod: 100, connectTimeout: 5000, username, password,
  protocolVersion: 4,
});
let subscribed = false;
client.on('connect', () => {
  client.subscribe(topics, {qos: 1}, (err) => {
    if (err) { out({error: String(err)}); return; }
    if (!subscribed) out({ready: true});
    subscribed = true;
  });
});
client.on('message', (topic, message, packet) => {
  let payload;
  if (topic.startsWith('spBv1.0/')) {
    try { payload = sparkplug.decodePayload(message); } catch (e) { payload = {undecodable: String(e)}; }
  } else {
    payload = message.toString('utf8');
  }
  out({topic, qos: packet.qos, retain: packet.retain, dup: Boolean(packet.dup), payload});
});
client.on('error', (e) => out({error: String(e)}));

const lines = readline.createInterface({input: process.stdin});
lines.on('line', (line) => {
  const m = JSON.parse(line);
  const body = m.sparkplug ? Buffer.from(sparkplug.encodePayload(m.sparkplug)) : m.payload;
  client.publish(m.topic, body, {qos: 1}, (err) => out(err ? {error: String(err)} : {published: m.topic}));
});
lines.on('close', () => client.end(true, () => process.exit(0)));
