#include <map>
#include <memory>
#include <optional>

#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"
#include "host/updater/appimage_target.hpp"
#include "host/updater/install_plan.hpp"
#include "host/updater/package_download.hpp"
#include "host/updater/update_check.hpp"
#include "host/updater/updater_config.hpp"

namespace veloran {
namespace {

// An update found by a check, kept until the page lets it go; a download
// alone leaves its verified package here for a later install.
struct UpdateRecord {
  FoundUpdate found;
  UpdateHeaders headers;  // those the check was given
  struct Prepared {
    std::shared_ptr<InstallPlan> plan;
  };
  // Null until a plain download has been verified, and null again once an install has taken it.
  std::shared_ptr<Prepared> prepared;
};

// The HTTPS client's trusted roots come from the system store these name; a
// relaunched instance inherits them.
void default_certificate_locations() {
  // FALSE leaves a value already in the environment alone, so a user's own setting wins and
  // repeated calls change nothing.
  g_setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", FALSE);
  g_setenv("SSL_CERT_DIR", "/etc/ssl/certs", FALSE);
}

// Accepts two shapes: {"A": "1"} and [["A", "1"]] both give the single pair (A, 1). A missing or
// null entry means no headers, while one malformed entry refuses the whole call. Only the list
// form can carry the same name twice, and both pairs are then kept in order.
Result<UpdateHeaders> headers_from(const Json& args) {
  UpdateHeaders headers;
  const auto found = args.find("headers");
  if (found == args.end() || found->is_null()) return headers;
  if (found->is_object()) {
    for (const auto& [name, value] : found->items()) {
      if (!value.is_string()) return make_error("header " + name + " must be a string");
      headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
  }
  if (!found->is_array()) return make_error("headers must be an object or a list of pairs");
  for (const auto& pair : *found) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return make_error("headers must be an object or a list of pairs");
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

// Only a non-negative JSON integer passes; -1, 1.5 and "3" are all refused before the resource
// table is asked.
Result<ResourceId> rid_from(const Json& args) {
  const auto rid = args.find("rid");
  if (rid == args.end() || !rid->is_number_unsigned()) return make_error("rid must be a resource id");
  return rid->get<ResourceId>();
}

// Check, download, install: the self-update. The check asks the endpoints
// for the release manifest; the download goes straight to a file beside
// what it will replace, its signature checked before anything is installed.
class UpdaterFacility final : public Facility {
 public:
  std::string_view name() const override { return "updater"; }

  // A bad updater configuration fails here and so stops the application from being built. A
  // missing target or program path does not: the error stays in its field and is the answer when a
  // check or a download needs the value.
  Result<void> init(App& app) override {
    const AppConfig& config = app.config();
    if (auto valid = validate_updater_config(config.updater); !valid) return valid;
    app_ = &app;
    user_agent_ = config.identity.product_name + "/" + config.identity.version;
    format_ = bundle_type_from_name(config.bundle_type);
    target_ = make_update_target(config.identity.version, format_);
    // The AppImage runtime names the file it started from; later changes to
    // the environment do not move the update elsewhere.
    program_ = appimage_target_path();
    add_operations(app.operations());
    return {};
  }

 private:
  // The handlers hold a bare pointer to this facility. App declares its facilities before its
  // operation table, so the table and its handlers are destroyed first.
  void add_operations(OperationTable& operations) {
    operations.add("updater.check", [this](const Json& args, Reply reply) { check(args, std::move(reply)); });
    operations.add("updater.downloadAndInstall", [this](const Json& args, Reply reply) {
      download(args, /*then_install=*/true, std::move(reply));
    });
    operations.add("updater.download", [this](const Json& args, Reply reply) {
      download(args, /*then_install=*/false, std::move(reply));
    });
    operations.add("updater.install", [this](const Json& args, Reply reply) { install(args, std::move(reply)); });
  }

  // The returned pointer stays owned by this facility. Calls without a timeout or proxy share one
  // client; the certificate defaults are set before either kind is created.
  Result<UpdateClient*> client(const UpdateClientOptions& options) {
    default_certificate_locations();
    if (options.timeout_ms || options.proxy) {
      // Calls with limits of their own get a client made with them, kept
      // while the program runs: a transfer still running must keep its own.
      const auto key = std::make_pair(options.timeout_ms.value_or(0), options.proxy.value_or(""));
      // A first use inserts a null entry. If creation fails the entry stays null, so the next call
      // with the same limits tries again.
      auto& own = custom_clients_[key];
      if (!own) {
        auto created = UpdateClient::create(user_agent_, options);
        if (!created) return created.error();
        own = std::move(*created);
      }
      return own.get();
    }
    if (!client_) {
      auto created = UpdateClient::create(user_agent_);
      if (!created) return created.error();
      client_ = std::move(*created);
    }
    return client_.get();
  }

  // Answers with an error, with null when there is no update, or with the update's metadata plus
  // the rid of the stored record.
  void check(const Json& args, Reply reply) {
    if (!target_) return reply(target_.error());
    auto headers = headers_from(args);
    if (!headers) return reply(headers.error());
    UpdateClientOptions options;
    // Unlike bad headers, a timeout or proxy of the wrong type is ignored and the call goes on
    // without it.
    if (const auto timeout = args.find("timeout"); timeout != args.end() && timeout->is_number_unsigned()) {
      options.timeout_ms = timeout->get<uint64_t>();
    }
    if (const auto proxy = args.find("proxy"); proxy != args.end() && proxy->is_string()) {
      options.proxy = proxy->get<std::string>();
    }
    auto http = client(options);
    if (!http) return reply(http.error());
    UpdateCheckRequest request{.endpoints = app_->config().updater.endpoints,
                               .target = *target_,
                               .headers = *headers,
                               .downgrades = args.value("allowDowngrades", false) ? Downgrades::Allowed
                                                                                   : Downgrades::Refused,
                               .platform_key = std::nullopt};
    // The page may name the platform key itself; otherwise it stays unset in the request.
    if (const auto key = args.find("target"); key != args.end() && key->is_string()) {
      request.platform_key = key->get<std::string>();
    }
    check_for_update(**http, std::move(request),
                     [this, headers = *headers, reply](Result<std::optional<FoundUpdate>> found) {
                       if (!found) return reply(found.error());
                       if (!*found) return reply(Json(nullptr));
                       // The metadata must be built before the next step moves the found update,
                       // manifest included, into the record.
                       auto metadata = update_metadata((*found)->manifest, target_->current_version);
                       if (!metadata) return reply(metadata.error());
                       auto record = std::make_shared<UpdateRecord>(UpdateRecord{std::move(**found), headers, nullptr});
                       (*metadata)["rid"] = app_->resources().add(std::move(record));
                       reply(std::move(*metadata));
                     });
  }

  // One download or install at a time: a second would race the first for
  // the same program file or package manager.
  static constexpr const char* kBusyMessage = "an update is already being downloaded or installed";

  // Marks a download or install as running until `reply` answers it.
  Reply while_busy(Reply reply) {
    busy_ = true;
    return [this, reply = std::move(reply)](Result<Json> result) {
      busy_ = false;
      reply(std::move(result));
    };
  }

  void download(const Json& args, bool then_install, Reply reply) {
    if (busy_) return reply(make_error(kBusyMessage));
    auto rid = rid_from(args);
    if (!rid) return reply(rid.error());
    auto held = app_->resources().get<UpdateRecord>(*rid);
    if (!held) return reply(held.error());
    // The operation works on a copy: the page may let the record go meanwhile.
    const UpdateRecord record = **held;
    std::string channel = args.value("channel", std::string());
    auto extra = headers_from(args);
    if (!extra) return reply(extra.error());
    UpdateHeaders headers = record.headers;
    headers.insert(headers.end(), extra->begin(), extra->end());

    if (!program_) return reply(program_.error());
    auto plan = InstallPlan::prepare(format_, *program_, record.found.package.signature);
    if (!plan) return reply(plan.error());
    auto verifier = MinisignVerifier::create(app_->config().updater.public_key, record.found.package.signature);
    if (!verifier) return reply(verifier.error());
    auto http = client({});
    if (!http) return reply(http.error());

    auto shared_plan = std::make_shared<InstallPlan>(std::move(*plan));
    const std::string payload = shared_plan->payload_path();
    App* app = app_;
    reply = while_busy(std::move(reply));
    download_package(
        **http, record.found.package.url, headers, payload, std::move(*verifier),
        [app, channel](const DownloadEvent& event) {
          if (!channel.empty()) app->emit_to_page(channel, download_event_json(event));
        },
        [app, rid = *rid, shared_plan, then_install, reply = std::move(reply)](
            Result<DownloadedPackage> downloaded) mutable {
          if (!downloaded) return reply(downloaded.error());
          // Checking a legacy signature reads the whole file, and installing
          // writes and syncs files or waits for the package manager: both off
          // the main thread. The reply goes there and back by move, so that
          // nothing of it is left to be released on the worker.
          auto package = std::make_shared<DownloadedPackage>(std::move(*downloaded));
          app->workers().submit([app, rid, shared_plan, then_install, package, reply = std::move(reply)]() mutable {
            Result<void> outcome = package->verifier.finish(package->file.get());
            package->file.reset();
            if (outcome && then_install) outcome = shared_plan->install();
            run_on_main([app, rid, shared_plan, then_install, outcome, reply = std::move(reply)] {
              if (outcome && !then_install) {
                if (auto record = app->resources().get<UpdateRecord>(rid)) {
                  (*record)->prepared = std::make_shared<UpdateRecord::Prepared>(UpdateRecord::Prepared{shared_plan});
                }
              }
              reply(outcome ? Result<Json>(Json(nullptr)) : Result<Json>(outcome.error()));
            });
          });
        });
  }

  void install(const Json& args, Reply reply) {
    if (busy_) return reply(make_error(kBusyMessage));
    auto rid = rid_from(args);
    if (!rid) return reply(rid.error());
    auto held = app_->resources().get<UpdateRecord>(*rid);
    if (!held) return reply(held.error());
    auto prepared = std::exchange((*held)->prepared, nullptr);
    if (!prepared) return reply(make_error("the update has not been downloaded"));
    reply = while_busy(std::move(reply));
    app_->workers().submit([prepared, reply = std::move(reply)]() mutable {
      Result<void> outcome = prepared->plan->install();
      run_on_main([outcome, reply = std::move(reply)] {
        reply(outcome ? Result<Json>(Json(nullptr)) : Result<Json>(outcome.error()));
      });
    });
  }

  App* app_ = nullptr;
  std::string user_agent_;
  BundleType format_ = BundleType::Unknown;
  Result<UpdateTarget> target_ = make_error("the updater is not initialised");
  Result<std::string> program_ = make_error("the updater is not initialised");
  bool busy_ = false;  // a download or install runs (main thread only)
  std::unique_ptr<UpdateClient> client_;
  std::map<std::pair<uint64_t, std::string>, std::unique_ptr<UpdateClient>> custom_clients_;
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility() { return std::make_unique<UpdaterFacility>(); }

}  // namespace veloran
