// The line's board: the whole state on connecting, then a station's tile at
// a time. Every recorded text goes in as textContent, never as markup.
'use strict';

// Every word of the page, in one table per language.
const Words = {
  pt: {
    title: 'Linha', hours: 'Aprovação de primeira por hora', failing: 'Passos que mais falham na última hora',
    units: 'unidades', firstPass: '1ª', finalYield: 'final', refused: 'recusadas', interrupted: 'interrompidas',
    backlog: 'a encaminhar', heard: 'visto há', never: 'nunca visto', none: 'nenhuma falha',
    server: 'servidor', serverLost: 'SEM SERVIDOR', boardLost: 'SEM PAINEL',
    waiting: 'PERGUNTA: ', states: { idle: 'livre', testing: 'testando', stopped: 'parada',
      misconfigured: 'mal configurada', unknown: '—' },
    results: { pass: 'PASSOU', fail: 'FALHOU', error: 'ERRO', testing: 'TESTANDO', incomplete: 'INCOMPLETO',
      refused: 'RECUSADA' },
    alarms: { silent: 'sem notícias', yield: 'aprovação baixa', misconfigured: 'mal configurada',
      forwarding: 'não encaminha' },
    line: 'linha',
  },
  en: {
    title: 'Line', hours: 'First-pass yield by hour', failing: 'Steps failing most in the last hour',
    units: 'units', firstPass: '1st', finalYield: 'final', refused: 'refused', interrupted: 'interrupted',
    backlog: 'to forward', heard: 'heard', never: 'never heard', none: 'no failures',
    server: 'server', serverLost: 'NO SERVER', boardLost: 'NO BOARD',
    waiting: 'QUESTION: ', states: { idle: 'idle', testing: 'testing', stopped: 'stopped',
      misconfigured: 'misconfigured', unknown: '—' },
    results: { pass: 'PASS', fail: 'FAIL', error: 'ERROR', testing: 'TESTING', incomplete: 'INCOMPLETE',
      refused: 'REFUSED' },
    alarms: { silent: 'silent', yield: 'low yield', misconfigured: 'misconfigured',
      forwarding: 'forwarding nothing' },
    line: 'line',
  },
};

function language() {
  for (const l of navigator.languages || [navigator.language || '']) {
    if (l.toLowerCase().startsWith('pt')) return 'pt';
    if (l.toLowerCase().startsWith('en')) return 'en';
  }
  return 'pt';
}
const lang = language();
const W = Words[lang];
document.documentElement.lang = lang === 'pt' ? 'pt-BR' : 'en';

let state = { stations: [], figures: {}, server: {} };
let clockOffset = 0; // the board's clock less this browser's
let connected = true; // until the stream says otherwise

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function percent(share) {
  return share === null || share === undefined ? '—' : Math.round(share * 100) + '%';
}

function ago(iso) {
  if (!iso) return W.never;
  const s = Math.max(0, Math.round((Date.now() + clockOffset - Date.parse(iso)) / 1000));
  const text = s < 60 ? s + ' s' : s < 3600 ? Math.floor(s / 60) + ' min' : Math.floor(s / 3600) + ' h';
  return W.heard + ' ' + text;
}

function shownResult(f) {
  if (f.testing) return 'testing';
  // Not tested: the interlock turned it away, which is no error of the unit's.
  if (f.status === 'refused') return 'refused';
  if (f.status === 'interrupted' && f.result === 'pass') return 'incomplete';
  return f.result || '';
}

function fixture(f) {
  const row = el('div', 'fixture');
  row.append(el('span', 'port', f.port), el('span', 'unit', f.serial || ''));
  const result = shownResult(f);
  row.append(el('span', 'result ' + result, W.results[result] || ''));
  if (f.step) row.append(el('span', 'step', f.step));
  if (f.question) row.append(el('span', 'question', W.waiting + f.question));
  return row;
}

function tile(s) {
  const t = el('article', 'station ' + s.state);
  t.dataset.name = s.name;
  if (s.alarms.length) t.classList.add('alarm');
  const head = el('div', 'head');
  head.append(el('span', 'name', s.name), el('span', 'state', W.states[s.state] || s.state));
  const heard = el('span', 'heard', ago(s.heard));
  heard.dataset.heard = s.heard || '';
  head.append(heard);
  t.append(head);
  if (s.alarms.length)
    t.append(el('div', 'why', s.alarms.map(a => W.alarms[a] || a).join(' · ')));
  const fig = el('div', 'figures');
  const part = (label, value) => { fig.append(el('b', null, value), ' ' + label + '  '); };
  part(W.units, s.units);
  part(W.firstPass, percent(s.firstPassYield));
  part(W.finalYield, percent(s.finalYield));
  if (s.refused) part(W.refused, s.refused);
  if (s.interrupted) part(W.interrupted, s.interrupted);
  if (s.backlog > 0) part(W.backlog, s.backlog);
  t.append(fig);
  for (const f of s.fixtures) t.append(fixture(f));
  return t;
}

