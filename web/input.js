// Forwards the viewer's mouse, wheel and keyboard to the desk over the "control" data channel,
// as JSON commands in the coordinates of the video (the element letterboxes it).

function videoPoint(video, event) {
  const box = video.getBoundingClientRect();
  const scale = Math.min(box.width / video.videoWidth, box.height / video.videoHeight);
  const left = box.left + (box.width - video.videoWidth * scale) / 2;
  const top = box.top + (box.height - video.videoHeight * scale) / 2;
  const x = Math.round((event.clientX - left) / scale);
  const y = Math.round((event.clientY - top) / scale);
  if (!(scale > 0) || x < 0 || y < 0 || x >= video.videoWidth || y >= video.videoHeight) return null;
  return { x, y };
}

// The desk's hit-test codes (Windows' WM_NCHITTEST values) that call for another pointer.
const CURSORS = {
  2: 'move', 10: 'ew-resize', 11: 'ew-resize', 12: 'ns-resize', 15: 'ns-resize',
  13: 'nwse-resize', 17: 'nwse-resize', 14: 'nesw-resize', 16: 'nesw-resize',
};

export function forwardInput(video, channel) {
  const send = (command, data) => {
    if (channel.readyState === 'open') channel.send(JSON.stringify({ command, data }));
  };
  let pending = null;
  const flushMove = () => {
    if (pending) send('mousemove', pending);
    pending = null;
  };
  video.tabIndex = 0;
  video.addEventListener('mousemove', (e) => {
    const p = videoPoint(video, e);
    if (!p) return;
    if (!pending) requestAnimationFrame(flushMove);  // at most one move per displayed frame
    pending = p;
  });
  for (const [type, command] of [['mousedown', 'mousedown'], ['mouseup', 'mouseup']]) {
    video.addEventListener(type, (e) => {
      const p = videoPoint(video, e);
      if (!p) return;
      video.focus();
      send(command, { x: p.x, y: p.y, button: e.button });
      e.preventDefault();
    });
  }
  video.addEventListener('contextmenu', (e) => e.preventDefault());
  video.addEventListener('wheel', (e) => {
    send('wheel', { button: e.deltaY > 0 ? -1 : 1 });
    e.preventDefault();
  }, { passive: false });
  for (const [type, command] of [['keydown', 'keydown'], ['keyup', 'keyup']]) {
    video.addEventListener(type, (e) => {
      send(command, { keyCode: e.keyCode });
      e.preventDefault();
    });
  }
  channel.addEventListener('message', (e) => {
    if (typeof e.data !== 'string') return;
    try {
      const reply = JSON.parse(e.data);
      if (reply.command === 'cursor') video.style.cursor = CURSORS[reply.data.hitTest] || 'default';
    } catch (err) {
      // Not a reply this page understands.
    }
  });
}
