/*
 * Returns freed heap memory to the system through glibc's malloc_trim.
 */
#include "common/memory_release.h"

#include <malloc.h>

namespace qv {

void ReleaseFreedMemory() { malloc_trim(0); }

}  // namespace qv
