// Browser side of the WebRTC adapter test (run by webrtc_adapter.sh inside a network namespace).
// usage: node webrtc_adapter.js <agent URL> <scenario>
//   stream: H.264 decodes at the agent's size after a picture-loss request, the browser's
//           reception reports reach the video sender, Opus arrives, data
//           channel text and binary go both ways, binary messages of video-chunk size reach
//           the browser whole and in order, closing the page (which closes its peer
//           connection on pagehide) is "closed" at once;
//   kill:   killing the browser is "disconnected" and then "failed" with the real timeouts.
const { launchChromium, waitFor, killBrowserProcesses } = require('./lib/chromium');
const { log, check, fail, finish } = require('./lib/checks');

const [agent, scenario] = process.argv.slice(2);
const WIDTH = 640;
const HEIGHT = 480;

const journal = async () => (await fetch(`${agent}/journal`)).json();
const states = (j) => j.states.map((s) => s.what);

// In the page: a peer connection with the "control" data channel, as the web UI opens it;
// receive-only, or send-receive with a canvas track of its own; returns the complete offer.
function makeOffer(sendReceive) {
  return page.evaluate(async (sendReceive) => {
    const pc = new RTCPeerConnection({ iceServers: [] });
    window.pc = pc;
    window.tracks = [];
    window.received = [];
    if (sendReceive) {
      const canvas = document.createElement('canvas');
      canvas.width = 160;
      canvas.height = 120;
      const context = canvas.getContext('2d');
      setInterval(() => { context.fillStyle = `hsl(${Date.now() % 360},50%,50%)`; context.fillRect(0, 0, 160, 120); }, 100);
      pc.addTransceiver(canvas.captureStream(10).getVideoTracks()[0], { direction: 'sendrecv' });
      pc.addTransceiver('audio', { direction: 'sendrecv' });
    } else {
      pc.addTransceiver('video', { direction: 'recvonly' });
      pc.addTransceiver('audio', { direction: 'recvonly' });
    }
    const video = document.getElementById('v');
    const stream = new MediaStream();
    pc.ontrack = (e) => {
      window.tracks.push({ kind: e.track.kind, id: e.track.id, streams: e.streams.map((s) => s.id) });
      stream.addTrack(e.track);
      video.srcObject = stream;
      video.play().catch(() => {});
    };
    // Chromium sends nothing when a tab closes; a page that closes its peer connection on the
    // way out lets the agent see the session end at once.
    window.addEventListener('pagehide', () => pc.close());
    const dc = pc.createDataChannel('control');
    dc.binaryType = 'arraybuffer';
    window.dc = dc;
    window.patterned = [];
    dc.onmessage = (e) => {
      if (typeof e.data === 'string') {
        window.received.push(e.data.length > 100 ? `text ${e.data.length}` : e.data);
        return;
      }
      // The agent's patterned messages (POST /send-binary): a chunk header with frame number
      // 4242, then byte k = (k * 7 + index) mod 256.
      const view = new DataView(e.data);
      if (e.data.byteLength >= 8 && view.getUint32(0) === 4242) {
        const bytes = new Uint8Array(e.data);
        const index = view.getUint16(4);
        let intact = true;
        for (let k = 8; k < bytes.length && intact; k++) intact = bytes[k] === ((k * 7 + index) & 0xff);
        window.patterned.push({ size: bytes.length, index, count: view.getUint16(6), intact });
        return;
      }
      window.received.push(`binary ${e.data.byteLength}`);
    };
    await pc.setLocalDescription(await pc.createOffer());
    if (pc.iceGatheringState !== 'complete') {
      await new Promise((resolve) => {
        setTimeout(resolve, 5000);
        pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
      });
    }
    return pc.localDescription.sdp;
  }, sendReceive);
}

async function connect({ sendReceive = false } = {}) {
  await page.setContent('<video id="v" autoplay playsinline muted></video>');
  const offer = await makeOffer(sendReceive);
  const started = Date.now();
  const response = await waitFor(() => fetch(`${agent}/offer`, { method: 'POST', body: offer })
    .catch(() => null), { timeoutMs: 10000 });
  const answer = await response.text();
  if (process.env.QV_E2E_VERBOSE) log('offer:\n' + offer + '\nanswer:\n' + answer);
  if (!response.ok) throw new Error(`the agent refused the offer: ${answer}`);
  const gathering = (await journal()).gathering.map((g) => `${g.what}@${g.ms}`).join(', ');
  log(`answer after ${Date.now() - started} ms, ${(answer.match(/a=candidate:/g) || []).length} ` +
    `candidates; agent gathering: ${gathering}`);
  await page.evaluate((sdp) => window.pc.setRemoteDescription({ type: 'answer', sdp }), answer);
  return answer;
}

