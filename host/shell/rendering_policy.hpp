#pragma once
// How the web view renders, decided once at start: on the GPU where a
// hardware GL renderer is found, in software elsewhere (VMs, remote desktops,
// machines without GPU drivers), where compositing on the CPU would only cost
// memory and time.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veloran {

enum class Rendering { Gpu, Cpu };

// What EGL reports about one of its devices.
struct GlDeviceFacts {
  std::string extensions;        // the device's EGL_EXTENSIONS string
  bool has_drm_file = false;     // it names a DRM device file or render node
};

struct RenderingChoice {
  Rendering rendering = Rendering::Cpu;
  std::string reason;                 // why, for the start-up line
  std::optional<std::string> notice;  // a line about an override that was ignored
};

// `override_value` is VELORAN_RENDERING and `libgl_always_software` is
// LIBGL_ALWAYS_SOFTWARE (nullopt when unset).
RenderingChoice choose_rendering(const std::optional<std::string>& override_value,
                                 std::span<const GlDeviceFacts> devices,
                                 const std::optional<std::string>& libgl_always_software);

// Whether a space-separated EGL extension list holds `name`.
bool lists_extension(std::string_view extensions, std::string_view name);

// "[cockpit] rendering: cpu (software GL renderer)".
std::string rendering_line(const RenderingChoice& choice);

}  // namespace veloran
