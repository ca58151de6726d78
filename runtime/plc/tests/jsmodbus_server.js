// An independent Modbus TCP server for the link tests: the npm package jsmodbus over Node's net module.
// It speaks the same line commands as modbus_test_server (set, get, log, quit; no faults) and prints
// "port N" once it listens on a free port of 127.0.0.1.
'use strict';
const net = require('net');
const readline = require('readline');
const Modbus = require('jsmodbus');

const holding = Buffer.alloc(65536 * 2);
const input = Buffer.alloc(65536 * 2);
const netServer = new net.Server();
const server = new Modbus.server.TCP(netServer, {holding, input});
const log = [];

function record(request, fc) {
  const body = request.body;
  const entry = {
    fc,
    address: body.start !== undefined ? body.start : body.address,
    count: body.count !== undefined ? body.count : body.quantity
  };
  if (fc === 16) {
    const values = [];
    for (let i = 0; i + 1 < body.valuesAsBuffer.length; i += 2)
      values.push(body.valuesAsBuffer.readUInt16BE(i));
    entry.count = values.length;
    entry.values = values;
  }
  log.push(entry);
}
server.on('preReadHoldingRegisters', (request) => record(request, 3));
server.on('preReadInputRegisters', (request) => record(request, 4));
server.on('preWriteMultipleRegisters', (request) => record(request, 16));

function table(name) { return name === 'holding' ? holding : name === 'input' ? input : null; }

const lines = readline.createInterface({input: process.stdin});
lines.on('line', (line) => {
  const words = line.trim().split(/\s+/);
  const cmd = words[0];
  if (cmd === 'set' || cmd === 'get') {
    const t = table(words[1]);
    let address = Number(words[2]);
    if (!t || !Number.isInteger(address) || address < 0 || address > 65535)
      return console.log('error bad table or address');
    if (cmd === 'get') {
      const count = Number(words[3]);
      if (!Number.isInteger(count) || count < 0 || address + count > 65536)
        return console.log('error bad count');
      const out = [];
      for (let i = 0; i < count; ++i) out.push(t.readUInt16BE((address + i) * 2));
      return console.log(['ok'].concat(out).join(' '));
    }
    for (const w of words.slice(3)) {
      if (address > 65535) return console.log('error beyond the last register');
      t.writeUInt16BE(Number(w) & 0xffff, address++ * 2);
    }
    return console.log('ok');
  }
  if (cmd === 'log') {
    console.log('ok ' + JSON.stringify(log));
    log.length = 0;
    return;
  }
  if (cmd === 'quit') {
    console.log('ok');
    process.exit(0);
  }
  console.log('error unknown command \'' + cmd + '\'');
});
lines.on('close', () => process.exit(0));

// A client that resets its connection (a runtime that gave up on a late answer and closed with it unread)
// must not end the server, as it would not end a PLC; node ends the process on an unheard socket error.
netServer.on('connection', (socket) => socket.on('error', () => {}));

netServer.listen(0, '127.0.0.1', () => console.log('port ' + netServer.address().port));
