// The tqlog console page: the process panel, the record table fed by the
// server's event stream, the filter and highlight language, pause, level
// changes and dumps. Plain JavaScript; every text that comes from shared
// memory (names, module names, record texts) goes into the page with
// textContent, never as markup.
'use strict';

const HISTORY = 50000;      // records kept for re-filtering
const RATE_SECONDS = 60;    // the span of a module's rate plot
const ENDED_SHOWN_MS = 60000;  // how long an ended process stays in the panel
const LEVELS = ['trace', 'debug', 'info', 'warn', 'error', 'fatal', 'off'];
const LEVEL_RANK = { TRACE: 0, DEBUG: 1, INFO: 2, WARN: 3, ERROR: 4, FATAL: 5 };

// The tokens travel in the URL's fragment, which the browser never sends;
// they are moved out of the address bar into this tab's session storage.
// The fragment may also name the processes to show: #...&pid=P,Q.
const tokens = (() => {
  const params = new URLSearchParams(location.hash.slice(1));
  let kept = { read: params.get('read'), write: params.get('write'), pids: params.get('pid') };
  if (kept.read) {
    sessionStorage.setItem('tqlog.tokens', JSON.stringify(kept));
    history.replaceState(null, '', location.pathname);
  } else {
    kept = JSON.parse(sessionStorage.getItem('tqlog.tokens') || '{}');
  }
  const pids = /^\d+(,\d+)*$/.test(kept.pids || '') ? kept.pids.split(',').map(Number) : [];
  return { read: kept.read || '', write: kept.write || '', pids };
})();
const canWrite = tokens.write !== '';

const state = {
  records: [],            // {seq, time, pid, exe, level, module, text, cursor}
  seq: 0,
  paused: false,
  pendingWhilePaused: 0,
  filter: () => true,
  highlight: null,
  processes: new Map(),   // pid -> the last /api/processes entry, plus ended
  rates: new Map(),       // "pid/module" -> counts per second (RATE_SECONDS)
  lastEventId: '',
  queued: [],             // records received since the last drawing
  view: [],               // the records that pass the filter, oldest first
};

const $ = (id) => document.getElementById(id);
const rows = $('rows');
const scroller = $('scroller');

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = String(text);
  return node;
}

function notice(text) {
  const box = $('notice');
  box.textContent = text;
  box.hidden = !text;
}

async function api(path, options = {}) {
  const headers = Object.assign({ Authorization: 'Bearer ' + (options.write ? tokens.write : tokens.read) },
                                options.headers || {});
  if (options.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    headers['X-TQLog-Request'] = '1';
  }
  const response = await fetch(path, {
    method: options.method || 'GET', headers, cache: 'no-store', credentials: 'omit',
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
  });
  if (!response.ok) {
    let message = response.status + ' ' + response.statusText;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return response;
}

// ---- The filter language -------------------------------------------------
// Terms separated by spaces, all of which must hold: level:warn (that level
// and above), module:net, pid:123, exe:host (parts of names, any case),
// ~regex (on the text), a plain word (part of the text, any case); "-" in
// front negates a term; "double quotes" keep spaces in one term.

function splitTerms(text) {
  const terms = [];
  const pattern = /(-?)(?:(\w+):)?(~?)(?:"([^"]*)"|(\S+))/g;
  let match;
  while ((match = pattern.exec(text)) !== null) {
    terms.push({ negate: match[1] === '-', key: (match[2] || '').toLowerCase(), regex: match[3] === '~',
                 value: match[4] !== undefined ? match[4] : match[5] });
  }
  return terms;
}

function termTest(term) {
  const value = term.value;
  const like = (field) => {
    if (term.regex) {
      const re = new RegExp(value, 'i');
      return (r) => re.test(String(r[field]));
    }
    const lower = value.toLowerCase();
    return (r) => String(r[field]).toLowerCase().includes(lower);
  };
  switch (term.key) {
    case 'level': {
      const rank = LEVEL_RANK[value.toUpperCase().replace(/^WARNING$/, 'WARN').replace(/^ERR$/, 'ERROR')];
      if (rank === undefined) throw new Error('not a level: ' + value);
      return (r) => (LEVEL_RANK[r.level] ?? 9) >= rank;
    }
    case 'module': return like('module');
    case 'exe': return like('exe');
    case 'pid': {
      if (!/^\d+$/.test(value)) throw new Error('not a pid: ' + value);
      const pid = Number(value);
      return (r) => r.pid === pid;
    }
    case 'text': case '': return like('text');
    default: throw new Error('unknown key: ' + term.key + ':');
  }
}

