// The picture area: one element that fills the window and takes the viewer's input, holding the
// <video> that plays the WebRTC video track and the <canvas> that the data-channel pictures are
// painted on; one of them shows the picture, letterboxed into the area (object-fit: contain).
// Positions are translated into the pixels of the encoded picture, which is what the agent
// expects.

export class PictureView {
  constructor(area, video, canvas) {
    this.area = area;
    this.video = video;
    this.canvas = canvas;
    this.mode = 'video';
  }

  // From the first data-channel picture on, the canvas shows the picture. The video element stays
  // in the page, hidden, because it still plays the sound.
  useCanvas() {
    if (this.mode === 'canvas') return;
    this.mode = 'canvas';
    this.canvas.hidden = false;
    this.video.hidden = true;
  }

  // The encoded picture's size; zero before the first picture.
  size() {
    if (this.mode === 'canvas') return { width: this.canvas.width, height: this.canvas.height };
    return { width: this.video.videoWidth, height: this.video.videoHeight };
  }

  // Where the picture lies in the page (CSS pixels) and how many CSS pixels one of its pixels
  // takes; null before there is a picture.
  placement() {
    const { width, height } = this.size();
    const box = this.area.getBoundingClientRect();
    const scale = Math.min(box.width / width, box.height / height);
    if (!(scale > 0) || !Number.isFinite(scale)) return null;
    return {
      left: box.left + (box.width - width * scale) / 2,
      top: box.top + (box.height - height * scale) / 2,
      width,
      height,
      scale,
    };
  }

  // The picture pixel under a point of the page, or null when the point is off the picture;
  // with clamp, a point off the picture gives the nearest pixel on its edge instead.
  toPicture(clientX, clientY, { clamp = false } = {}) {
    const p = this.placement();
    if (!p) return null;
    let x = Math.floor((clientX - p.left) / p.scale);
    let y = Math.floor((clientY - p.top) / p.scale);
    const inside = x >= 0 && y >= 0 && x < p.width && y < p.height;
    if (!inside && !clamp) return null;
    x = Math.min(p.width - 1, Math.max(0, x));
    y = Math.min(p.height - 1, Math.max(0, y));
    return { x, y };
  }

  // Picture pixels per CSS pixel, for relative moves; 1 before there is a picture.
  pixelsPerCssPixel() {
    const p = this.placement();
    return p ? 1 / p.scale : 1;
  }

  setCursor(cursor) {
    this.area.style.cursor = cursor;
  }
}
