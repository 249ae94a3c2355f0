#pragma once
// Downloading a package: the body goes straight to a file while the
// signature's hash is fed, so a large package never has to fit in memory,
// and the page hears Started, Progress for every chunk, and Finished.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/base/result.hpp"
#include "host/base/unique_fd.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/update_client.hpp"

namespace veloran {

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<uint64_t> content_length;  // Started
  uint64_t chunk_length = 0;               // Progress
};

// {"event": "Started", "data": {"contentLength": N | null}}, {"event":
// "Progress", "data": {"chunkLength": N}} or {"event": "Finished"}.
nlohmann::json download_event_json(const DownloadEvent& event);

struct DownloadedPackage {
  UniqueFd file;  // the whole package, written and synced, open for reading
  MinisignVerifier verifier;  // has seen every byte; `finish` checks it
};

// GETs `url` into a new file at `path` ("Accept: application/octet-stream"
// unless the headers name one). The file is created afresh, never opened
// where something already lies.
void download_package(UpdateClient& client, const std::string& url, const UpdateHeaders& headers,
                      const std::string& path, MinisignVerifier verifier,
                      std::function<void(const DownloadEvent&)> on_event,
                      std::function<void(Result<DownloadedPackage>)> done);

}  // namespace veloran