async function inboundStats() {
  return page.evaluate(async () => {
    const out = { video: {}, audio: {} };
    let sent = 0;
    (await window.pc.getStats()).forEach((r) => {
      if (r.type === 'inbound-rtp') out[r.kind] = r;
      if (r.type === 'outbound-rtp') sent += r.packetsSent || 0;
    });
    return {
      videoPackets: out.video.packetsReceived || 0,
      framesDecoded: out.video.framesDecoded || 0, frameWidth: out.video.frameWidth,
      frameHeight: out.video.frameHeight, pliCount: out.video.pliCount || 0,
      audioPackets: out.audio.packetsReceived || 0, audioSamples: out.audio.totalSamplesReceived || 0,
      packetsSent: sent, received: window.received, tracks: window.tracks,
    };
  });
}

// Asks the agent for binary messages of these sizes; true when each arrived whole, once and in
// the order sent.
async function sendPatterned(sizes) {
  await page.evaluate(() => { window.patterned = []; });
  const response = await fetch(`${agent}/send-binary`, { method: 'POST', body: sizes.join(',') });
  const reply = await response.text();
  const arrived = await waitFor(async () => {
    const got = await page.evaluate(() => window.patterned);
    return got.length >= sizes.length ? got : null;
  }, { timeoutMs: 10000 }) || (await page.evaluate(() => window.patterned));
  log(`binary messages sent: ${sizes.join(',')} (${reply}); arrived: ` +
    arrived.map((m) => `${m.size}${m.intact ? '' : ' damaged'}`).join(','));
  return response.ok && arrived.length === sizes.length && arrived.every((m, i) =>
    m.intact && m.size === sizes[i] && m.index === i && m.count === sizes.length);
}

async function streamScenario() {
  const answer = await connect();
  check(/a=msid:remote-screen [0-9a-f-]{36}/.test(answer), 'the answer names stream remote-screen');
  check(!/transport-cc|goog-remb/.test(answer), 'the answer asks for no congestion feedback');

  const media = await waitFor(async () => {
    const s = await inboundStats();
    const ready = s.framesDecoded >= 30 && s.audioPackets >= 50 && s.audioSamples > 0;
    return ready ? s : null;
  }, { timeoutMs: 20000 });
  const stats = media || (await inboundStats());
  log('browser stats', JSON.stringify({ ...stats, received: undefined, tracks: undefined }));
  check(stats.framesDecoded >= 30, `video decodes (${stats.framesDecoded} frames)`);
  check(stats.frameWidth === WIDTH && stats.frameHeight === HEIGHT,
    `at ${WIDTH}x${HEIGHT} (${stats.frameWidth}x${stats.frameHeight})`);
  check(stats.audioPackets >= 50 && stats.audioSamples > 0, `Opus arrives (${stats.audioPackets} packets)`);
  const video = stats.tracks.find((t) => t.kind === 'video');
  const audio = stats.tracks.find((t) => t.kind === 'audio');
  check(video && /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(video.id),
    `the video track id is a version-4 UUID (${video && video.id})`);
  check(video && video.streams[0] === 'remote-screen' && audio && audio.streams[0] === 'remote-audio',
    'the tracks are in streams remote-screen and remote-audio');

  let j = await journal();
  log('agent media', JSON.stringify({ videoFrames: j.videoFrames, keyFrames: j.keyFrames,
    audioPackets: j.audioPackets, writeErrors: j.writeErrors }));
  check(j.writeErrors === 0, `every sample was taken (${j.writeErrors} refused)`);
  const opened = j.channel.filter((c) => c.what.startsWith('open')).map((c) => c.what);
  check(opened.length === 1, `the channel's open handler ran once (${opened.join('; ')})`);
  const feedback = j.feedback.map((f) => f.what);
  check(feedback.includes('pli') && stats.pliCount >= 1,
    `the browser's picture-loss request reached the handler (${feedback.length} requests, browser sent ${stats.pliCount})`);
  // Chromium reports on the stream about once a second; each report comes with what had been sent.
  const reports = await waitFor(async () => {
    const got = (await journal()).reports.map((r) => r.what);
    return got.some((r) => r.octetsSent > 0) ? got : null;
  });
  check(!!reports, `the browser's reception reports reached the video sender with the bytes sent (${reports ? reports.length : 0} reports, the last ${JSON.stringify(reports && reports.at(-1))})`);

  // The agent takes 64 KiB and sends up to what the browser offered (256 KiB).
  const refused = await page.evaluate(() => {
    window.dc.send('ping');
    window.dc.send(new Uint8Array(1000).buffer);
    window.dc.send(new Uint8Array(65536).buffer);
    try {
      window.dc.send(new Uint8Array(65537).buffer);
      return 'sent';
    } catch (e) {
      return e.name;
    }
  });
  check(refused !== 'sent', `the browser keeps to the agent's 64 KiB (${refused})`);
  const large = await fetch(`${agent}/send`, { method: 'POST', body: 'x'.repeat(200000) });
  check(large.ok, `the agent sends a 200,000-byte message (${await large.text()})`);
  const expected = ['hello from agent', 'binary 16', 'echo:ping', 'binary:1000', 'binary:65536',
    'text 200000'];
  const echoes = await waitFor(async () => {
    const got = (await inboundStats()).received;
    return expected.every((m) => got.includes(m)) ? got : null;
  });
  check(!!echoes, `data channel text and binary both ways (${JSON.stringify((await inboundStats()).received)})`);
  // Video over the data channel goes in messages of up to 204,808 bytes (a chunk's header and
  // 204,800 bytes), back to back; the largest the agent sends at all is what Chromium offers.
  const chunk = 204808;
  check(await sendPatterned([1000, 65536, 65537, 204800, chunk, chunk, 40408]),
    'binary messages up to a 204,808-byte chunk arrive whole and in order after smaller ones');
  check(await sendPatterned(Array(12).fill(chunk)), 'a burst of twelve 204,808-byte chunks arrives whole');
  check(await sendPatterned([262144]), 'a 262,144-byte binary message arrives whole');
  const tooLarge = await fetch(`${agent}/send`, { method: 'POST', body: 'x'.repeat(262145) });
  const refusal = await tooLarge.text();
  check(!tooLarge.ok && refusal.includes('larger than maximum message size'),
    `an oversized message is refused: ${refusal}`);

  // The browser closing its channel reaches the agent's close handler, once.
  await page.evaluate(() => window.dc.close());
  const closedChannel = await waitFor(async () => {
    const notes = (await journal()).channel.map((c) => c.what);
    return notes.includes('close') ? notes : null;
  }, { timeoutMs: 10000 });
  check(!!closedChannel && closedChannel.filter((n) => n === 'close').length === 1,
    `the browser's closing of its channel is reported once (${JSON.stringify(closedChannel)})`);

  const closing = Date.now();
  await page.close();
  j = await waitFor(async () => {
    const current = await journal();
    return states(current).includes('closed') ? current : null;
  }, { timeoutMs: 20000 });
  j = j || (await journal());
  const seq = states(j);
  log('agent states', seq.join(' -> '), `channel ${j.channelState}`);
  check(seq.includes('closed'), `closing the page is "closed" (${Date.now() - closing} ms)`);
  const afterConnected = seq.slice(seq.indexOf('connected') + 1);
  check(afterConnected[0] === 'closed', `... at once, without "disconnected" first (${afterConnected.join(',')})`);
}

