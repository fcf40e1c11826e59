#include "cli/long_options.h"

#include <charconv>

namespace qv::cli {

Status ScanLongOptions(int argc, char** argv, const option* table, const OptionHandler& handle) {
  optind = 0;  // a fresh scan, also when called more than once
  opterr = 0;
  for (int id; (id = getopt_long(argc, argv, "", table, nullptr)) != -1;) {
    if (id == '?' || id == ':') {
      return Fail(Sprintf("bad option \"%s\" (see --help)", argv[optind - 1]));
    }
    QV_RETURN_IF_ERROR(handle(id, optarg));
  }
  if (optind < argc) return Fail(Sprintf("unexpected argument \"%s\"", argv[optind]));
  return {};
}

Result<int64_t> ParseWholeNumber(const char* name, std::string_view text, int64_t min,
                                 int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return Fail(Sprintf("--%s wants a whole number from %lld to %lld, not \"%.*s\"", name,
                        static_cast<long long>(min), static_cast<long long>(max),
                        static_cast<int>(text.size()), text.data()));
  }
  return value;
}

}  // namespace qv::cli
