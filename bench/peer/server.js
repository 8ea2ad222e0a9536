// Reference peer for the benchmark: the ping and status subset of the protocol over TLS WebSocket,
// with the status pushed to every client every 2 seconds, written the way a small Node service
// usually is. Usage: node server.js PORT CERT KEY
'use strict';
const fs = require('fs');
const https = require('https');
const { WebSocketServer } = require('ws');

const [port, certFile, keyFile] = process.argv.slice(2);
const ALLOWED = new Set(['http://127.0.0.1', 'http://localhost', 'https://127.0.0.1:5395', 'null']);
const PUSH_INTERVAL_MS = 2000;

const status = {
  freqHz: 14074000, freqKhz: 14074.0, freqBHz: 14074000, split: false, mode: 'USB',
  simulation: true, status: 'simulation', rigName: 'IC-7300',
};
// The same spacing as the program's own messages, so both send texts of the same length.
const wire = (obj) => JSON.stringify(obj).replace(/":/g, '": ').replace(/,"/g, ', "');
const statusText = () => wire({ ...status, freqKhz: status.freqHz / 1000, type: 'status' })
  .replace('"freqKhz": 14074,', '"freqKhz": 14074.0,');
const PONG = wire({ type: 'pong' });

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
const wss = new WebSocketServer({ server, perMessageDeflate: false, maxPayload: 1 << 20 });
const clients = new Set();

wss.on('connection', (ws, req) => {
  const origin = req.headers.origin ?? 'null';
  if (!ALLOWED.has(origin)) {
    ws.close(1008, 'Origin not allowed');
    return;
  }
  clients.add(ws);
  ws.on('message', (data) => {
    let msg;
    try {
      msg = JSON.parse(data.toString());
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object' || Array.isArray(msg)) {
      ws.close(1008, 'message is not a JSON object');
      return;
    }
    if (msg.cmd === 'ping') ws.send(PONG);
    else if (msg.cmd === 'status') ws.send(statusText());
  });
  ws.on('close', () => clients.delete(ws));
  ws.on('error', () => clients.delete(ws));
});

async function poll() {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, PUSH_INTERVAL_MS));
    if (clients.size === 0) continue;
    const text = statusText();
    for (const ws of [...clients]) ws.send(text);
  }
}

server.listen(Number(port), '127.0.0.1', () => {
  console.log(`ready wss://127.0.0.1:${port}`);
  poll();
});