async function killScenario() {
  const answer = await connect({ sendReceive: true });
  check(/m=video[^]*a=sendrecv[^]*m=audio/.test(answer), 'a send-receive offer is answered send-receive');
  const media = await waitFor(async () => {
    const s = await inboundStats();
    return s.framesDecoded > 0 && s.packetsSent > 0 ? s : null;
  });
  check(!!media, 'video decodes while the browser sends media of its own');
  const killedAt = (await journal()).nowMs;
  log(`killed ${killBrowserProcesses()} browser processes`);
  const j = await waitFor(async () => {
    const current = await journal();
    return states(current).includes('failed') ? current : null;
  }, { timeoutMs: 60000, intervalMs: 200 });
  const final = j || (await journal());
  const seq = states(final);
  const at = (name) => {
    const entry = final.states.find((s) => s.what === name);
    return entry ? entry.ms : null;
  };
  log('agent states', final.states.map((s) => `${s.what}@${s.ms}`).join(' -> '));
  check(seq.indexOf('disconnected') > seq.indexOf('connected'), 'killing the browser is "disconnected"');
  check(seq.indexOf('failed') > seq.indexOf('disconnected'), '... and then "failed"');
  check(!seq.includes('closed'), 'no "closed" from a vanished browser');
  log(`measured: "disconnected" ${(at('disconnected') - killedAt) / 1000} s and "failed" ` +
    `${(at('failed') - killedAt) / 1000} s after the kill`);
}

let browser;
let page;
(async () => {
  browser = await launchChromium();
  page = await browser.newPage();
  page.on('pageerror', (e) => log('page error:', e.message));
  if (scenario === 'stream') await streamScenario();
  else if (scenario === 'kill') await killScenario();
  else throw new Error(`unknown scenario ${scenario}`);
})()
  .catch(fail)
  .finally(async () => {
    await browser?.close().catch(() => {});
    await fetch(`${agent}/quit`, { method: 'POST' }).catch(() => {});
    finish();
  });