function drawAlarms() {
  const box = document.getElementById('alarms');
  box.replaceChildren();
  for (const s of state.stations)
    for (const a of s.alarms) box.append(el('div', null, s.name + ': ' + (W.alarms[a] || a)));
}

function drawServer() {
  const box = document.getElementById('server');
  const lost = !connected || !state.server.reached;
  box.className = 'server' + (lost ? ' lost' : '');
  box.textContent = !connected ? W.boardLost : lost ? W.serverLost : '';
}

function drawFigures() {
  const f = state.figures || {};
  document.getElementById('line-figures').textContent =
    W.line + ': ' + (f.units || 0) + ' ' + W.units + ' · ' + W.firstPass + ' ' +
    percent(f.firstPassYield) + ' · ' + W.finalYield + ' ' + percent(f.finalYield);
  const hours = document.getElementById('hours');
  hours.replaceChildren();
  for (const h of f.hours || []) {
    const bar = el('div', 'bar');
    const fill = el('div', 'fill');
    const y = h.firstPassYield || 0;
    fill.style.height = Math.max(2, Math.round(y * 80)) + '%';
    if (state.yieldBelow !== undefined && y < state.yieldBelow) fill.classList.add('low');
    const hour = new Date(h.hour);
    bar.append(el('span', null, percent(h.firstPassYield)), fill,
      el('span', null, String(hour.getHours()).padStart(2, '0') + 'h'));
    bar.title = h.firstPass + '/' + h.units;
    hours.append(bar);
  }
  const failing = document.getElementById('failing');
  failing.replaceChildren();
  for (const s of f.failing || []) {
    const li = el('li');
    li.append(el('span', 'count', s.failures), el('span', null, s.step),
      el('span', 'where', s.stations.join(', ')));
    failing.append(li);
  }
  if (!(f.failing || []).length) failing.append(el('li', null, W.none));
}

function drawStations() {
  const box = document.getElementById('stations');
  box.replaceChildren(...state.stations.map(tile));
}

function drawAll() {
  drawServer();
  drawAlarms();
  drawStations();
  drawFigures();
}

function whole(s) {
  return Object.assign({ stations: [], figures: {}, server: {} }, s);
}

function learnClock(now) {
  if (now) clockOffset = Date.parse(now) - Date.now();
}

function tick() {
  document.getElementById('clock').textContent =
    new Date(Date.now() + clockOffset).toLocaleTimeString(lang === 'pt' ? 'pt-BR' : 'en');
  for (const h of document.querySelectorAll('.heard')) h.textContent = ago(h.dataset.heard);
}

document.getElementById('title').textContent = W.title;
document.title = W.title;
document.getElementById('hours-title').textContent = W.hours;
document.getElementById('failing-title').textContent = W.failing;

// The state the page came with, shown at once; the stream follows it.
try {
  state = whole(JSON.parse(document.getElementById('state').textContent));
  learnClock(state.now);
  drawAll();
} catch (e) { /* a page without its state: the stream's first event brings it */ }

const events = new EventSource('/events');
events.addEventListener('state', e => {
  state = whole(JSON.parse(e.data));
  connected = true;
  learnClock(state.now);
  drawAll();
});
events.addEventListener('station', e => {
  const update = JSON.parse(e.data);
  learnClock(update.now);
  const s = update.station;
  const at = state.stations.findIndex(x => x.name === s.name);
  if (at < 0) {
    state.stations.push(s);
    state.stations.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    drawStations();
  } else {
    state.stations[at] = s;
    const old = document.querySelector('#stations > .station:nth-child(' + (at + 1) + ')');
    if (old) old.replaceWith(tile(s)); else drawStations();
  }
  drawAlarms();
});
events.addEventListener('open', () => { connected = true; drawServer(); });
// EventSource tries again by itself; meanwhile the page says it is not live.
events.addEventListener('error', () => { connected = false; drawServer(); });
setInterval(tick, 1000);
tick();
