#pragma once
// The GL devices EGL can enumerate, without initialising a display (which
// costs 90–220 ms on a software renderer; this costs about 5 ms).

#include <vector>

#include "host/shell/rendering_policy.hpp"

namespace veloran {

// Empty when EGL cannot enumerate devices.
std::vector<GlDeviceFacts> probe_gl_devices();

}  // namespace veloran
