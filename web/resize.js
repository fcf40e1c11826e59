// The stream follows the window: the page asks the desk for a picture of the picture area's size
// in device pixels ("resize"), so that the desk's pixels meet the screen's one to one. Requests
// are debounced while the window is being dragged, and a size is only sent when it differs from
// the last one sent.

export const MIN_WIDTH = 480;
export const MIN_HEIGHT = 320;
export const MAX_WIDTH = 3840;
export const MAX_HEIGHT = 2160;

// The size to ask for, for an area of width x height device pixels: within the sizes the agent
// accepts, and even, as the H.264 encoder needs.
export function resizeTarget(width, height) {
  const side = (v, lo, hi) => {
    const clamped = Math.min(hi, Math.max(lo, Math.floor(v) || 0));
    return clamped - (clamped % 2);
  };
  return { width: side(width, MIN_WIDTH, MAX_WIDTH), height: side(height, MIN_HEIGHT, MAX_HEIGHT) };
}

// The area's size in device pixels.
function devicePixels(area) {
  const box = area.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  return { width: Math.round(box.width * ratio), height: Math.round(box.height * ratio) };
}

// Sends "resize" for area's size once the channel is open and whenever it settles on a new size.
// viewer.resizesSent lists every size sent. Aborting signal stops the following.
export function followAreaSize(area, control, viewer, { delayMs = 300, signal } = {}) {
  let measured = null;
  let timer = null;
  let last = null;

  const flush = () => {
    timer = null;
    if (!measured) return;
    const target = resizeTarget(measured.width, measured.height);
    if (last && last.width === target.width && last.height === target.height) return;
    if (!control.send('resize', target)) return;  // not open yet: the open event sends it
    last = target;
    viewer.resizesSent.push(target);
  };

  const changed = () => {
    measured = devicePixels(area);
    clearTimeout(timer);
    timer = setTimeout(flush, delayMs);
  };
  const observer = new ResizeObserver(changed);
  observer.observe(area);
  signal?.addEventListener('abort', () => {
    observer.disconnect();
    clearTimeout(timer);
  });
  // The device pixels also change without the CSS size: with the zoom, or on a move to a screen
  // of another density. A media query on the current ratio says when it no longer holds.
  const followRatio = () => {
    matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`).addEventListener('change', () => {
      changed();
      followRatio();
    }, { once: true, signal });
  };
  followRatio();
  // The picture's size comes with the "screensize" reply to the page's first request: a window
  // that already has it asks for nothing, since every resize re-creates the desk's ring and the
  // stream's encoder. Without a reply the page asks anyway, a little later.
  control.channel.addEventListener('open', () => {
    setTimeout(() => { if (timer === null) flush(); }, 1000);
  });
  control.channel.addEventListener('message', (e) => {
    if (last || typeof e.data !== 'string' || !e.data.includes('"screensize"')) return;
    const size = control.viewer.lastReply.screensize;
    if (size && size.width > 0 && size.height > 0) last = { width: size.width, height: size.height };
    if (timer === null) flush();
  });
}
