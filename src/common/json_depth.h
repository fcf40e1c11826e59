// How deep a JSON text nests, measured before it is parsed. Copying, printing and comparing a
// parsed JSON value recurse once per level, so a message of nothing but brackets from the network
// (a few hundred KiB) can run a thread out of stack after the parser took it; text from outside
// is refused above a small depth instead.
#pragma once

#include <string_view>

namespace qv {

// True when the text opens more than limit arrays or objects inside one another. Brackets inside
// strings do not count; text that is not JSON is left to the parser, whatever this says.
bool JsonNestsDeeperThan(std::string_view text, int limit);

}  // namespace qv
