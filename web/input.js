// Forwards the viewer's mouse, wheel, keyboard and touch to the desk as control commands, in the
// pixels of the encoded picture (view.js). A finger works the desk's pointer like a touchpad:
// dragging moves it relative to where it is ("mousetouchmove", whose reply is the new position),
// a tap clicks there.

import { textTarget } from './text_input.js';
import { wheelCommands } from './wheel.js';

// A touch that moves less than this (CSS pixels) before it lifts is a tap.
const TAP_SLOP = 10;

export function forwardInput(view, control) {
  const area = view.area;
  const send = (command, data) => control.send(command, data);
  // The keyboard's focus is on the area's text target, where input methods compose.
  const keyboard = textTarget(area, send);
  const focus = () => keyboard.focus({ preventScroll: true });
  focus();  // typing reaches the desk from the start

  // Moves: at most one per displayed frame, the latest position.
  let pendingMove = null;
  let lastPoint = { x: 0, y: 0 };  // the pointer's last position sent
  const flushMove = () => {
    if (pendingMove) send('mousemove', pendingMove);
    if (pendingMove) lastPoint = pendingMove;
    pendingMove = null;
  };
  const queueMove = (p) => {
    if (!pendingMove) requestAnimationFrame(flushMove);
    pendingMove = p;
  };

  // Buttons pressed on the picture: their release is sent wherever it happens, and a drag past
  // the picture's edge holds the pointer at the edge, so the desk never sees a button stuck down.
  const pressed = new Set();
  window.addEventListener('mousemove', (e) => {
    const p = view.toPicture(e.clientX, e.clientY, { clamp: pressed.size > 0 });
    if (p && (pressed.size > 0 || area.contains(e.target))) queueMove(p);
  });
  area.addEventListener('mousedown', (e) => {
    const p = view.toPicture(e.clientX, e.clientY);
    focus();
    e.preventDefault();
    if (!p) return;
    flushMove();
    pressed.add(e.button);
    lastPoint = p;
    send('mousedown', { x: p.x, y: p.y, button: e.button });
  });
  window.addEventListener('mouseup', (e) => {
    if (!pressed.delete(e.button)) return;
    const p = view.toPicture(e.clientX, e.clientY, { clamp: true });
    if (!p) return;
    flushMove();
    send('mouseup', { x: p.x, y: p.y, button: e.button });
  });
  // A page that loses the focus or is hidden hears no more releases: nothing may stay pressed.
  const releaseButtons = () => {
    for (const button of pressed) send('mouseup', { ...lastPoint, button });
    pressed.clear();
  };
  const releaseKeys = forwardKeys(area, send);
  const releaseAll = () => {
    releaseKeys();
    releaseButtons();
  };
  window.addEventListener('blur', releaseAll);
  window.addEventListener('pagehide', releaseAll);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') releaseAll();
  });
  // A double click reaches the desk as the two presses and releases above, which the desk's
  // input tells apart by their timing; a "dblclick" command as well would make it three clicks.
  area.addEventListener('dblclick', (e) => e.preventDefault());
  area.addEventListener('contextmenu', (e) => e.preventDefault());
  area.addEventListener('wheel', (e) => {
    e.preventDefault();
    for (const [command, data] of wheelCommands(e.deltaX, e.deltaY)) send(command, data);
  }, { passive: false });

  forwardTouch(view, send, focus);
}

// Keys go to the desk while the picture has the focus (a click on it gives it), and the browser
// does nothing with them then; elsewhere on the page keys work as usual. Keys still down when the
// picture loses the focus are released, or the desk would see them held forever; the returned
// function releases them too. An input method's keys (229, "Process") are left to it: what it
// composes goes as text (text_input.js).
function forwardKeys(area, send) {
  const down = new Map();  // keyCode -> what its press sent
  area.addEventListener('keydown', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (!e.keyCode) return;
    down.set(e.keyCode, { key: e.key, code: e.code });
    // key and code beside keyCode: the character the viewer's layout made and the key's place,
    // so that what the browser typed reaches the desk whatever the layout or modifiers.
    send('keydown', { keyCode: e.keyCode, key: e.key, code: e.code });
  });
  area.addEventListener('keyup', (e) => {
    if (e.isComposing || e.keyCode === 229) return;
    e.preventDefault();
    if (!e.keyCode) return;
    down.delete(e.keyCode);
    send('keyup', { keyCode: e.keyCode, key: e.key, code: e.code });
  });
  const releaseKeys = () => {
    for (const [keyCode, { key, code }] of down) send('keyup', { keyCode, key, code });
    down.clear();
  };
  area.addEventListener('focusout', releaseKeys);
  return releaseKeys;
}

// One finger drives the pointer; gestures of more fingers are left alone. Touch events are
// cancelled so that the browser neither scrolls nor makes mouse events of them.
function forwardTouch(view, send, focus) {
  const area = view.area;
  let touch = null;
  // Picture pixels moved but not yet sent: whole pixels go out once per displayed frame, the
  // fractions stay for the next move so that slow drags add up.
  let owedX = 0;
  let owedY = 0;
  let flushing = false;
  const flush = () => {
    flushing = false;
    const dx = Math.trunc(owedX);
    const dy = Math.trunc(owedY);
    if (dx === 0 && dy === 0) return;
    owedX -= dx;
    owedY -= dy;
    send('mousetouchmove', { x: String(dx), y: String(dy) });
  };
  const find = (list) => touch && Array.from(list).find((t) => t.identifier === touch.id);

  area.addEventListener('touchstart', (e) => {
    e.preventDefault();
    focus();
    if (e.touches.length !== 1) {
      touch = null;
      return;
    }
    const t = e.changedTouches[0];
    touch = { id: t.identifier, startX: t.clientX, startY: t.clientY, x: t.clientX, y: t.clientY, tap: true };
    owedX = 0;
    owedY = 0;
  }, { passive: false });
  area.addEventListener('touchmove', (e) => {
    e.preventDefault();
    const t = find(e.changedTouches);
    if (!t) return;
    const scale = view.pixelsPerCssPixel();
    owedX += (t.clientX - touch.x) * scale;
    owedY += (t.clientY - touch.y) * scale;
    touch.x = t.clientX;
    touch.y = t.clientY;
    if (Math.hypot(t.clientX - touch.startX, t.clientY - touch.startY) > TAP_SLOP) touch.tap = false;
    if (!flushing) {
      flushing = true;
      requestAnimationFrame(flush);
    }
  }, { passive: false });
  area.addEventListener('touchend', (e) => {
    e.preventDefault();
    if (!find(e.changedTouches)) return;
    flush();
    if (touch.tap) send('click', { button: 'left' });
    touch = null;
  }, { passive: false });
  area.addEventListener('touchcancel', () => {
    touch = null;
  });
}
