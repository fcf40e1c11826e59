// The page gets its picture back by itself when the network changes under it (another Wi-Fi, a
// few seconds without UDP): a connection that stays disconnected for a few seconds, fails,
// receives nothing for a while, or (once the page has had its picture) never connects is given
// up, and a new session is started the way the first one was (the agent's HTTP API or the
// signaling server). A fresh peer connection is a full ICE restart; the agent answers it with a
// new connection of its own. A first session that never connects is not tried again: the page
// reports why it failed. While the
// network stays down, attempts back off (1 s, 2 s, 4 s, 8 s, then every 10 s); the network
// coming back (the browser's "online") tries at once. Nothing is tried after the user ended the
// session or once the page goes, nor while the page is hidden (it tries again when shown).

// A disconnected connection may come back by itself (a short outage): only after this long is
// it given up. Chromium reports "disconnected" about 2.5 s after the last packet it received.
export const LOST_AFTER_MS = 3000;
// A connection whose states still say connected but that has received nothing this long is lost
// too: the agent sends at least a keep-alive picture and its RTCP reports every second or so,
// and Chromium was seen to report a dead connection as connected again for many seconds after
// switching to a candidate pair whose checks had not yet timed out.
export const SILENT_AFTER_MS = 5000;
const POLL_MS = 1000;
// A session that has not connected this long after it began never will (no answer came, or its
// ICE checks went nowhere); on a working network one connects within about two seconds.
export const CONNECT_WITHIN_MS = 10000;
// The waits before the second, third ... attempt; the last one repeats.
export const BACKOFF_MS = [1000, 2000, 4000, 8000, 10000];

// What a peer connection's states say about it: 'connected', 'disconnected', 'failed',
// 'closed' or 'connecting' (new and connecting alike). The ICE state counts too, for a browser
// without connectionState and because either may report the trouble first.
export function linkState(connectionState, iceConnectionState) {
  const states = [connectionState, iceConnectionState];
  for (const state of ['closed', 'failed', 'disconnected']) {
    if (states.includes(state)) return state;
  }
  const connected = connectionState === undefined
    ? ['connected', 'completed'].includes(iceConnectionState)
    : connectionState === 'connected';
  return connected ? 'connected' : 'connecting';
}

// The bytes the connection's transports have received so far; null when the browser does not
// say.
export async function bytesReceived(pc) {
  let total = null;
  (await pc.getStats()).forEach((r) => {
    if (r.type === 'transport' && typeof r.bytesReceived === 'number') {
      total = (total || 0) + r.bytesReceived;
    }
  });
  return total;
}

// Watches one peer connection: calls onLost(reason) once when it is lost (disconnected for
// lostAfterMs, failed, or connected with nothing received for silentAfterMs) and onConnected()
// whenever it connects. Returns the function that ends the watch; a connection that closes
// (the page closed it) ends it too.
export function watchConnection(pc, { onLost, onConnected = () => {} }, {
  lostAfterMs = LOST_AFTER_MS, silentAfterMs = SILENT_AFTER_MS, pollMs = POLL_MS,
  timers = globalThis,
} = {}) {
  const listening = new AbortController();
  let disconnectTimer = null;
  let pollTimer = null;
  let connected = false;
  let lastBytes = null;
  let silentPolls = 0;
  const stop = () => {
    listening.abort();
    timers.clearTimeout(disconnectTimer);
    timers.clearTimeout(pollTimer);
  };
  const poll = async () => {
    pollTimer = timers.setTimeout(poll, pollMs);
    const bytes = connected ? await bytesReceived(pc).catch(() => null) : null;
    if (listening.signal.aborted) return;
    if (bytes === null || bytes !== lastBytes) {
      lastBytes = bytes;
      silentPolls = 0;
    } else if (++silentPolls * pollMs >= silentAfterMs) {
      stop();
      onLost('nothing arrived while connected');
    }
  };
  const update = () => {
    const state = linkState(pc.connectionState, pc.iceConnectionState);
    if (state !== 'disconnected') {
      timers.clearTimeout(disconnectTimer);
      disconnectTimer = null;
    }
    if (state === 'closed') stop();
    if (state === 'failed') {
      stop();
      onLost('the connection failed');
    }
    if (state === 'disconnected' && disconnectTimer === null) {
      disconnectTimer = timers.setTimeout(() => {
        stop();
        onLost('the connection stayed disconnected');
      }, lostAfterMs);
    }
    if (state === 'connected' && !connected) onConnected();
    connected = state === 'connected';
  };
  for (const type of ['connectionstatechange', 'iceconnectionstatechange']) {
    pc.addEventListener(type, update, { signal: listening.signal });
  }
  update();
  pollTimer = timers.setTimeout(poll, pollMs);
  return stop;
}

