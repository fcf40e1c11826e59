// The agent's web UI as the browser tests open it, and what its page reports: the connection's
// state, the latency stamps it read, and the receivers' statistics.
const { waitFor, openWebUi } = require('./chromium');
const { log, check } = require('./checks');

async function viewerStats(page) {
  return page.evaluate(async () => {
    const out = { state: window.qvStats.state, error: window.qvStats.error,
      channel: window.qvChannel && window.qvChannel.readyState,
      stamps: window.qvStats.samples.length, latency: window.qvStats.samples.slice(-30) };
    if (!window.qvPc) return out;
    (await window.qvPc.getStats()).forEach((r) => {
      if (r.type !== 'inbound-rtp') return;
      if (r.kind === 'video') {
        Object.assign(out, { framesDecoded: r.framesDecoded || 0, frameWidth: r.frameWidth,
          frameHeight: r.frameHeight, videoAt: r.timestamp });
      } else {
        Object.assign(out, { audioPackets: r.packetsReceived || 0, audioAt: r.timestamp,
          audioBytes: (r.bytesReceived || 0) + (r.headerBytesReceived || 0),
          audioEnergy: r.totalAudioEnergy || 0, audioDuration: r.totalSamplesDuration || 0 });
      }
    });
    return out;
  });
}

// Opens the web UI at url for the session and waits until video and audio play.
async function openViewer(browser, url, session, viewport) {
  // The page asks the desk for a picture of its own size: a window of the desk's size keeps it.
  const page = await browser.newPage({ viewport });
  page.on('pageerror', (e) => log('page error:', e.message));
  await openWebUi(page, `${url}/?session_id=${session}`);
  const stats = await waitFor(async () => {
    const s = await viewerStats(page);
    return s.framesDecoded >= 10 && s.audioPackets >= 10 ? s : null;
  }, { timeoutMs: 20000 });
  const s = stats || (await viewerStats(page));
  check(!!stats, `the web UI connects and plays (${JSON.stringify({ ...s, latency: undefined })})`);
  return page;
}

// The page position of video pixel (x, y), through the element's letterboxing.
async function pagePoint(page, x, y) {
  return page.evaluate(([px, py]) => {
    const v = document.getElementById('screen');
    const box = v.getBoundingClientRect();
    const scale = Math.min(box.width / v.videoWidth, box.height / v.videoHeight);
    const left = box.left + (box.width - v.videoWidth * scale) / 2;
    const top = box.top + (box.height - v.videoHeight * scale) / 2;
    return { x: left + (px + 0.5) * scale, y: top + (py + 0.5) * scale };
  }, [x, y]);
}

module.exports = { viewerStats, openViewer, pagePoint };
