// The page of "vlmip serve": one study turning as the mouse drags, rendered by the server. Each
// frame shown fires "frameshown" on window (detail: seq, query, angle, width, height, lossless),
// the event the browser tests wait for; window.vlmip exposes the state and the latencies measured
// from each input to the frame that shows it painted (performance marks "input-N").

import { drawOverlay } from './overlay.js';
import { ViewConnection } from './viewer.js';

const PIXELS_PER_DEGREE = 3;
const CLICK_DISTANCE = 3;
const SLAB_STEP_MM = 2;
const ZOOM_STEP = 1.1;
const PLAY_STEP_DEGREES = 2;

const canvas = document.getElementById('frame');
const overlay = document.getElementById('overlay');
const stage = document.getElementById('stage');
const context = canvas.getContext('2d', { alpha: false });
const pageParameters = new URLSearchParams(location.search);
// A fixed frame size (?size=512x512), else the stage's.
const fixedSize = /^(\d+)x(\d+)$/.exec(pageParameters.get('size') || '');
// The address carried the token, which is a cookie now; it leaves the address bar and the history.
if (pageParameters.has('token')) {
  pageParameters.delete('token');
  const rest = pageParameters.toString();
  history.replaceState(null, '', location.pathname + (rest ? `?${rest}` : ''));
}

const state = {
  study: 1,
  modality: '',
  angle: 0,
  mode: 'mip',
  slab: 0,
  preset: '',
  window: null, // [width, level] once dragged
  zoom: 1,
  axis: 'head-foot',
  overlay: true,
  playing: false,
  width: 0,
  height: 0,
};

const stats = { latencies: [], frames: 0, firstFrame: null, lastHeader: null, shownSeq: 0 };
const pendingInputs = []; // [seq, time] of inputs not yet shown
let latest = null; // the newest decoded frame not yet painted
let paintScheduled = false;
let lastRequested = 0;

function viewParameters() {
  const p = {
    study: String(state.study), angle: String(state.angle), width: String(state.width), height: String(state.height),
    mode: state.mode, axis: state.axis,
  };
  if (state.slab > 0) p.slab = String(state.slab);
  if (state.window) {
    p.window = String(Math.round(state.window[0] * 100) / 100);
    p.level = String(Math.round(state.window[1] * 100) / 100);
  } else if (state.preset) {
    p.preset = state.preset;
  }
  if (state.zoom !== 1) p.zoom = String(Math.round(state.zoom * 1000) / 1000);
  return p;
}

function queryOf(parameters) {
  return new URLSearchParams(parameters).toString();
}

const connection = new ViewConnection({
  open: () => { message(''); resize(); },
  close: () => message('The connection to the server has closed; reload the page.'),
  frame: receiveFrame,
  pick: showPick,
  error: (m) => message(m.error),
});

function message(text) {
  document.getElementById('message').textContent = text;
}

// Asks for the frame of the current settings; still asks for the lossless one.
function request(still, inputTime) {
  if (!state.width || !state.height) return;
  const parameters = viewParameters();
  const seq = connection.send('frame', { quality: still ? 'still' : 'drag', ...parameters });
  lastRequested = seq;
  requested.set(seq, { query: queryOf(parameters), lossless: still });
  if (inputTime !== undefined) {
    performance.mark(`input-${seq}`, { startTime: inputTime });
    pendingInputs.push([seq, inputTime]);
  }
  updateExports();
  updateReadouts();
}
const requested = new Map();

function receiveFrame(header, bitmap) {
  if (latest) latest.bitmap.close();
  latest = { header, bitmap };
  if (!paintScheduled) {
    paintScheduled = true;
    requestAnimationFrame(paint);
  }
}

