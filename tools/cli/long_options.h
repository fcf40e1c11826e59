// The GNU-style command line of the project's own tools (qvdesk, qvsignal): "--name value" and
// "--name=value" options from a getopt_long table, no positional arguments. Each tool keeps its
// table and what each option sets; the scan and the number checks are the same for all.
// Not thread-safe: getopt keeps global state, so parse on one thread.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/error.h"

namespace qv::cli {

// Called for each option found, with the table's id and the option's argument (null for an
// option without one).
using OptionHandler = std::function<Status(int id, const char* argument)>;

// Hands every option of argv to handle, in order; fails on an option the table lacks, one whose
// argument is missing, and any argument that is not an option. Stops at the handler's first
// error and passes it on.
[[nodiscard]] Status ScanLongOptions(int argc, char** argv, const option* table,
                                     const OptionHandler& handle);

// The whole number text holds, within [min, max]; the error names the option --name.
[[nodiscard]] Result<int64_t> ParseWholeNumber(const char* name, std::string_view text, int64_t min,
                                               int64_t max);

}  // namespace qv::cli