// A predicate for the text, or null when it holds no term.
function compile(text) {
  const tests = splitTerms(text).map((term) => {
    const test = termTest(term);
    return term.negate ? (r) => !test(r) : test;
  });
  if (tests.length === 0) return null;
  return (r) => tests.every((test) => test(r));
}

function applyBoxes() {
  const problems = [];
  try {
    state.filter = compile($('filter').value) || (() => true);
    $('filter').classList.remove('bad');
  } catch (e) {
    problems.push('filter: ' + e.message);
  }
  try {
    state.highlight = compile($('highlight').value);
  } catch (e) {
    problems.push('highlight: ' + e.message);
  }
  notice(problems.join('; '));
  redraw();
}

// ---- The record table ----------------------------------------------------

function timeText(iso) {
  // "2026-03-14T15:09:26.535+01:00" -> "15:09:26.535"
  const at = iso.indexOf('T');
  return at < 0 ? iso : iso.slice(at + 1, at + 13);
}

// Now in the form of the records' times ("T15:09:26.535"), in local time.
function localNow() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return 'T' + two(now.getHours()) + ':' + two(now.getMinutes()) + ':' + two(now.getSeconds()) + '.' +
         String(now.getMilliseconds()).padStart(3, '0');
}

function rowOf(record) {
  const tr = el('tr', record.marker ? 'marker' : 'l-' + record.level);
  tr.append(el('td', '', timeText(record.time)), el('td', 'src', record.pid), el('td', 'src', record.exe),
            el('td', '', record.marker ? '' : record.level), el('td', '', record.marker ? '' : record.module),
            el('td', 'text', record.text.replace(/\r?\n/g, ' \u23ce ')));
  tr.cells[1].dataset.filter = 'pid:' + record.pid;
  tr.cells[2].dataset.filter = 'exe:' + (/\s/.test(record.exe) ? '"' + record.exe + '"' : record.exe);
  // One line a row; the whole text on hover.
  tr.cells[5].title = record.text;
  if (state.highlight && !record.marker && state.highlight(record)) tr.classList.add('hl');
  return tr;
}

// The table shows the records that pass the filter (state.view) in a
// window: only the rows in sight are in the page, so that thousands of
// records a second cost no more than the few dozen rows on the screen.
// Rows have one fixed height; the spacer gives the scroller its full
// length.
const ROW_HEIGHT = 18;

function following() {
  return scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < ROW_HEIGHT * 2;
}

function drawWindow() {
  $('spacer').style.height = state.view.length * ROW_HEIGHT + 'px';
  const first = Math.max(0, Math.floor(scroller.scrollTop / ROW_HEIGHT));
  const count = Math.ceil(scroller.clientHeight / ROW_HEIGHT) + 1;
  const fragment = document.createDocumentFragment();
  for (const record of state.view.slice(first, first + count)) fragment.append(rowOf(record));
  rows.replaceChildren(fragment);
  $('records').style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  updateCounts();
}

// The view anew from the records received (a filter or highlight changed,
// Resume), following the newest.
function redraw() {
  state.view = state.records.filter((record) => state.filter(record));
  state.queued = [];
  drawWindow();
  scroller.scrollTop = scroller.scrollHeight;
  drawWindow();
}

// Every 100 ms: the records that arrived join the view; the window follows
// the newest unless the view was scrolled up (then it stays on its rows).
function appendQueued() {
  if (state.paused || state.queued.length === 0) {
    updateCounts();
    return;
  }
  const follow = following();
  for (const record of state.queued) {
    if (state.filter(record)) state.view.push(record);
  }
  state.queued = [];
  const before = state.view.length;
  trim(state.view, HISTORY);
  if (!follow) scroller.scrollTop -= (before - state.view.length) * ROW_HEIGHT;
  $('spacer').style.height = state.view.length * ROW_HEIGHT + 'px';
  if (follow) scroller.scrollTop = scroller.scrollHeight;
  drawWindow();
}

function updateCounts() {
  $('counts').textContent = state.records.length + ' received, ' + state.view.length + ' shown';
  $('pending').textContent = state.paused ? state.pendingWhilePaused + ' new since pause' : '';
}

// Trims arrays in steps, not one element per record: a splice moves the
// whole array.
function trim(array, limit) {
  if (array.length > limit + limit / 10) array.splice(0, array.length - limit);
}

function keep(record) {
  record.seq = ++state.seq;
  state.records.push(record);
  trim(state.records, HISTORY);
  // While paused nothing is queued: Resume draws the view anew.
  if (state.paused) {
    state.pendingWhilePaused++;
  } else {
    state.queued.push(record);
  }
}

