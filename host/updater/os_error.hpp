#pragma once
// Failures of system calls carry the system's own text ("No space left on
// device"), which is what a person can act on.

#include <glib.h>

#include "host/base/result.hpp"

namespace veloran {

inline Error os_error(int error_number) { return make_error(g_strerror(error_number)); }

}  // namespace veloran
