#include "host/updater/update_check.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace veloran {
namespace {

// A release manifest is a few hundred bytes; an endpoint that sends more
// than this is not serving one.
constexpr size_t kManifestLimit = 1024 * 1024;

// The state of one check as it walks the endpoints.
struct CheckRun {
  UpdateClient& client;
  UpdateCheckRequest request;
  std::function<void(Result<std::optional<FoundUpdate>>)> done;
  size_t next = 0;
  // Kept for when the endpoints run out. A status outside 2xx does not set it, so an earlier
  // failure is what gets reported.
  std::optional<Error> last_error;
};

void decide(const std::shared_ptr<CheckRun>& run, ReleaseManifest manifest) {
  const auto current = parse_semver(run->request.target.current_version);
  if (!current) return run->done(current.error());
  if (!is_update(manifest, *current, run->request.downgrades)) return run->done(std::optional<FoundUpdate>());
  auto package = run->request.platform_key
                     ? choose_package_by_keys(manifest, {*run->request.platform_key})
                     : choose_package(manifest, run->request.target);
  if (!package) return run->done(package.error());
  run->done(std::optional<FoundUpdate>(FoundUpdate{std::move(manifest), std::move(*package)}));
}

void ask_next(std::shared_ptr<CheckRun> run) {
  if (run->next == run->request.endpoints.size()) {
    if (run->last_error) return run->done(*run->last_error);
    return run->done(make_error("Could not fetch a valid release JSON from the remote"));
  }
  auto url = endpoint_url(run->request.endpoints[run->next++], run->request.target);
  if (!url) return run->done(url.error());
  UpdateClient& client = run->client;
  BodyLimit limit{kManifestLimit, "the release manifest is larger than 1 MiB"};
  client.fetch(*url, run->request.headers, std::move(limit), [run](Result<UpdateResponse> response) {
    if (!response) {
      // A transport failure, or a body too large to be a manifest: the next
      // endpoint may still answer.
      run->last_error = response.error();
      return ask_next(run);
    }
    const unsigned status = response->status;
    // No content: the server says there is no update, whatever later
    // endpoints would say.
    if (status == 204) return run->done(std::optional<FoundUpdate>());
    if (status < 200 || status > 299) return ask_next(run);
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& e) {
      return run->done(make_error(e.what()));
    }
    auto manifest = parse_release_manifest(json);
    if (!manifest) {
      run->last_error = manifest.error();
      return ask_next(run);
    }
    decide(run, std::move(*manifest));
  });
}

}  // namespace

UpdateHeaders with_default_header(UpdateHeaders headers, const std::string& name, const std::string& value) {
  const bool present = std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return g_ascii_strcasecmp(header.first.c_str(), name.c_str()) == 0;
  });
  if (!present) headers.emplace_back(name, value);
  return headers;
}

void check_for_update(UpdateClient& client, UpdateCheckRequest request,
                      std::function<void(Result<std::optional<FoundUpdate>>)> done) {
  request.headers = with_default_header(std::move(request.headers), "Accept", "application/json");
  auto run = std::make_shared<CheckRun>(CheckRun{client, std::move(request), std::move(done), 0, std::nullopt});
  ask_next(std::move(run));
}

}  // namespace veloran