function paint() {
  paintScheduled = false;
  if (!latest) return;
  const { header, bitmap } = latest;
  latest = null;
  if (canvas.width !== header.width || canvas.height !== header.height) {
    canvas.width = header.width;
    canvas.height = header.height;
  }
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const now = performance.now();
  const cssWidth = header.width / devicePixelRatio;
  const cssHeight = header.height / devicePixelRatio;
  canvas.style.width = `${cssWidth}px`;
  canvas.style.height = `${cssHeight}px`;
  drawOverlay(overlay, header, cssWidth, cssHeight, state.overlay);
  while (pendingInputs.length && pendingInputs[0][0] <= header.seq) {
    const [seq, time] = pendingInputs.shift();
    performance.measure('drag-to-painted', { start: time, end: now, detail: { seq } });
    stats.latencies.push(now - time);
  }
  stats.frames += 1;
  stats.lastHeader = header;
  stats.shownSeq = header.seq;
  if (stats.firstFrame === null) {
    stats.firstFrame = now;
    performance.mark('first-frame', { startTime: now });
  }
  const sent = requested.get(header.seq) || { query: '', lossless: header.format === 'png' };
  for (const seq of requested.keys()) if (seq <= header.seq) requested.delete(seq);
  document.getElementById('view-state').textContent =
    `${header.angle}°  ·  ${header.windowText}  ·  turn projected ${header.projected}/${header.turn}`;
  window.dispatchEvent(new CustomEvent('frameshown', {
    detail: {
      seq: header.seq, query: sent.query, angle: header.angle, width: header.width, height: header.height,
      lossless: header.format === 'png', projected: header.projected, turn: header.turn, time: now,
    },
  }));
  if (state.playing) playStep();
}

function showPick(reply) {
  const p = reply.pick;
  const unit = p.modality === 'CT' ? ' HU' : '';
  const text = p.hit
    ? `voxel (${p.index.join(', ')})  ·  value ${p.value}${unit}  ·  patient (${p.patient.map((v) => v.toFixed(1)).join(', ')}) mm`
    : 'no voxel: the ray meets none that counts';
  const pick = document.getElementById('pick');
  pick.textContent = text;
  pick.dataset.seq = String(reply.seq);
  pick.dataset.json = JSON.stringify(p);
  window.dispatchEvent(new CustomEvent('pickshown', { detail: { seq: reply.seq, pick: p } }));
}

function resize() {
  let width;
  let height;
  if (fixedSize) {
    width = Number(fixedSize[1]);
    height = Number(fixedSize[2]);
  } else {
    width = Math.max(1, Math.floor(stage.clientWidth * devicePixelRatio));
    height = Math.max(1, Math.floor(stage.clientHeight * devicePixelRatio));
  }
  if (width === state.width && height === state.height) return;
  state.width = width;
  state.height = height;
  request(true);
}

function setPressed(selector, chosen) {
  for (const button of document.querySelectorAll(selector)) {
    button.setAttribute('aria-pressed', String(button === chosen));
  }
}

function updateReadouts() {
  document.getElementById('slab').textContent = state.slab > 0 ? `slab: ${state.slab} mm` : 'slab: whole depth';
}

function updateExports() {
  const p = viewParameters();
  delete p.angle;
  for (const format of ['mp4', 'webm', 'gif', 'dcm']) {
    const link = document.getElementById(`export-${format}`);
    link.href = `/api/cine?${queryOf({ ...p, format })}`;
    link.setAttribute('download', `study-${state.study}-${state.mode}.${format}`);
  }
}

function turnTo(angle, inputTime) {
  const whole = ((Math.round(angle) % 360) + 360) % 360;
  if (whole === state.angle) return;
  state.angle = whole;
  request(false, inputTime);
}

// Dragging turns the volume (or, in window mode, changes the window); a press and release
// without moving picks the voxel under the pointer.
let drag = null;
canvas.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  canvas.setPointerCapture(event.pointerId);
  const windowing = document.getElementById('window-drag').getAttribute('aria-pressed') === 'true';
  const startWindow = state.window || (stats.lastHeader ? stats.lastHeader.window : [400, 40]);
  drag = { x: event.clientX, y: event.clientY, angle: state.angle, moved: false, windowing, startWindow };
  canvas.classList.add(windowing ? 'windowing' : 'dragging');
});
// Raw pointer updates where the browser has them: pointermove is held back to the next animation
// frame, which would add up to a frame's time to every turn.
const moveEvent = 'onpointerrawupdate' in window ? 'pointerrawupdate' : 'pointermove';
canvas.addEventListener(moveEvent, (event) => {
  if (!drag) return;
  const dx = event.clientX - drag.x;
  const dy = event.clientY - drag.y;
  if (Math.hypot(dx, dy) >= CLICK_DISTANCE) drag.moved = true;
  if (!drag.moved) return;
  if (drag.windowing) {
    const [width, level] = drag.startWindow;
    state.window = [Math.max(1, width * Math.exp(dx / 200)), level - dy * width / 400];
    state.preset = '';
    request(false, event.timeStamp);
  } else {
    turnTo(drag.angle + dx / PIXELS_PER_DEGREE, event.timeStamp);
  }
});
canvas.addEventListener('pointerup', (event) => {
  if (!drag) return;
  const wasDrag = drag.moved;
  drag = null;
  canvas.classList.remove('dragging', 'windowing');
  if (wasDrag) {
    request(true);
    return;
  }
  const rect = canvas.getBoundingClientRect();
  const x = Math.round((event.clientX - rect.left) * (state.width / rect.width) - 0.5);
  const y = Math.round((event.clientY - rect.top) * (state.height / rect.height) - 0.5);
  if (x < 0 || y < 0 || x >= state.width || y >= state.height) return;
  connection.send('pick', { ...viewParameters(), x: String(x), y: String(y) });
});

