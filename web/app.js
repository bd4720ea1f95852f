'use strict';
// The board's page: draws what the event stream sends and posts the user's input to the API.

const KEYS = '0123456789ABCDEF';
// Latch bit of each segment; a segment is lit while its bit is 0.
const SEGMENT_BITS = { a: 7, b: 6, c: 5, dp: 4, f: 3, g: 2, e: 1, d: 0 };
const WIDTH = 320, HEIGHT = 240;

let token = '';
let driver = false;
let lastState = null;

const $ = (id) => document.getElementById(id);
const lcd = $('lcd').getContext('2d');
const offscreen = document.createElement('canvas');
offscreen.width = WIDTH;
offscreen.height = HEIGHT;
const offCtx = offscreen.getContext('2d');
const pixels = offCtx.createImageData(WIDTH, HEIGHT);

function say(text) { $('message').textContent = text; }

// Posts BODY (an object as JSON, or a file's bytes) with the page's token; the answer, or false
// once the error is shown.
async function post(path, body) {
  const file = body instanceof Blob;
  const headers = { 'Content-Type': file ? 'application/octet-stream' : 'application/json' };
  if (token) headers['X-Kivo-Token'] = token;
  let res;
  try {
    res = await fetch(path, { method: 'POST', headers, body: file ? body : JSON.stringify(body) });
  } catch (e) {
    gone();
    return false;
  }
  if (!res.ok) {
    let text = res.statusText;
    try { text = (await res.json()).error || text; } catch (e) { /* not JSON */ }
    say(`${path}: ${res.status} ${text}`);
    if (res.status === 403) claim();
    return false;
  }
  say('');
  try { return await res.json(); } catch (e) { return true; }
}

async function claim() {
  if (isGone) return false;
  const headers = token ? { 'X-Kivo-Token': token } : {};
  const res = await fetch('/api/claim', { method: 'POST', headers });
  if (!res.ok) return driver;  // asked too often: the next poll asks again
  const answer = await res.json();
  const was = driver;
  driver = answer.role === 'driver';
  if (driver) token = answer.token;
  // The driver's event stream carries its token, which keeps its hold on the board.
  if (driver && !was && events) connect();
  const role = $('role');
  role.textContent = driver ? 'driving the board' : 'watching: another page drives the board';
  role.className = 'role ' + (driver ? 'driver' : 'watcher');
  document.body.classList.toggle('page-watching', !driver);
  return driver;
}

function drawFrame(frame) {
  const bytes = atob(frame.data);
  const data = pixels.data;
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes.charCodeAt(i);
    const hi = 255 - 17 * (b >> 4), lo = 255 - 17 * (b & 15);
    let o = i * 8;
    data[o] = data[o + 1] = data[o + 2] = frame.lit ? hi : 255; data[o + 3] = 255;
    o += 4;
    data[o] = data[o + 1] = data[o + 2] = frame.lit ? lo : 255; data[o + 3] = 255;
  }
  offCtx.putImageData(pixels, 0, 0);
  lcd.imageSmoothingEnabled = false;
  lcd.drawImage(offscreen, 0, 0, WIDTH * 2, HEIGHT * 2);
  const note = $('lcd-note');
  note.hidden = frame.lit;
  note.textContent = frame.lit ? '' : 'the panel is off';
  $('lcd').dataset.seq = frame.seq;
}

const decoder = new TextDecoder('utf-8');
function appendUart(b64) {
  const raw = atob(b64);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  toTerminal(decoder.decode(bytes, { stream: true }), '');
}

// The firmware's output as plain text; what the user typed in a span of its own (class "typed").
let terminalLength = 0;
function toTerminal(text, className) {
  const term = $('terminal');
  const atEnd = term.scrollTop + term.clientHeight >= term.scrollHeight - 4;
  let node = document.createTextNode(text);
  if (className) {
    const span = document.createElement('span');
    span.className = className;
    span.append(node);
    node = span;
  }
  term.append(node);
  terminalLength += text.length;
  while (terminalLength > 200000 && term.firstChild) {
    terminalLength -= term.firstChild.textContent.length;
    term.firstChild.remove();
  }
  if (atEnd) term.scrollTop = term.scrollHeight;
}

