// The clipboard between the browser and the desk, text only, both ways.
//
// Browser to desk: a paste in the picture (Control+V, Shift+Insert, Command+V, or the browser's
// own paste) sends the browser's clipboard as a "clipboard" command before the key goes out, so
// that the application's paste finds the new text. The key, and everything sent after it, is held
// back until the text has been sent. The text comes from the paste event (which needs no
// permission) or, where the page may read the clipboard, from navigator.clipboard.readText().
//
// Desk to browser: a "clipboard" reply is written into the browser's clipboard; when the browser
// refuses (no permission, the page not focused), a small "copy" button offers it, and a click,
// which the browser counts as the user's wish, copies it.
//
// Either way a text longer than one message (64 KiB) goes in pieces, each marked "more": true but
// the last. For tests: viewer.clipboard counts what went each way.

const MAX_MESSAGE_BYTES = 65536;
const MAX_TEXT_BYTES = 1024 * 1024;
// A paste shortcut whose paste event never comes (or a permission prompt nobody answers) holds
// the keys back this long at most.
const PASTE_WAIT_MS = 1500;

const utf8 = new TextEncoder();

function isPasteShortcut(e) {
  const v = e.code === 'KeyV' || e.key === 'v' || e.key === 'V';
  return (v && (e.ctrlKey || e.metaKey) && !e.altKey) || (e.shiftKey && e.key === 'Insert');
}

// The "data" of the "clipboard" commands that carry text, each command at most MAX_MESSAGE_BYTES
// of UTF-8 as the control channel sends it.
export function clipboardPieces(text) {
  const whole = typeof text.toWellFormed === 'function' ? text.toWellFormed() : text;
  const data = (piece, more) => (more ? { text: piece, more: true } : { text: piece });
  const pieces = [];
  let start = 0;
  do {
    let end = Math.min(whole.length, start + 16384);
    for (;;) {
      // A surrogate pair stays together.
      if (end < whole.length && end > start + 1 && /[\ud800-\udbff]/.test(whole[end - 1])) end--;
      const candidate = data(whole.slice(start, end), end < whole.length);
      const bytes = utf8.encode(JSON.stringify({ command: 'clipboard', data: candidate })).length;
      if (bytes <= MAX_MESSAGE_BYTES || end - start <= 1) {
        pieces.push(candidate);
        break;
      }
      end = start + Math.ceil((end - start) / 2);
    }
    start = end;
  } while (start < whole.length);
  return pieces;
}

export class ClipboardShare {
  constructor(area, viewer) {
    this.area = area;
    this.viewer = viewer;
    viewer.clipboard = {
      sent: 0, fromPasteEvent: 0, fromRead: 0, received: 0, written: 0, offered: 0, lastReceived: null,
      writtenAt: null,  // ms since the epoch, when a desk text was last in the browser's clipboard
    };
    this.control = null;
    this.held = false;
    this.queue = [];
    this.pendingKey = null;
    this.replaying = false;
    this.incoming = '';
    this.canRead = false;
    this.watchReadPermission();
    window.addEventListener('keydown', (e) => this.onKeyDown(e), { capture: true });
    window.addEventListener('paste', (e) => this.onPaste(e));
  }

  // The control to hand to the input forwarding: it holds commands back while a paste waits for
  // its text.
  gate(control) {
    this.control = control;
    return {
      send: (command, data) => {
        if (!this.held) return control.send(command, data);
        this.queue.push([command, data]);
        return true;
      },
    };
  }

