#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// Checks of programming mistakes (a picture of the wrong size handed to a
// filter, a code from outside a table) that stay on in every build. Bad input
// is never checked this way: it gets its message and status.
namespace view_synthesis {

// Prints "<area>: <what>" on stderr and aborts.
[[noreturn]] void CheckFailed(const char* area, const char* what);

inline void Check(bool condition, const char* area, const char* what) {
  if (!condition) CheckFailed(area, what);
}

// The one way an allocation failure is reported: a new T, or null when memory
// runs out, so that callers test one pointer and return their failure status.
template <class T, class... Args>
std::unique_ptr<T> TryMake(Args&&... args) {
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Fills a container with count copies of value; false when memory runs out.
template <class Container, class Value>
bool TryAssign(Container& container, size_t count, const Value& value) {
  try {
    container.assign(count, value);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace view_synthesis