function showState(s) {
  lastState = s;
  $('vtime').textContent = s.virtual_time;
  // The ratio means something only while virtual time moves: not paused, stopped or halted.
  $('ratio').textContent = s.state === 'run' && !s.halted ? s.ratio.toFixed(2) + 'x' : '—';
  $('speed-index').textContent = s.speed_index === null ? '—' : String(s.speed_index);
  $('run-state').textContent = s.halted ? 'halted by the debugger' : s.state + (s.state === 'run' ? ', ' + s.speed : '');
  $('led-left').classList.toggle('on', s.leds.left);
  $('led-right').classList.toggle('on', s.leds.right);
  for (const seg of document.querySelectorAll('#segments [data-seg]')) {
    seg.classList.toggle('on', ((s.segments >> SEGMENT_BITS[seg.dataset.seg]) & 1) === 0);
  }
  $('segments').dataset.pattern = s.segments;
  $('run').textContent = s.state === 'pause' ? 'Run' : 'Pause';
  for (const r of document.querySelectorAll('input[name=speed]')) r.checked = r.value === s.speed;
  const stopped = $('stopped');
  let text = '';
  if (s.error) text = 'The emulator has stopped: ' + s.error;
  if (s.fatal) text += (text ? '\n' : '') + 'The firmware reported a fatal error: ' + s.fatal;
  stopped.hidden = text === '';
  stopped.textContent = text;
  // While a debugger holds the board the simulator takes nothing the page sends; its controls
  // come back when the debugger lets the board run.
  const halted = $('halted');
  halted.hidden = !s.halted;
  halted.textContent = s.halted ? 'The board is halted by the debugger: virtual time stands still until it continues.' : '';
  document.body.classList.toggle('page-halted', !!s.halted);
  // Once the run has stopped for good, nothing the page could send would be taken.
  const ended = s.state === 'stopped';
  document.body.classList.toggle('page-ended', ended);
  for (const el of document.querySelectorAll('.drive, .key, .push')) el.disabled = ended || s.halted || isGone;
  // A reset brings back a board that has stopped.
  for (const el of document.querySelectorAll('.drive-always')) el.disabled = s.halted || isGone;
  showRecording(s);
  const waiting = $('serial-waiting');
  waiting.hidden = !s.serial_waiting;
  waiting.textContent = s.serial_waiting
    ? `${s.serial_waiting} typed bytes are waiting: the serial line carries them only as fast as its baud rate allows` : '';
  if (!s.claimed && !driver) claim();
}

// --- Recording ---------------------------------------------------------------------------------
// The count of recordings the simulator has kept, and whether this page asked for the one to come.
let recordedSeen = null;
let downloadWanted = false;
function showRecording(s) {
  const r = s.recording;
  $('record').textContent = r ? 'Stop recording' : 'Record';
  document.querySelector('.record').classList.toggle('on', !!r);
  $('record-state').textContent = r ? `recording: ${r.inputs} input${r.inputs === 1 ? '' : 's'}, ${r.virtual_time}`
    : s.recording_problem || '';
  $('record-download').hidden = !s.recorded;
  if (recordedSeen !== null && s.recorded > recordedSeen && downloadWanted) {
    downloadWanted = false;
    downloadRecording();
  }
  recordedSeen = s.recorded;
}
async function downloadRecording() {
  const res = await fetch('/api/recording.scenario');
  if (!res.ok) { say('the recording cannot be had: ' + res.status); return; }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(await res.blob());
  a.download = 'kivo-session.scenario';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}
$('record').addEventListener('click', async () => {
  const stop = !!(lastState && lastState.recording);
  // Wanted before the answer: the state that says the recording is kept may come first.
  downloadWanted = stop;
  if (!await post('/api/record', { state: stop ? 'stop' : 'start' })) downloadWanted = false;
});
$('record-download').addEventListener('click', downloadRecording);

let events = null;
function connect() {
  if (events) events.close();
  events = new EventSource('/api/events' + (token ? '?token=' + token : ''));
  events.addEventListener('frame', (e) => drawFrame(JSON.parse(e.data)));
  events.addEventListener('uart', (e) => appendUart(JSON.parse(e.data).b64));
  events.addEventListener('state', (e) => showState(JSON.parse(e.data)));
  // The browser retries a lost stream by itself; the page asks whether the simulator is still there.
  events.onerror = () => {
    fetch('/api/state').then((r) => { if (!r.ok) throw new Error(r.statusText); }).catch(gone);
  };
}

// The simulator has ended (or cannot be reached): say so, grey the controls out, offer to reconnect.
let isGone = false;
function gone() {
  if (isGone) return;
  isGone = true;
  if (events) { events.close(); events = null; }
  driver = false;
  token = '';
  $('gone').hidden = false;
  document.body.classList.add('page-gone');
  // What the page last heard is no longer so: nothing runs that it could tell of.
  $('run-state').textContent = 'unknown: the simulator is gone';
  $('ratio').textContent = '—';
  const role = $('role');
  role.textContent = 'the simulator is gone';
  role.className = 'role gone';
  for (const el of document.querySelectorAll('.drive, .drive-always, .key, .push, #shot, #record-download, #snapshot-download')) el.disabled = true;
  say('');
}
async function reconnect() {
  try {
    const res = await fetch('/api/state');
    if (!res.ok) throw new Error(res.statusText);
    showStateAfterReconnect(await res.json());
  } catch (e) {
    say('the simulator still cannot be reached');
  }
}
function showStateAfterReconnect(s) {
  isGone = false;
  $('gone').hidden = true;
  document.body.classList.remove('page-gone');
  $('shot').disabled = false;
  $('record-download').disabled = false;
  $('snapshot-download').disabled = false;
  showState(s);
  claim().then(connect);
}
$('reconnect').addEventListener('click', reconnect);