  // Takes the desk's "clipboard" replies on a session's channel.
  attach(channel) {
    this.incoming = '';
    channel.addEventListener('message', (e) => {
      if (typeof e.data !== 'string' || !e.data.startsWith('{"command":"clipboard"')) return;
      let reply;
      try {
        reply = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      const data = reply.data || {};
      if (typeof data.text !== 'string') return;
      // The agent keeps to 1 MiB; a runaway is cut off rather than kept.
      if (this.incoming.length + data.text.length <= 2 * MAX_TEXT_BYTES) this.incoming += data.text;
      if (data.more) return;
      const text = this.incoming;
      this.incoming = '';
      this.fromDesk(text);
    });
  }

  watchReadPermission() {
    if (!navigator.permissions || !navigator.clipboard?.readText) return;
    navigator.permissions.query({ name: 'clipboard-read' }).then((status) => {
      this.canRead = status.state === 'granted';
      status.addEventListener('change', () => { this.canRead = status.state === 'granted'; });
    }).catch(() => {});
  }

  // The picture area, or a field inside it, has the keyboard's focus.
  hasKeyboard() {
    return this.area.contains(document.activeElement);
  }

  onKeyDown(e) {
    if (this.replaying || this.held || !this.hasKeyboard() || !isPasteShortcut(e)) return;
    this.held = true;
    if (this.canRead) {
      // The key goes on to the input forwarding, which queues it behind the text.
      const timeout = new Promise((resolve) => setTimeout(resolve, PASTE_WAIT_MS));
      Promise.race([navigator.clipboard.readText(), timeout])
        .then((text) => {
          if (typeof text !== 'string') return;
          this.viewer.clipboard.fromRead++;
          this.sendText(text);
        })
        .catch(() => {})
        .finally(() => this.release());
      return;
    }
    // The browser's paste (its default action for the key) brings the text: the key waits for it.
    e.stopImmediatePropagation();
    this.pendingKey = e;
    setTimeout(() => { if (this.pendingKey === e) this.release(); }, PASTE_WAIT_MS);
  }

  onPaste(e) {
    if (!this.hasKeyboard() && !this.pendingKey) return;
    e.preventDefault();
    this.viewer.clipboard.fromPasteEvent++;
    this.sendText(e.clipboardData ? e.clipboardData.getData('text/plain') : '');
    if (this.pendingKey) this.release();
  }

  // An empty text (a browser clipboard without text, an image say) would only take the
  // application's own clipboard away from its paste.
  sendText(text) {
    if (!this.control || text === '') return;
    if (utf8.encode(text).length > MAX_TEXT_BYTES) {
      console.warn('clipboard text above 1 MiB not sent to the desk');
      return;
    }
    for (const data of clipboardPieces(text)) {
      if (!this.control.send('clipboard', data)) return;
    }
    this.viewer.clipboard.sent++;
  }

  // Sends the key held back, if any, then what queued behind it.
  release() {
    const key = this.pendingKey;
    this.pendingKey = null;
    this.held = false;
    if (key) this.replay(key);
    const queued = this.queue;
    this.queue = [];
    for (const [command, data] of queued) this.control.send(command, data);
  }

  // The held key goes to the input forwarding as if it had just been pressed.
  replay(key) {
    const again = new KeyboardEvent('keydown', {
      key: key.key, code: key.code, location: key.location, repeat: key.repeat,
      ctrlKey: key.ctrlKey, shiftKey: key.shiftKey, altKey: key.altKey, metaKey: key.metaKey,
      bubbles: true, cancelable: true,
    });
    Object.defineProperty(again, 'keyCode', { value: key.keyCode });
    Object.defineProperty(again, 'which', { value: key.which });
    this.replaying = true;
    try {
      this.area.dispatchEvent(again);
    } finally {
      this.replaying = false;
    }
  }

  fromDesk(text) {
    const stats = this.viewer.clipboard;
    stats.received++;
    stats.lastReceived = text.length;
    this.offer?.remove();
    this.offer = null;
    if (!navigator.clipboard?.writeText) {
      this.offerCopy(text);
      return;
    }
    navigator.clipboard.writeText(text).then(() => {
      stats.written++;
      stats.writtenAt = performance.timeOrigin + performance.now();
    }, () => this.offerCopy(text));
  }

  // A click is the user's own wish, which lets the page write the clipboard.
  offerCopy(text) {
    this.viewer.clipboard.offered++;
    const button = document.createElement('button');
    button.className = 'clipboard-offer';
    button.textContent = '📋 Copy the desk\'s clipboard';
    button.title = `${text.length} characters copied on the desk`;
    // The keyboard's focus stays where it is, with the picture.
    button.addEventListener('mousedown', (e) => e.preventDefault());
    button.addEventListener('click', () => {
      const done = () => {
        this.viewer.clipboard.written++;
        button.remove();
      };
      (navigator.clipboard?.writeText ? navigator.clipboard.writeText(text) : Promise.reject())
        .then(done, () => { if (copyByCommand(text)) done(); });
    });
    document.body.appendChild(button);
    this.offer = button;
  }
}

// The older way, for a browser without the asynchronous clipboard: copy a selected text area.
function copyByCommand(text) {
  const field = document.createElement('textarea');
  field.value = text;
  field.style.position = 'fixed';
  field.style.opacity = '0';
  document.body.appendChild(field);
  field.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (err) {
    copied = false;
  }
  field.remove();
  return copied;
}