function countRate(record) {
  const key = record.pid + '/' + record.module;
  let counts = state.rates.get(key);
  if (!counts) {
    counts = new Array(RATE_SECONDS).fill(0);
    state.rates.set(key, counts);
  }
  counts[counts.length - 1]++;
}

function setPaused(paused) {
  state.paused = paused;
  const button = $('pause');
  button.textContent = paused ? 'Resume' : 'Pause';
  button.classList.toggle('paused', paused);
  if (!paused) {
    state.pendingWhilePaused = 0;
    redraw();
  }
  updateCounts();
}

// ---- The event stream ----------------------------------------------------
// EventSource cannot send a token header, so the stream is read with fetch
// and parsed here; a reconnect sends the last id as Last-Event-ID.

function onEvent(type, data, id) {
  if (id) state.lastEventId = id;
  if (type === 'gap') {
    // One marker for a run of gaps.
    const last = state.records[state.records.length - 1];
    if (last && last.gap) return;
    keep({ gap: true, marker: true, time: localNow(), pid: '', exe: '',
           text: 'records were dropped from the server\'s history before this page read them' });
    return;
  }
  const event = JSON.parse(data);
  if (type === 'ended') {
    const known = state.processes.get(event.pid);
    if (known && !known.ended) known.ended = Date.now();
    keep({ marker: true, time: localNow(), pid: event.pid, exe: event.exe, text: 'process ended' });
    drawHosts();
    return;
  }
  const record = { time: event.time, pid: event.pid, exe: event.exe, level: event.level, module: event.module,
                   text: event.file ? event.file + ':' + event.line + ': ' + event.text : event.text };
  keep(record);
  countRate(record);
  if (!state.processes.has(record.pid)) refreshProcesses();
}

async function readStream() {
  const headers = {};
  if (state.lastEventId) headers['Last-Event-ID'] = state.lastEventId;
  const response = await api('/api/stream' + (tokens.pids.length ? '?pid=' + tokens.pids.join(',') : ''), { headers });
  setStatus('live', true);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let type = 'message';
  let data = [];
  let id = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    // Whole lines only; the last, unfinished one waits for the next read.
    const lines = (buffer + decoder.decode(value, { stream: true })).split('\n');
    buffer = lines.pop();
    for (const raw of lines) {
      const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
      if (line === '') {
        if (data.length) onEvent(type === 'message' ? 'record' : type, data.join('\n'), id);
        type = 'message';
        data = [];
        id = '';
      } else if (line.startsWith('data:')) {
        data.push(line.slice(line.startsWith('data: ') ? 6 : 5));
      } else if (line.startsWith('event:')) {
        type = line.slice(6).trim();
      } else if (line.startsWith('id:')) {
        id = line.slice(3).trim();
      }
    }
  }
}

function setStatus(text, live) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('live', !!live);
}

