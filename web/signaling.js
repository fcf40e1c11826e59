// The page's link to the signaling server (qvsignal), used when the page is given the server's
// address (?signal=wss://host:port). The page watches one agent (?agent=<id>), admitted by a
// viewer ticket for that agent (?ticket=<ticket>, which the deployment issues): the server says
// "agent-ready" when that agent is registered (at once, or when a fresh agent process has
// registered again) and "agent-gone" when it has left; the page's "webrtc-offer" goes to the
// agent, and the agent's "webrtc-answer" comes back, its "sdp" either the answer or
// "ERROR: <why>". A server that knows the deployment's STUN server and TURN relay says
// "ice-servers" (its "iceServers" in the RTCIceServer form, with credentials made for this page)
// as the link opens and before each "agent-ready"; the page's next peer connection uses the
// latest list (iceServers, null while the server has said none). A link that drops is opened
// again a second later.

const REOPEN_MS = 1000;

// The viewer endpoint of the server at address, for one agent; the ticket rides in the query
// since a browser cannot set headers on a WebSocket.
export function viewerUrl(address, agent, ticket) {
  const url = new URL('/ws/viewer', address);
  url.searchParams.set('agent', agent);
  if (ticket !== null && ticket !== undefined) url.searchParams.set('ticket', ticket);
  return url.toString();
}

// The answer's SDP; throws an Error with a readable text for a failure reply.
export function readAnswer(message) {
  const sdp = message && typeof message.sdp === 'string' ? message.sdp : null;
  if (sdp === null) throw new Error('the agent sent an answer without SDP');
  if (sdp.startsWith('ERROR: ')) {
    throw new Error(`the agent could not start the session: ${sdp.slice('ERROR: '.length)}`);
  }
  return sdp;
}

export class SignalingLink {
  // handlers: onAgentReady(), onAgentGone(), onLinkDown()
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
    this.pending = null;  // { resolve, reject } of the offer waiting for its answer
    this.open();
  }

  open() {
    // A fresh link brings its own list, if the server has one, before its agent is ready.
    this.iceServers = null;
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.addEventListener('message', (e) => this.onMessage(e.data));
    socket.addEventListener('close', () => {
      this.fail(new Error('the signaling link dropped'));
      this.handlers.onLinkDown?.();
      setTimeout(() => this.open(), REOPEN_MS);
    });
  }

  onMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (err) {
      return;  // not a message this page understands
    }
    if (message?.type === 'ice-servers' && Array.isArray(message.iceServers)) {
      this.iceServers = message.iceServers;
    }
    if (message?.type === 'agent-ready') this.handlers.onAgentReady?.();
    if (message?.type === 'agent-gone') {
      this.fail(new Error('the agent has gone'));
      this.handlers.onAgentGone?.();
    }
    if (message?.type === 'webrtc-answer' && this.pending) {
      const { resolve, reject } = this.pending;
      this.pending = null;
      try {
        resolve(readAnswer(message));
      } catch (err) {
        reject(err);
      }
    }
  }

  fail(error) {
    if (!this.pending) return;
    this.pending.reject(error);
    this.pending = null;
  }

  // Sends the offer to the agent and resolves with the answer's SDP.
  requestAnswer(offer, sessionId) {
    this.fail(new Error('a newer offer replaced this one'));
    const message = { type: 'webrtc-offer', sdp: offer };
    if (sessionId) message.session_id = sessionId;
    return new Promise((resolve, reject) => {
      if (this.socket.readyState !== WebSocket.OPEN) {
        reject(new Error('the signaling link is not open'));
        return;
      }
      this.pending = { resolve, reject };
      this.socket.send(`${JSON.stringify(message)}\n`);
    });
  }
}
