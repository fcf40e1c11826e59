// The page's side of the "control" channel's text messages: commands go out as
// {"command": ..., "data": {...}}, and the agent's replies ("cursor", "screensize",
// "mousetouchmove") come back in the same form. The latest reply of each kind is kept in
// viewer.lastReply; "cursor" replies set the pointer's shape over the picture.

// The desk's hit-test codes (Windows' WM_NCHITTEST values) that call for another pointer.
const CURSORS = {
  2: 'move', 10: 'ew-resize', 11: 'ew-resize', 12: 'ns-resize', 15: 'ns-resize',
  13: 'nwse-resize', 17: 'nwse-resize', 14: 'nesw-resize', 16: 'nesw-resize',
};

export function cursorFor(hitTest) {
  return CURSORS[hitTest] || 'default';
}

export class Control {
  constructor(channel, view, viewer) {
    this.channel = channel;
    this.view = view;
    this.viewer = viewer;
    channel.addEventListener('open', () => this.send('screensize'));
    channel.addEventListener('message', (e) => {
      if (typeof e.data === 'string') this.onReply(e.data);
    });
  }

  get open() {
    return this.channel.readyState === 'open';
  }

  // Sends a command while the channel is open; false when it was not sent.
  send(command, data = {}) {
    if (!this.open) return false;
    this.channel.send(JSON.stringify({ command, data }));
    return true;
  }

  onReply(text) {
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (err) {
      return;  // not a reply this page understands
    }
    if (!reply || typeof reply.command !== 'string') return;
    this.viewer.lastReply[reply.command] = reply.data;
    if (reply.command === 'cursor' && reply.data) {
      this.viewer.cursor = cursorFor(reply.data.hitTest);
      this.view.setCursor(this.viewer.cursor);
    }
  }
}
