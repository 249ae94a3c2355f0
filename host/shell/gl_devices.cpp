/*
 * Lists the EGL devices with their extension strings and whether each names a device file.
 * Enumeration goes through extension functions, so support is checked first, and any failure on
 * the way gives an empty list.
 */
#include "host/shell/gl_devices.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <string_view>

namespace veloran {
namespace {

// A device string is only asked for when the device lists the extension
// that defines it; Mesa's software device lists the render-node extension
// and answers with no file.
bool names_file(PFNEGLQUERYDEVICESTRINGEXTPROC query, EGLDeviceEXT device, const char* extensions,
                std::string_view extension, EGLint name) {
  if (!extensions || !lists_extension(extensions, extension)) return false;
  const char* file = query(device, name);
  return file && *file;
}

}  // namespace

std::vector<GlDeviceFacts> probe_gl_devices() {
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Either extension will do. It is checked before the lookup because eglGetProcAddress may return
  // a pointer even for a function that is not supported.
  if (!client_extensions || !(lists_extension(client_extensions, "EGL_EXT_device_enumeration") ||
                              lists_extension(client_extensions, "EGL_EXT_device_base"))) {
    return {};
  }
  const auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  const auto query_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return {};

  EGLint count = 0;
  // With no array this call only asks for the number of devices, which sizes the array for the
  // second call.
  if (!query_devices(0, nullptr, &count) || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return {};
  // The second call may write fewer devices than the first announced; the unused tail is cut off.
  devices.resize(static_cast<size_t>(count));

  std::vector<GlDeviceFacts> facts;
  for (EGLDeviceEXT device : devices) {
    const char* extensions = query_string(device, EGL_EXTENSIONS);
    // A device without an extension string is still listed, with an empty one.
    facts.push_back({extensions ? extensions : "",
                     names_file(query_string, device, extensions, "EGL_EXT_device_drm", EGL_DRM_DEVICE_FILE_EXT) ||
                         names_file(query_string, device, extensions, "EGL_EXT_device_drm_render_node",
                                    EGL_DRM_RENDER_NODE_FILE_EXT)});
  }
  return facts;
}

}  // namespace veloran
