#include "encoders/jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// jpeglib.h needs <cstdio> first; jerror.h needs jpeglib.h.
#include <jerror.h>

namespace qv::encoders {

#ifdef JCS_EXTENSIONS
namespace {

// libjpeg reports errors by calling back and never returning, so the compression runs in a
// frame that holds only trivially destructible state and is left with longjmp on error.
constexpr size_t kOutputChunk = 32768;

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Writes straight into the caller's byte buffer, which grows in chunks as the library fills it.
struct Destination {
  jpeg_destination_mgr pub;  // first: libjpeg hands back a pointer to it
  Bytes* out;
};

struct Job {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
  ImageView image;
  int quality;
  J_COLOR_SPACE space;
};

// Allocation failure must not unwind through the library's frames; it becomes a library error.
bool Grow(Bytes& out, size_t by) noexcept {
  try {
    out.resize(out.size() + by);
    return true;
  } catch (...) {
    return false;
  }
}

Destination& DestinationOf(j_compress_ptr cinfo) {
  return *reinterpret_cast<Destination*>(cinfo->dest);
}

void InitDestination(j_compress_ptr cinfo) {
  Destination& dest = DestinationOf(cinfo);
  const size_t used = dest.out->size();
  if (!Grow(*dest.out, kOutputChunk)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  dest.pub.next_output_byte = dest.out->data() + used;
  dest.pub.free_in_buffer = kOutputChunk;
}

// Called when the free space is used up, so the whole buffer holds JPEG bytes.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  Destination& dest = DestinationOf(cinfo);
  const size_t used = dest.out->size();
  if (!Grow(*dest.out, used > kOutputChunk ? used : kOutputChunk)) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  }
  dest.pub.next_output_byte = dest.out->data() + used;
  dest.pub.free_in_buffer = dest.out->size() - used;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  Destination& dest = DestinationOf(cinfo);
  dest.out->resize(dest.out->size() - dest.pub.free_in_buffer);
}

[[noreturn]] void ExitWithMessage(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void DropWarning(j_common_ptr) {}

void Configure(Job& job) {
  jpeg_compress_struct& c = job.cinfo;
  job.dest.pub.init_destination = InitDestination;
  job.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  job.dest.pub.term_destination = TermDestination;
  c.dest = &job.dest.pub;
  c.image_width = static_cast<JDIMENSION>(job.image.width);
  c.image_height = static_cast<JDIMENSION>(job.image.height);
  c.input_components = 4;
  c.in_color_space = job.space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, job.quality, TRUE);
  c.optimize_coding = FALSE;
  c.dct_method = JDCT_ISLOW;
}

// False with job.err.message set when the library failed.
bool Run(Job& job) {
  job.cinfo.err = jpeg_std_error(&job.err.pub);
  job.err.pub.error_exit = ExitWithMessage;
  job.err.pub.output_message = DropWarning;
  if (setjmp(job.err.jump) != 0) {
    jpeg_destroy_compress(&job.cinfo);
    return false;
  }
  jpeg_create_compress(&job.cinfo);
  Configure(job);
  jpeg_start_compress(&job.cinfo, TRUE);
  while (job.cinfo.next_scanline < job.cinfo.image_height) {
    // The library takes rows as writable pointers but only reads them.
    JSAMPROW row =
        const_cast<JSAMPROW>(job.image.data.data() + job.cinfo.next_scanline * job.image.stride);
    jpeg_write_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_compress(&job.cinfo);
  jpeg_destroy_compress(&job.cinfo);
  return true;
}

}  // namespace

Status CompressJpeg(const ImageView& image, int quality, PixelOrder order, Bytes& out) {
  if (!image.RowsFit()) return Fail("JPEG source rows reach beyond its pixel data");
  Job job{};
  job.dest.out = &out;
  job.image = image;
  job.quality = quality;
  job.space = order == PixelOrder::kRedFirst ? JCS_EXT_RGBA : JCS_EXT_BGRA;
  const size_t old_size = out.size();
  if (!Run(job)) {
    out.resize(old_size);
    return Fail(job.err.message);
  }
  return {};
}

#else  // a libjpeg without the extended colour spaces of libjpeg-turbo

Status CompressJpeg(const ImageView&, int, PixelOrder, Bytes&) {
  return Fail("JCS_EXT_RGBA is not supported (probably built without libjpeg-turbo)");
}

#endif

}  // namespace qv::encoders