// Starts sessions and starts them again when they are lost. connect() starts one session and
// resolves with its peer connection once the agent's answer is set; a session that has not
// connected connectWithinMs after it began counts as lost (an answer that never comes, ICE
// checks that go nowhere).
//   onLost(reason): the connection was given up and a new one will be tried;
//   onAttempt(): a new session is about to start by itself (the old one should be closed).
export class Reconnector {
  constructor({ onLost = () => {}, onAttempt = () => {} } = {}, {
    backoffMs = BACKOFF_MS, connectWithinMs = CONNECT_WITHIN_MS, timers = globalThis,
    watch = watchConnection,
  } = {}) {
    Object.assign(this, { onLost, onAttempt, backoffMs, connectWithinMs, timers, watch });
    this.connect = null;
    this.generation = 0;    // the session whose outcome counts; older ones are ignored
    this.failures = 0;      // sessions given up since the page was last connected
    this.timer = null;      // the next attempt, while one waits for its back-off
    this.deadline = null;   // the current session's time to connect
    this.unwatch = () => {};
    this.ended = false;
    this.hidden = false;
    this.deferred = false;  // an attempt came due while the page was hidden
    // Only a page that has had its picture tries again: a first session that never connects
    // (a relay that refuses its credentials, no path at all) is the page's to report as failed,
    // or it would retry for ever without saying why.
    this.connectedOnce = false;
  }

  // Starts a session with connect (the page's first, or the one a fresh agent offers) and
  // starts it again whenever it is lost. Returns connect()'s promise: a first session that
  // cannot start is the caller's to report, and is not tried again.
  start(connect) {
    this.connect = connect;
    this.ended = false;
    this.failures = 0;
    this.connectedOnce = false;
    this.cancel();
    const generation = this.begin();
    const started = connect();
    started.then((pc) => this.answered(generation, pc), () => {
      if (generation === this.generation) this.cancel();
    });
    return started;
  }

  // The user ended the session or the page goes: nothing more is tried.
  stop() {
    this.ended = true;
    this.cancel();
  }

  // A hidden page tries nothing; shown again, it tries at once what came due meanwhile.
  setHidden(hidden) {
    this.hidden = hidden;
    if (hidden || !this.deferred) return;
    this.deferred = false;
    this.failures = 0;
    this.attempt();
  }

  // The network came back: an attempt that waits for its back-off goes now.
  retryNow() {
    if (this.timer === null) return;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.attempt();
  }

  // Follows the page: pagehide ends the attempts, visibility pauses them, online hurries them.
  followPage(win, doc) {
    win.addEventListener('pagehide', () => this.stop());
    win.addEventListener('online', () => this.retryNow());
    const hidden = () => doc.visibilityState === 'hidden';
    doc.addEventListener('visibilitychange', () => this.setHidden(hidden()));
    this.hidden = hidden();
  }

  // Ends the wait for the current session: whatever it still does is ignored.
  cancel() {
    ++this.generation;
    this.unwatch();
    this.unwatch = () => {};
    this.timers.clearTimeout(this.timer);
    this.timer = null;
    this.timers.clearTimeout(this.deadline);
    this.deadline = null;
    this.deferred = false;
  }

  // A new session's generation, with its time to connect running.
  begin() {
    const generation = ++this.generation;
    if (this.connectedOnce) {
      this.deadline = this.timers.setTimeout(
        () => this.lost(generation, 'the connection never connected'), this.connectWithinMs);
    }
    return generation;
  }

  answered(generation, pc) {
    if (generation !== this.generation) return;
    this.unwatch = this.watch(pc, {
      onLost: (reason) => this.lost(generation, reason),
      onConnected: () => {
        this.timers.clearTimeout(this.deadline);
        this.deadline = null;
        this.failures = 0;
        this.connectedOnce = true;
      },
    }, { timers: this.timers });
  }

  lost(generation, reason) {
    if (generation !== this.generation) return;
    this.cancel();
    if (!this.connectedOnce) return;
    const step = Math.min(this.failures, this.backoffMs.length);
    const wait = step === 0 ? 0 : this.backoffMs[step - 1];
    this.failures++;
    this.onLost(reason);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.attempt();
    }, wait);
  }

  attempt() {
    if (this.ended) return;
    if (this.hidden) {
      this.deferred = true;
      return;
    }
    const generation = this.begin();
    this.onAttempt();
    this.connect().then((pc) => this.answered(generation, pc),
      (err) => this.lost(generation, String((err && err.message) || err)));
  }
}
