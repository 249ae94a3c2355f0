/*
 * Streams a package from the update client into a new file and feeds the same bytes to the
 * signature verifier. `download_package` opens the file, then hands the client callbacks that
 * share one Download. Each chunk is counted, written, hashed and reported, in that order. At the
 * end the file and verifier move to `done`, whose receiver still has to call `finish`, since no
 * signature is judged here.
 */
#include "host/updater/package_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "host/base/c_callback.hpp"
#include "host/updater/os_error.hpp"
#include "host/updater/update_check.hpp"

namespace veloran {
namespace {

Result<void> write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // A short write leaves the rest in the span for the next round; an empty chunk writes nothing
    // and succeeds.
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

// The file and the verifier travel with the transfer; the result takes them.
struct Download {
  UniqueFd file;
  MinisignVerifier verifier;
  // Empty when no length was announced; the size check is then skipped.
  std::optional<uint64_t> promised;  // the Content-Length
  uint64_t received = 0;
};

}  // namespace

nlohmann::json download_event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? nlohmann::json(*event.content_length) : nullptr}}}};
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

void download_package(UpdateClient& client, const std::string& url, const UpdateHeaders& headers,
                      const std::string& path, MinisignVerifier verifier,
                      std::function<void(const DownloadEvent&)> on_event,
                      std::function<void(Result<DownloadedPackage>)> done) {
  // Opened for reading too, because the verifier's `finish` may map the file through this same
  // descriptor.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) {
    // errno is saved at once, since later calls may overwrite it before the deferred `done` runs.
    const int error = errno;
    return run_soon([done = std::move(done), error] { done(os_error(error)); });
  }
  // The callbacks are separate closures that need the same file, verifier and count, so they share
  // ownership, which also keeps the file open for as long as the client holds any of them.
  auto download = std::make_shared<Download>(Download{std::move(file), std::move(verifier), std::nullopt, 0});
  DownloadSink sink{
      .started =
          [download, on_event](std::optional<uint64_t> length) {
            download->promised = length;
            on_event(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
          },
      .chunk =
          [download, on_event](std::span<const uint8_t> chunk) -> Result<void> {
            download->received += chunk.size();
            // Checked before writing: with 1000 bytes promised, chunks of 600 and 500 make 1100,
            // and the second is refused without reaching the file or the hash.
            if (download->promised && download->received > *download->promised) {
              return make_error("the package is larger than the " + std::to_string(*download->promised) +
                                " bytes its Content-Length promised");
            }
            if (auto written = write_all(download->file.get(), chunk); !written) return written;
            download->verifier.update(std::as_bytes(chunk));
            on_event(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
            return {};
          },
  };
  client.download(url, with_default_header(headers, "Accept", "application/octet-stream"), std::move(sink),
                  [download, on_event, done = std::move(done)](Result<void> outcome) {
                    // A failed transfer ends with `done` alone; the page hears no Finished event.
                    if (!outcome) return done(outcome.error());
                    // Finished means the transfer is over, not that the package is accepted: the
                    // sync below can still fail.
                    on_event(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
                    // Whole on disk before anything is installed from it.
                    if (::fsync(download->file.get()) != 0) return done(os_error(errno));
                    done(DownloadedPackage{std::move(download->file), std::move(download->verifier)});
                  });
}

}  // namespace veloran
