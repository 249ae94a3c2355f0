// The updater's own code on its own, for bench/update:
//   update_probe verify KEY_B64 SIGNATURE_B64 FILE
//   update_probe install URL KEY_B64 SIGNATURE_B64 TARGET
// `verify` checks a file the way a download is checked; `install` downloads
// URL into a scratch directory beside TARGET, verifies it and replaces
// TARGET with it, as the cockpit does for an AppImage. Each prints its time
// and its memory: the resident size before the work and the high-water mark
// after it (kB, from /proc/self/status).

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "host/updater/install_plan.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/package_download.hpp"

namespace {

using namespace veloran;

long status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

int report(const Result<void>& outcome, long baseline_kb, std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("ok %d\nms %.1f\nbaseline_kb %ld\nhwm_kb %ld\n", outcome.ok() ? 1 : 0, ms, baseline_kb,
              status_kb("VmHWM"));
  if (!outcome) std::fprintf(stderr, "update_probe: %s\n", outcome.error().message.c_str());
  return outcome ? 0 : 1;
}

int verify(const std::string& key, const std::string& signature, const std::string& file) {
  const long baseline = status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  return report(verify_minisign_file(key, signature, file), baseline, start);
}

int install(const std::string& url, const std::string& key, const std::string& signature, const std::string& target) {
  auto client = UpdateClient::create("Veloran-bench/1");
  if (!client) return report(client.error(), 0, std::chrono::steady_clock::now());
  auto verifier = MinisignVerifier::create(key, signature);
  if (!verifier) return report(verifier.error(), 0, std::chrono::steady_clock::now());
  const long baseline = status_kb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  auto plan = InstallPlan::prepare(BundleType::AppImage, target, signature);
  if (!plan) return report(plan.error(), baseline, start);
  std::optional<Result<DownloadedPackage>> downloaded;
  download_package(**client, url, {}, plan->payload_path(), std::move(*verifier), [](const DownloadEvent&) {},
                   [&](Result<DownloadedPackage> result) { downloaded = std::move(result); });
  while (!downloaded) g_main_context_iteration(nullptr, TRUE);
  if (!*downloaded) return report(downloaded->error(), baseline, start);
  auto& package = **downloaded;
  if (auto verified = package.verifier.finish(package.file.get()); !verified) return report(verified, baseline, start);
  package.file.reset();
  return report(plan->install(), baseline, start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) return verify(argv[2], argv[3], argv[4]);
  if (mode == "install" && argc == 6) return install(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr, "usage: update_probe verify KEY_B64 SIG_B64 FILE | install URL KEY_B64 SIG_B64 TARGET\n");
  return 2;
}