async function follow() {
  for (;;) {
    try {
      await readStream();
      setStatus('reconnecting');
    } catch (e) {
      setStatus('disconnected: ' + e.message);
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

// ---- The process panel ---------------------------------------------------

let refreshing = null;
function refreshProcesses() {
  if (refreshing) return refreshing;
  refreshing = (async () => {
    try {
      const list = await (await api('/api/processes')).json();
      const running = new Set(list.map((p) => p.pid));
      for (const [pid, known] of state.processes) {
        if (!running.has(pid) && !known.ended) known.ended = Date.now();
        if (known.ended && Date.now() - known.ended > ENDED_SHOWN_MS) state.processes.delete(pid);
      }
      for (const process of list) {
        // A process that ended stays ended (its block may linger a moment).
        const known = state.processes.get(process.pid);
        if (known && known.ended) continue;
        if (tokens.pids.length === 0 || tokens.pids.includes(process.pid)) state.processes.set(process.pid, process);
      }
      drawHosts();
    } catch (e) {
      notice('processes: ' + e.message);
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

async function change(pid, module, body) {
  try {
    const reply = await (await api('/api/processes/' + pid + '/modules/' + encodeURIComponent(module),
                                   { method: 'POST', write: true, body })).json();
    const known = state.processes.get(pid);
    if (known) known.modules = reply.modules;
    notice('');
  } catch (e) {
    notice('change refused: ' + e.message);
    drawnHosts = '';  // the controls go back to what the host has
  }
  drawHosts();
}

async function download(pid, exe) {
  try {
    const blob = await (await api('/api/processes/' + pid + '/dump')).blob();
    const link = el('a');
    link.href = URL.createObjectURL(blob);
    link.download = (exe || 'process') + '_' + pid + '.log';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  } catch (e) {
    notice('dump: ' + e.message);
  }
}

function levelSelect(value, onChange) {
  const select = el('select');
  for (const level of LEVELS) {
    const option = el('option', '', level);
    option.value = level;
    select.append(option);
  }
  select.value = value;
  select.disabled = !canWrite;
  select.title = canWrite ? 'level' : 'read-only: this page was given no write token';
  select.addEventListener('change', () => onChange(select.value));
  return select;
}

// The panel is built anew only when what it shows changed, so that a level
// select someone is using is not replaced under the pointer.
let drawnHosts = '';

function drawHosts() {
  const shown = JSON.stringify([...state.processes.values()].map((p) => [p.pid, !!p.ended, p.modules]));
  if (shown === drawnHosts) return;
  drawnHosts = shown;
  const panel = $('hosts');
  const fragment = document.createDocumentFragment();
  const pids = [...state.processes.keys()].sort((a, b) => a - b);
  for (const pid of pids) {
    const process = state.processes.get(pid);
    const box = el('section', 'host' + (process.ended ? ' ended' : ''));
    box.dataset.pid = pid;
    const title = el('h2');
    const name = el('span', 'src', (process.name || '?') + ' [' + pid + ']');
    name.dataset.filter = 'pid:' + pid;
    title.append(name, el('span', 'meta', process.ended ? 'ended' : (process.user || '') + ' ' + process.sink));
    box.append(title);
    const all = el('div', 'module');
    all.append(el('span', 'name', 'all'),
               levelSelect('', (level) => change(pid, 'all', { level })),
               el('span'), el('span'));
    const dump = el('button', 'dump', 'Dump');
    dump.type = 'button';
    dump.disabled = process.sink !== 'ring' || !!process.ended;
    dump.addEventListener('click', () => download(pid, process.name));
    all.lastChild.append(dump);
    box.append(all);
    for (const module of process.modules || []) {
      const line = el('div', 'module');
      line.dataset.module = module.name;
      const enabled = el('input');
      enabled.type = 'checkbox';
      enabled.checked = module.enabled;
      enabled.disabled = !canWrite || !!process.ended;
      enabled.title = 'enabled';
      enabled.addEventListener('change', () => change(pid, String(module.id), { enabled: enabled.checked }));
      const select = levelSelect(module.level, (level) => change(pid, String(module.id), { level }));
      if (process.ended) select.disabled = true;
      const plot = el('canvas');
      plot.width = 80;
      plot.height = 18;
      plot.dataset.rate = pid + '/' + module.name;
      line.append(el('span', 'name', module.name), select, enabled, plot);
      box.append(line);
    }
    fragment.append(box);
  }
  panel.replaceChildren(fragment);
  drawRates();
}

function drawRates() {
  for (const canvas of document.querySelectorAll('canvas[data-rate]')) {
    const counts = state.rates.get(canvas.dataset.rate) || [];
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, canvas.width, canvas.height);
    const most = Math.max(1, ...counts);
    const step = canvas.width / RATE_SECONDS;
    context.fillStyle = '#2563eb';
    counts.forEach((count, i) => {
      const height = Math.max(count > 0 ? 1 : 0, Math.round((count / most) * (canvas.height - 2)));
      context.fillRect(i * step, canvas.height - height, Math.max(1, step - 0.5), height);
    });
    canvas.title = counts.length ? counts[counts.length - 1] + ' records/s now, at most ' + most : 'no records';
  }
}

function tickRates() {
  for (const counts of state.rates.values()) {
    counts.shift();
    counts.push(0);
  }
  drawRates();
}

// ---- Wiring --------------------------------------------------------------

function addFilterTerm(term) {
  const box = $('filter');
  if (!box.value.split(/\s+/).includes(term)) box.value = (box.value.trim() + ' ' + term).trim();
  applyBoxes();
}

function start() {
  if (!tokens.read) {
    notice('This page needs the URL that tqlogctl serve printed (it holds the tokens).');
    setStatus('no token');
    return;
  }
  document.body.classList.toggle('read-only', !canWrite);
  let typing = null;
  for (const id of ['filter', 'highlight']) {
    $(id).addEventListener('input', () => {
      clearTimeout(typing);
      typing = setTimeout(applyBoxes, 150);
    });
  }
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  document.addEventListener('click', (event) => {
    const target = event.target.closest('[data-filter]');
    if (target) addFilterTerm(target.dataset.filter);
  });
  setInterval(appendQueued, 100);
  scroller.addEventListener('scroll', () => requestAnimationFrame(drawWindow));
  window.addEventListener('resize', drawWindow);
  setInterval(tickRates, 1000);
  setInterval(refreshProcesses, 2000);
  refreshProcesses();
  follow();
}

start();
