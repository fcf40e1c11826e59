// The page's ICE servers: asked of the agent (GET /api/ice-servers), so that the page's
// candidates reach the same STUN server and TURN relay as the agent's, with the page's defaults
// wherever the agent has nothing to say; and what the relays answered when they gave nothing.

// The agent's list; null for an older agent without the route, one out of reach, or an answer
// that is not the list, so that the page goes on with its defaults.
export async function fetchIceServers(url, fetchFn = fetch) {
  try {
    const response = await fetchFn(url, { cache: 'no-store' });
    if (!response.ok) return null;
    const body = await response.json();
    return Array.isArray(body?.iceServers) ? body.iceServers : null;
  } catch (err) {
    return null;
  }
}

// A peer connection made by create(config) with the agent's servers, or with the defaults when
// there are none or the browser refuses them (a URL it cannot read throws); relayOnly restricts
// it to relayed candidates.
export function newPeerConnection(create, iceServers, defaults, relayOnly) {
  const policy = relayOnly ? { iceTransportPolicy: 'relay' } : {};
  if (iceServers) {
    try {
      return create({ iceServers, ...policy });
    } catch (err) {
      console.warn('the agent\'s ICE servers were refused:', err);
    }
  }
  return create({ iceServers: defaults || [], ...policy });
}

// Collects what each TURN relay answered when it gave no candidate (unreachable, 401 for refused
// credentials) from the connection's icecandidateerror events, once each.
export function watchRelayErrors(pc) {
  const errors = [];
  pc.addEventListener('icecandidateerror', (e) => {
    if (!/^turns?:/.test(e.url || '')) return;
    const text = `${e.url}: ${e.errorCode} ${e.errorText || ''}`.trim();
    if (!errors.includes(text)) errors.push(text);
  });
  return errors;
}

// " (TURN relay: ...)" for a status line, "" when the relays said nothing.
export function relayTrouble(errors) {
  return errors.length ? ` (TURN relay: ${errors.join('; ')})` : '';
}
