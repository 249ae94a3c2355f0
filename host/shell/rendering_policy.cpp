/*
 * Chooses between GPU and CPU rendering from an override, Mesa's software switch and the facts
 * about the GL devices, in that order of precedence. choose_rendering handles the override and
 * leaves the rest to detect; the reason each of them records is what rendering_line prints. The
 * functions work only on their arguments and read no environment themselves.
 */
#include "host/shell/rendering_policy.hpp"

#include <algorithm>
#include <cctype>
#include <ranges>

namespace veloran {
namespace {

constexpr std::string_view kOverrideVariable = "VELORAN_RENDERING";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Ranges of different length are unequal, so "ye" does not pass for "yes". The casts are needed
  // because tolower is undefined for negative char values.
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Mesa's reading of a boolean variable: 1, true, y and yes turn it on.
bool mesa_true(const std::optional<std::string>& value) {
  if (!value) return false;
  return *value == "1" || equals_ignoring_case(*value, "true") || equals_ignoring_case(*value, "y") ||
         equals_ignoring_case(*value, "yes");
}

// Mesa's software rasteriser shows up as a device too; only a device backed
// by a kernel DRM driver is a GPU.
bool is_hardware(const GlDeviceFacts& device) {
  return !lists_extension(device.extensions, "EGL_MESA_device_software") && device.has_drm_file;
}

bool is_software(const GlDeviceFacts& device) { return lists_extension(device.extensions, "EGL_MESA_device_software"); }

RenderingChoice detect(std::span<const GlDeviceFacts> devices,
                       const std::optional<std::string>& libgl_always_software) {
  if (mesa_true(libgl_always_software)) {
    return {Rendering::Cpu, "LIBGL_ALWAYS_SOFTWARE=" + *libgl_always_software, std::nullopt};
  }
  // This has to come before the all_of below, which is true for an empty list and would report a
  // software renderer.
  if (devices.empty()) return {Rendering::Cpu, "no GL device found", std::nullopt};
  // One hardware device is enough: a software rasteriser listed beside a GPU still gives Gpu.
  if (std::ranges::any_of(devices, is_hardware)) return {Rendering::Gpu, "hardware GL renderer", std::nullopt};
  if (std::ranges::all_of(devices, is_software)) return {Rendering::Cpu, "software GL renderer", std::nullopt};
  // Reached when no device is hardware and at least one is not marked as software, such as a
  // device with neither the extension nor a DRM file.
  return {Rendering::Cpu, "no hardware GL renderer", std::nullopt};
}

}  // namespace

bool lists_extension(std::string_view extensions, std::string_view name) {
  // Whole words are compared, so looking for EGL_MESA_device does not match
  // EGL_MESA_device_software.
  for (const auto word : std::views::split(extensions, ' ')) {
    if (std::string_view(word.begin(), word.end()) == name) return true;
  }
  return false;
}

RenderingChoice choose_rendering(const std::optional<std::string>& override_value,
                                 std::span<const GlDeviceFacts> devices,
                                 const std::optional<std::string>& libgl_always_software) {
  const std::string variable(kOverrideVariable);
  // The match is exact and an unset variable equals neither word. "GPU" in capitals therefore
  // falls through to detection and gets the notice below, while an empty value is treated as
  // unset.
  if (override_value == "gpu") return {Rendering::Gpu, variable + "=gpu", std::nullopt};
  if (override_value == "cpu") return {Rendering::Cpu, variable + "=cpu", std::nullopt};
  RenderingChoice choice = detect(devices, libgl_always_software);
  if (override_value && !override_value->empty()) {
    choice.notice = "[cockpit] " + variable + "=" + *override_value + " ignored: it takes gpu or cpu";
  }
  return choice;
}

std::string rendering_line(const RenderingChoice& choice) {
  return std::string("[cockpit] rendering: ") + (choice.rendering == Rendering::Gpu ? "gpu" : "cpu") + " (" +
         choice.reason + ")";
}

}  // namespace veloran
