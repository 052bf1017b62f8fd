// What the cairo back ends share: a failed status as an exception, and output into a string.
#pragma once

#include <cairo.h>

#include <stdexcept>
#include <string>

namespace lptview {

inline void check(cairo_status_t status, const std::string& what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(what + ": " + cairo_status_to_string(status));
  }
}

// A cairo write function that appends to the std::string its closure points to.
inline cairo_status_t appendToString(void* closure, const unsigned char* data,
                                     unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace lptview