// --- Keypad and push buttons: press and release are separate events, so either can be held ------
const held = new Set();
// Input edges go to the board in the order they happened: each waits for the one before it to be
// answered, since two requests on two connections may arrive in either order (a release that
// overtook its press would leave the key held on the board).
let inputEdges = Promise.resolve();
function sendEdge(path, body) {
  inputEdges = inputEdges.then(() => post(path, body));
}
function setKey(key, down) {
  const name = 'key:' + key;
  if (down === held.has(name)) return;
  if (down) held.add(name); else held.delete(name);
  document.querySelector(`.key[data-key="${key}"]`).classList.toggle('down', down);
  sendEdge('/api/key', { key, down });
}
function setButton(button, down) {
  const name = 'button:' + button;
  if (down === held.has(name)) return;
  if (down) held.add(name); else held.delete(name);
  $('button-' + button).classList.toggle('down', down);
  sendEdge('/api/button', { button, down });
}
function holdable(element, set) {
  element.addEventListener('pointerdown', (e) => { element.setPointerCapture(e.pointerId); set(true); });
  element.addEventListener('pointerup', () => set(false));
  element.addEventListener('pointercancel', () => set(false));
  element.addEventListener('contextmenu', (e) => e.preventDefault());
}

for (const key of KEYS) {
  const b = document.createElement('button');
  b.className = 'key';
  b.dataset.key = key;
  b.textContent = key;
  holdable(b, (down) => setKey(key, down));
  $('keypad').appendChild(b);
}
for (const button of ['left', 'right']) holdable($('button-' + button), (down) => setButton(button, down));

function keyboard(e, down) {
  if (e.target.tagName === 'INPUT' || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    if (!e.repeat) setButton(e.key === 'ArrowLeft' ? 'left' : 'right', down);
    return;
  }
  const key = e.key.length === 1 ? e.key.toUpperCase() : '';
  if (key && KEYS.includes(key)) {
    e.preventDefault();
    if (!e.repeat) setKey(key, down);
  }
}
document.addEventListener('keydown', (e) => keyboard(e, true));
document.addEventListener('keyup', (e) => keyboard(e, false));
// A key still held when the page loses the focus would stay down on the board.
window.addEventListener('blur', () => {
  for (const name of [...held]) {
    const [kind, which] = name.split(':');
    if (kind === 'key') setKey(which, false); else setButton(which, false);
  }
});

// --- Serial, run control, screenshot ------------------------------------------------------------
$('serial-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = $('serial-input');
  const text = input.value;
  input.value = '';
  toTerminal(text + '\n', 'typed');
  post('/api/serial', { text });
});
$('run').addEventListener('click', () => {
  post('/api/run', { state: lastState && lastState.state === 'pause' ? 'run' : 'pause' });
});
for (const r of document.querySelectorAll('input[name=speed]')) {
  r.addEventListener('change', () => post('/api/run', { speed: r.value }));
}
$('speed-form').addEventListener('submit', (e) => {
  e.preventDefault();
  post('/api/speed', { index: Number($('speed-set').value) });
});
$('reset').addEventListener('click', () => post('/api/reset', {}));

// --- Back in time and snapshots -----------------------------------------------------------------
// Where the board went is told beside the controls; the terminal has a line of its own there.
function travelled(answer) { if (answer) $('travel-state').textContent = answer.note; }
for (const seconds of [1, 10]) {
  $('back-' + seconds).addEventListener('click', async () => travelled(await post('/api/back', { seconds })));
}
$('snapshot-download').addEventListener('click', async () => {
  let res;
  try { res = await fetch('/api/snapshot'); } catch (e) { gone(); return; }
  if (!res.ok) {
    let text = res.statusText;
    try { text = (await res.json()).error || text; } catch (e) { /* not JSON */ }
    say(`/api/snapshot: ${res.status} ${text}`);
    return;
  }
  const name = /filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '');
  const a = document.createElement('a');
  a.href = URL.createObjectURL(await res.blob());
  a.download = name ? name[1] : 'kivo.snap';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  say('');
});
$('snapshot-upload').addEventListener('change', async () => {
  const input = $('snapshot-upload');
  const file = input.files[0];
  input.value = '';
  if (file) travelled(await post('/api/snapshot', file));
});
$('shot').addEventListener('click', async () => {
  const blob = await (await fetch('/api/lcd.png')).blob();
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'kivo-lcd-' + (lastState ? lastState.virtual_ms : 0) + 'ms.png';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});
window.addEventListener('pagehide', () => {
  if (driver) navigator.sendBeacon('/api/release?token=' + token);
});

// On a narrow screen the table of keys starts folded, so that the terminal follows the keypad.
if (window.matchMedia('(max-width: 720px)').matches) $('legend-box').open = false;

claim().then(connect, gone);
setInterval(() => { if (!driver && !isGone) claim().catch(gone); }, 3000);
