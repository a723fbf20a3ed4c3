/*
 * Prints the area and the message to stderr, then aborts the process.
 */
#include "common/Check.h"

#include <cstdio>
#include <cstdlib>

namespace view_synthesis {

void CheckFailed(const char* area, const char* what) {
  std::fprintf(stderr, "%s: %s\n", area, what);
  std::abort();
}

}  // namespace view_synthesis
