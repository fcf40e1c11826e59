// Writes payloads of the real delta payload writer for the page's unit test (payload_test.mjs),
// so that the page's reader is checked against what the agent sends rather than against a second
// reading of the format. usage: web_delta_fixture <output dir>
// Writes picture.bgra (the source picture, 4 bytes per pixel, blue first), key.bin, delta.bin and
// fixture.json, which says what the payloads must hold.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/image.h"
#include "encoders/delta_format.h"

namespace {

using qv::encoders::DirtyRect;

constexpr int64_t kWidth = 64;
constexpr int64_t kHeight = 48;
constexpr uint32_t kKeyIndex = 7;
constexpr uint32_t kDeltaIndex = 0x01020304;  // every byte distinct: byte order shows

// A picture whose every pixel differs from its neighbours, so that an offset error shows.
qv::RgbaImage Picture() {
  qv::RgbaImage image(kWidth, kHeight);
  for (int64_t y = 0; y < kHeight; ++y) {
    for (int64_t x = 0; x < kWidth; ++x) {
      uint8_t* p = image.pix.data() + y * image.stride + x * 4;
      p[0] = static_cast<uint8_t>(x * 4);        // blue
      p[1] = static_cast<uint8_t>(y * 5);        // green
      p[2] = static_cast<uint8_t>(255 - x - y);  // red
      p[3] = static_cast<uint8_t>(x + y);        // alpha: not opaque, the page must make it so
    }
  }
  return image;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string RectJson(const DirtyRect& r) {
  return "{\"x\":" + std::to_string(r.X) + ",\"y\":" + std::to_string(r.Y) +
         ",\"width\":" + std::to_string(r.Width) + ",\"height\":" + std::to_string(r.Height) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const qv::RgbaImage picture = Picture();
  const qv::encoders::ImageView view = qv::encoders::ViewOf(picture);

  std::vector<uint8_t> key;
  std::vector<uint8_t> delta;
  // A raw rectangle (4 x 4), one sent as JPEG (40 x 30: above 4096 pixel bytes) and an empty one
  // that the writer leaves out.
  const std::vector<DirtyRect> rects = {{10, 6, 4, 4}, {8, 16, 40, 30}, {0, 0, 0, 5}};
  if (auto s = qv::encoders::WriteKeyFrame(kKeyIndex, view, 90, key); !s) {
    std::fprintf(stderr, "key frame: %s\n", s.error().message().c_str());
    return 1;
  }
  if (auto s = qv::encoders::WriteDeltaFrame(kDeltaIndex, view, rects, delta); !s) {
    std::fprintf(stderr, "delta frame: %s\n", s.error().message().c_str());
    return 1;
  }
  const std::string json =
      "{\"width\":" + std::to_string(kWidth) + ",\"height\":" + std::to_string(kHeight) +
      ",\"keyIndex\":" + std::to_string(kKeyIndex) + ",\"deltaIndex\":" +
      std::to_string(kDeltaIndex) + ",\"rects\":[" + RectJson(rects[0]) + "," +
      RectJson(rects[1]) + "],\"encodings\":[0,1]}\n";
  const bool ok = Write(dir + "/picture.bgra", picture.pix) && Write(dir + "/key.bin", key) &&
                  Write(dir + "/delta.bin", delta) &&
                  Write(dir + "/fixture.json", std::vector<uint8_t>(json.begin(), json.end()));
  if (!ok) std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
