/*
 * Checks how the choice between GPU and CPU rendering is made from three inputs: an override
 * value, the facts of the GL devices and the value of LIBGL_ALWAYS_SOFTWARE. All three are passed
 * as plain values, so no GPU is needed to run the tests. Each table row gives the inputs, the
 * expected log line and an optional notice. A second test covers the extension lookup on its own.
 */
#include "host/shell/rendering_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace veloran {
namespace {

// The flag tells whether the device names a DRM file. This one lists the render node extension but
// names no file, so the extension text alone does not prove hardware.
const GlDeviceFacts kMesaSoftware{"EGL_MESA_device_software EGL_EXT_device_drm_render_node", false};
const GlDeviceFacts kGpuRenderNode{"EGL_EXT_device_drm EGL_EXT_device_drm_render_node", true};
const GlDeviceFacts kDeviceWithoutDrm{"EGL_EXT_device_query_name", false};
// A software device that still names a file (vgem, a virtual GPU without 3D).
const GlDeviceFacts kSoftwareWithFile{"EGL_MESA_device_software EGL_EXT_device_drm", true};

struct Case {
  std::string name;
  std::optional<std::string> override_value;
  std::vector<GlDeviceFacts> devices;
  std::optional<std::string> libgl_always_software;
  std::string line;
  std::optional<std::string> notice;
};

// A valid override wins over everything, even with no device at all. Next comes
// LIBGL_ALWAYS_SOFTWARE, which forces the CPU for `1` or `True` but not for `0` or an empty value.
// Last come the devices: one that is not software and names a file is enough for the GPU, even
// beside a software one. The override is case-sensitive: `GPU` gives a notice and the choice goes
// on as if none were set.
const std::vector<Case> kCases = {
    {"override gpu on a software renderer", "gpu", {kMesaSoftware}, std::nullopt,
     "[cockpit] rendering: gpu (VELORAN_RENDERING=gpu)", std::nullopt},
    {"override cpu on a GPU", "cpu", {kGpuRenderNode}, std::nullopt,
     "[cockpit] rendering: cpu (VELORAN_RENDERING=cpu)", std::nullopt},
    {"override gpu beats LIBGL_ALWAYS_SOFTWARE", "gpu", {}, "1",
     "[cockpit] rendering: gpu (VELORAN_RENDERING=gpu)", std::nullopt},
    {"unknown override is ignored", "GPU", {kGpuRenderNode}, std::nullopt,
     "[cockpit] rendering: gpu (hardware GL renderer)",
     "[cockpit] VELORAN_RENDERING=GPU ignored: it takes gpu or cpu"},
    {"unknown override on a software renderer", "auto", {kMesaSoftware}, std::nullopt,
     "[cockpit] rendering: cpu (software GL renderer)",
     "[cockpit] VELORAN_RENDERING=auto ignored: it takes gpu or cpu"},
    {"empty override means none", "", {kGpuRenderNode}, std::nullopt,
     "[cockpit] rendering: gpu (hardware GL renderer)", std::nullopt},
    {"software device only", std::nullopt, {kMesaSoftware}, std::nullopt,
     "[cockpit] rendering: cpu (software GL renderer)", std::nullopt},
    {"software device naming a DRM file", std::nullopt, {kSoftwareWithFile}, std::nullopt,
     "[cockpit] rendering: cpu (software GL renderer)", std::nullopt},
    {"hardware device with a render node", std::nullopt, {kGpuRenderNode}, std::nullopt,
     "[cockpit] rendering: gpu (hardware GL renderer)", std::nullopt},
    {"hardware device beside the software one", std::nullopt, {kMesaSoftware, kGpuRenderNode}, std::nullopt,
     "[cockpit] rendering: gpu (hardware GL renderer)", std::nullopt},
    {"non-software device without a DRM file", std::nullopt, {kDeviceWithoutDrm}, std::nullopt,
     "[cockpit] rendering: cpu (no hardware GL renderer)", std::nullopt},
    {"no devices", std::nullopt, {}, std::nullopt, "[cockpit] rendering: cpu (no GL device found)", std::nullopt},
    {"LIBGL_ALWAYS_SOFTWARE=1 on a GPU", std::nullopt, {kGpuRenderNode}, "1",
     "[cockpit] rendering: cpu (LIBGL_ALWAYS_SOFTWARE=1)", std::nullopt},
    {"LIBGL_ALWAYS_SOFTWARE=true", std::nullopt, {kGpuRenderNode}, "True",
     "[cockpit] rendering: cpu (LIBGL_ALWAYS_SOFTWARE=True)", std::nullopt},
    {"LIBGL_ALWAYS_SOFTWARE=0 leaves the GPU", std::nullopt, {kGpuRenderNode}, "0",
     "[cockpit] rendering: gpu (hardware GL renderer)", std::nullopt},
    {"LIBGL_ALWAYS_SOFTWARE empty leaves the GPU", std::nullopt, {kGpuRenderNode}, "",
     "[cockpit] rendering: gpu (hardware GL renderer)", std::nullopt},
};

TEST(RenderingPolicy, ChoosesFromOverrideDevicesAndMesaSwitch) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RenderingChoice choice = choose_rendering(c.override_value, c.devices, c.libgl_always_software);
    EXPECT_EQ(rendering_line(choice), c.line);
    // Derives the expected enum from the start of the expected line, so a row states its result
    // once and the two cannot disagree.
    EXPECT_EQ(choice.rendering, c.line.starts_with("[cockpit] rendering: gpu") ? Rendering::Gpu : Rendering::Cpu);
    EXPECT_EQ(choice.notice, c.notice);
  }
}

TEST(RenderingPolicy, MatchesWholeExtensionNamesOnly) {
  EXPECT_TRUE(lists_extension("EGL_EXT_device_drm EGL_MESA_device_software", "EGL_MESA_device_software"));
  EXPECT_FALSE(lists_extension("EGL_MESA_device_software_x", "EGL_MESA_device_software"));
  // The wanted name is the beginning of a longer one here. A plain substring search would report
  // it as listed, so names have to be compared up to the space or the end of the text.
  EXPECT_FALSE(lists_extension("EGL_EXT_device_drm_render_node", "EGL_EXT_device_drm"));
  EXPECT_FALSE(lists_extension("", "EGL_EXT_device_drm"));
}

}  // namespace
}  // namespace veloran
