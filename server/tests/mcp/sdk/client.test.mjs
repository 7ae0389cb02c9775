// A real MCP client (the official SDK) against a running merkwerk: over
// Streamable HTTP and over stdio through `merkwerk --mcp`.
// Environment: MW_URL (http://127.0.0.1:<port>), MW_MERKWERK (the program),
// MW_DB (its database), MW_DATEN (its data folder), MW_QUELLE (the source tree).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const URL_ = process.env.MW_URL;
const ALLE = ['read', 'material.write', 'exam.write', 'vocabulary.write'];
const LESEN = ['list_children', 'get_progress', 'list_material', 'list_exams'];
const SIEBEN = ['list_children', 'get_progress', 'list_material', 'add_material', 'list_exams', 'add_exam', 'add_vocabulary'];

async function api(methode, pfad, koerper) {
  const a = await fetch(URL_ + pfad, {
    method: methode,
    headers: koerper === undefined ? {} : { 'Content-Type': 'application/json' },
    body: koerper === undefined ? undefined : JSON.stringify(koerper),
  });
  const text = await a.text();
  assert.ok(a.ok, `${methode} ${pfad}: ${a.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function zugang(name, rechte) {
  return (await api('POST', '/api/einstellungen/agent/zugang', { name, rechte })).schluessel;
}

async function httpClient(schluessel) {
  const c = new Client({ name: 'pruefer', version: '1' });
  await c.connect(new StreamableHTTPClientTransport(new URL(URL_ + '/mcp'), {
    requestInit: { headers: { Authorization: 'Bearer ' + schluessel } },
  }));
  return c;
}

async function stdioClient() {
  const c = new Client({ name: 'pruefer', version: '1' });
  await c.connect(new StdioClientTransport({
    command: process.env.MW_MERKWERK,
    args: ['--mcp'],
    env: { MW_DB: process.env.MW_DB, MW_OHNE_SCHLUESSELBUND: '1', HOME: process.env.HOME, PATH: process.env.PATH },
    stderr: 'pipe',
  }));
  return c;
}

function namen(liste) {
  return liste.tools.map((t) => t.name);
}

// The value of a successful tool call, checked against its text.
async function wert(c, name, args = {}) {
  const r = await c.callTool({ name, arguments: args });
  assert.equal(r.isError, false, `${name}: ${JSON.stringify(r)}`);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].text, JSON.stringify(r.structuredContent, null, 2));
  return r.structuredContent;
}

async function fehler(c, name, args = {}) {
  const r = await c.callTool({ name, arguments: args });
  assert.equal(r.isError, true, `${name}: ${JSON.stringify(r)}`);
  assert.equal(r.structuredContent, undefined);
  return r.content[0].text;
}

let alle, lesen;
before(async () => {
  await api('POST', '/api/kinder', { name: 'Anna', schulstufe: 3 });
  alle = await zugang('Alles', ALLE);
  lesen = await zugang('Leser', ['read']);
});

test('over HTTP the tools follow the rights of the key', async () => {
  const c = await httpClient(lesen);
  assert.equal(c.getServerVersion().name, 'quarzmolch');
  assert.match(c.getInstructions(), /^Quarzmolch is a learning app for Austrian pupils aged 10–14/);
  assert.deepEqual(namen(await c.listTools()), LESEN);
  await c.ping();
  assert.match(await fehler(c, 'add_exam', { subject: 'Mathematik', date: '2099-05-04' }),
    /^This Quarzmolch key may not use 'add_exam'\. /);
  assert.deepEqual(await wert(c, 'list_exams', { include_past: true }), { exams: [] });
  await c.close();

  const k = await httpClient(await zugang('Nur Prüfungen', ['exam.write']));
  assert.deepEqual(namen(await k.listTools()), ['add_exam']);
  await k.close();
});

test('over HTTP all seven tools answer as specified', async () => {
  const c = await httpClient(alle);
  const tools = (await c.listTools()).tools;
  assert.deepEqual(tools.map((t) => t.name), SIEBEN);
  const exam = tools.find((t) => t.name === 'add_exam');
  assert.deepEqual(exam.annotations, { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false });
  assert.ok(tools.find((t) => t.name === 'add_material').description.endsWith('otherwise ask first.'));
  assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: {} });

  assert.deepEqual(await wert(c, 'list_children'), {
    children: [{ class: '3. Schulstufe (AT)', name: 'Anna', subjects: ['Deutsch', 'Englisch', 'Mathematik', 'Sachunterricht'] }],
  });
  assert.deepEqual(await wert(c, 'add_vocabulary', {
    words: [{ english: 'dog', german: 'Hund' }, { english: ' ', german: 'Katze' }, { english: 'dog', german: 'Hund' }],
  }), { added: 1, skipped: 2 });

  const neu = await wert(c, 'add_exam', { subject: 'mathematik', date: '2099-05-04', type: 'Test', topics: ['Brüche'] });
  assert.equal(neu.subject, 'Mathematik');
  assert.deepEqual(neu.topics, ['Brüche']);
  assert.deepEqual((await wert(c, 'list_exams')).exams, [neu]);
  assert.equal(await fehler(c, 'add_exam', { subject: 'Mathematik', date: '2025-13-01' }), "date must be YYYY-MM-DD, got '2025-13-01'");

  const p = await wert(c, 'get_progress', { child: ' ANNA ' });
  assert.equal(p.child, 'Anna');
  assert.deepEqual(p.upcoming_exams, [neu]);
  assert.equal(typeof p.vocabulary, 'object');

  assert.deepEqual(await wert(c, 'list_material', { limit: 0 }), { material: [] });

  const stoff = await wert(c, 'add_material', { subject: 'englisch', title: 'Unit 4', text: 'dog – Hund' });
  assert.equal(stoff.subject, 'Englisch');
  assert.equal(stoff.title, 'Unit 4');
  assert.ok(['erkennen', 'strukturieren'].includes(stoff.status), stoff.status);
  assert.equal(stoff.note, "Processing; it will then wait for the family's approval under 'Stoff'.");
  const png = fs.readFileSync(path.join(process.env.MW_QUELLE, 'ocr', 'tests', 'fixtures', 'leer.png')).toString('base64');
  const foto = await wert(c, 'add_material', { file: { name: 'Tafel.PNG', base64: png } });
  assert.equal(foto.title, 'Vom Agenten');
  assert.equal(foto.subject, null);
  const seiten = (await wert(c, 'list_material', { limit: 0 })).material;
  assert.equal(seiten.length, 1);
  assert.deepEqual(Object.keys(seiten[0]).sort(),
    ['added', 'approved_units', 'error', 'id', 'learning_units', 'status', 'subject', 'title']);
  assert.equal(seiten[0].id, foto.id);
  assert.deepEqual((await wert(c, 'list_material', { subject: 'Englisch' })).material.map((m) => m.id), [stoff.id]);
  assert.equal(await fehler(c, 'add_material', { subject: 'Englisch', file: { name: 'a.txt' } }),
    'invalid type for `datei.inhalt`: null, expected a string');
  assert.equal(await fehler(c, 'add_material', { file: { name: 'a.exe', base64: 'QUJD' } }),
    '„Vom Agenten.exe“ wird nicht unterstützt. Möglich sind Fotos (JPEG, PNG, HEIC), PDF und Textdateien.');
  assert.equal(await fehler(c, 'add_material', { text: ' ' }), 'Bitte „text“ oder „datei“ mitschicken.');
  assert.match(await fehler(c, 'list_material', { subject: 'Latein' }), /^Subject 'Latein' not found\. Subjects: Deutsch, /);

  await api('POST', '/api/kinder', { name: 'Ben', schulstufe: 6 });
  assert.equal(await fehler(c, 'get_progress', {}), 'Please name the child. Children: Anna, Ben');
  assert.equal(await fehler(c, 'get_progress', { child: 'Carla' }), 'Child not found. Children: Anna, Ben');
  await c.close();
});

test('a wrong key is refused with 401', async () => {
  const c = new Client({ name: 'pruefer', version: '1' });
  const t = new StreamableHTTPClientTransport(new URL(URL_ + '/mcp'), {
    requestInit: { headers: { Authorization: 'Bearer qmk_' + '0'.repeat(40) } },
  });
  await assert.rejects(c.connect(t), (e) => e instanceof StreamableHTTPError && e.code === 401);
});

test('over HTTP a refused body carries the plain texts MCP clients know', async () => {
  const TEXT = 'text/plain; charset=utf-8';
  const post = async (koerper, typ = 'application/json', mehr = {}) => {
    const a = await fetch(URL_ + '/mcp', {
      method: 'POST', headers: { Authorization: 'Bearer ' + lesen, 'Content-Type': typ }, body: koerper, ...mehr,
    });
    return [a.status, a.headers.get('content-type'), await a.text()];
  };
  const PING = '{"jsonrpc":"2.0","id":1,"method":"ping"}';
  assert.deepEqual(await post(PING, 'text/plain'), [415, TEXT, 'Expected request with `Content-Type: application/json`']);
  const gross = PING.slice(0, -1) + ',"x":"' + ' '.repeat(2 * 1024 * 1024) + '"}';
  const ZU_GROSS = [413, TEXT, 'Failed to buffer the request body: length limit exceeded'];
  assert.deepEqual(await post(gross), ZU_GROSS);
  // The same in chunks, without a length declared beforehand.
  const stuecke = new ReadableStream({
    start(c) {
      for (let i = 0; i < gross.length; i += 65536) c.enqueue(new TextEncoder().encode(gross.slice(i, i + 65536)));
      c.close();
    },
  });
  assert.deepEqual(await post(stuecke, 'application/json', { duplex: 'half' }), ZU_GROSS);
  const [status, typ, text] = await post('{"jsonrpc":');
  assert.deepEqual([status, typ], [400, TEXT]);
  assert.match(text, /^Failed to parse the request body as JSON: .+/);

  // The SDK hands the text on to its caller.
  const c = await httpClient(alle);
  await assert.rejects(c.callTool({ name: 'add_material', arguments: { child: 'Anna', text: gross } }),
    (e) => e instanceof StreamableHTTPError && e.code === 413 && e.message.includes(ZU_GROSS[2]));
  await c.close();
});

test('over stdio the bridge reaches the running program', async () => {
  const geheim = path.join(process.env.MW_DATEN, 'geheim');
  fs.mkdirSync(geheim, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(geheim, 'mcp-claude'), lesen, { mode: 0o600 });
  let c = await stdioClient();
  assert.deepEqual(namen(await c.listTools()), LESEN);
  assert.equal((await wert(c, 'list_children')).children.length, 2);
  assert.match(await fehler(c, 'add_vocabulary', { child: 'Anna', words: [] }), /may not use 'add_vocabulary'/);
  await c.close();

  fs.writeFileSync(path.join(geheim, 'mcp-claude'), alle, { mode: 0o600 });
  c = await stdioClient();
  assert.deepEqual(namen(await c.listTools()), SIEBEN);
  assert.deepEqual((await wert(c, 'list_children')).children.map((k) => k.name), ['Anna', 'Ben']);
  assert.deepEqual(await wert(c, 'add_vocabulary', { child: 'anna', words: [{ english: 'cat', german: 'Katze' }] }), { added: 1, skipped: 0 });
  const neu = await wert(c, 'add_exam', { child: 'Ben', subject: 'Deutsch', date: '2099-06-01', note: 'Diktat' });
  assert.equal(neu.note, 'Diktat');
  assert.deepEqual((await wert(c, 'list_exams', { child: 'Ben' })).exams, [neu]);
  assert.deepEqual((await wert(c, 'get_progress', { child: 'Ben' })).upcoming_exams, [neu]);
  const stoff = await wert(c, 'add_material', { child: 'Ben', title: 'Diktat', text: 'Der Hund bellt.' });
  assert.equal(stoff.title, 'Diktat');
  assert.deepEqual((await wert(c, 'list_material', { child: 'Ben' })).material.map((m) => m.id), [stoff.id]);
  assert.equal(await fehler(c, 'list_exams', { child: 'Carla' }), 'Child not found. Children: Anna, Ben');
  await c.close();
});