canvas.addEventListener('wheel', (event) => {
  event.preventDefault();
  const delta = event.deltaY || event.deltaX;
  if (delta === 0) return;
  if (event.shiftKey) {
    changeSlab(delta < 0 ? SLAB_STEP_MM : -SLAB_STEP_MM, event.timeStamp);
  } else {
    const zoom = Math.min(4, Math.max(0.25, state.zoom * (delta < 0 ? ZOOM_STEP : 1 / ZOOM_STEP)));
    if (zoom === state.zoom) return;
    state.zoom = zoom;
    request(false, event.timeStamp);
    settle();
  }
}, { passive: false });

function changeSlab(step, inputTime) {
  state.slab = Math.max(0, state.slab + step);
  request(false, inputTime);
  settle();
}

// After a burst of wheel steps, the lossless frame.
let settleTimer = 0;
function settle() {
  clearTimeout(settleTimer);
  settleTimer = setTimeout(() => request(true), 250);
}

for (const button of document.querySelectorAll('[data-mode]')) {
  button.addEventListener('click', () => {
    state.mode = button.dataset.mode;
    setPressed('[data-mode]', button);
    request(true);
  });
}
for (const button of document.querySelectorAll('[data-preset]')) {
  button.addEventListener('click', () => {
    state.preset = button.dataset.preset;
    state.window = null;
    setPressed('[data-preset]', button);
    request(true);
  });
}
document.getElementById('window-drag').addEventListener('click', (event) => {
  const button = event.currentTarget;
  button.setAttribute('aria-pressed', String(button.getAttribute('aria-pressed') !== 'true'));
});
document.getElementById('axis').addEventListener('change', (event) => {
  state.axis = event.currentTarget.value;
  request(true);
});
document.getElementById('study').addEventListener('change', (event) => {
  state.study = Number(event.currentTarget.value);
  request(true);
});
document.getElementById('slab-thinner').addEventListener('click', () => { state.slab = Math.max(0, state.slab - 10); request(true); });
document.getElementById('slab-thicker').addEventListener('click', () => { state.slab += 10; request(true); });
document.getElementById('overlay-toggle').addEventListener('click', (event) => {
  state.overlay = !state.overlay;
  event.currentTarget.setAttribute('aria-pressed', String(state.overlay));
  if (stats.lastHeader) drawOverlay(overlay, stats.lastHeader, canvas.width / devicePixelRatio, canvas.height / devicePixelRatio, state.overlay);
});

// Play turns by a few degrees each time a frame is painted, so the cine runs as fast as frames
// come, at most one a display refresh.
const playButton = document.getElementById('play');
playButton.addEventListener('click', () => {
  state.playing = !state.playing;
  playButton.setAttribute('aria-pressed', String(state.playing));
  playButton.textContent = state.playing ? 'Pause' : 'Play';
  if (state.playing) playStep();
  else request(true);
});
function playStep() {
  if (stats.shownSeq < lastRequested) return; // the frame asked for is still on its way
  state.angle = (state.angle + PLAY_STEP_DEGREES) % 360;
  request(false, performance.now());
}

new ResizeObserver(() => { if (connection.isOpen) resize(); }).observe(stage);

async function loadStudies() {
  const reply = await fetch('/api/studies');
  const { studies } = await reply.json();
  const select = document.getElementById('study');
  for (const study of studies) {
    const option = document.createElement('option');
    option.value = String(study.number);
    option.textContent = `${study.number}: ${study.description}, ${study.dimensions.join(' × ')}`;
    select.append(option);
  }
  const first = studies[0];
  if (first) state.modality = first.modality;
}

window.vlmip = { state, stats, request, turnTo };
loadStudies().catch((error) => message(`The studies could not be listed: ${error}`));
updateReadouts();
connection.open();
