/*
 * Lets the page make HTTP requests through the host by turning named operations into calls on one
 * HttpClient. The page opens a request and gets a number, sends it under that number, then reads
 * the body under the new number in the answer until the end marker comes. Starting up builds the
 * client before the operations that use it, and the exit event writes its cookies to disk.
 */
#include <glib.h>

#include <filesystem>

#include "host/base/glib_ptr.hpp"
#include "host/base/stderr_writer.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/http/http_client.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

std::string decode_base64(const std::string& text) {
  gsize size = 0;
  // The decoded length comes from size, not from a terminator, so bodies with zero bytes survive
  // whole.
  GCharPtr bytes(reinterpret_cast<char*>(g_base64_decode(text.c_str(), &size)));
  return std::string(bytes.get(), size);
}

std::string encode_base64(const std::string& bytes) {
  GCharPtr text(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
  return text.get();
}

// An array of two-element arrays rather than an object, so order and repeated names are kept: two
// Set-Cookie headers stay two entries.
Json header_pairs(const std::vector<std::pair<std::string, std::string>>& headers) {
  Json pairs = Json::array();
  for (const auto& [name, value] : headers) pairs.push_back({name, value});
  return pairs;
}

// HTTP requests made by the host for the page: the page's grant limits them
// to the services' API hosts. Bodies travel as base64; each chunk read ends
// in the byte 0 and the end of the body is the single byte 1.
class HttpFacility final : public Facility {
 public:
  std::string_view name() const override { return "http"; }

  Result<void> init(App& app) override {
    const AppConfig& config = app.config();
    const std::filesystem::path cookies =
        std::filesystem::path(g_get_user_cache_dir()) / config.identity.identifier / ".cookies";
    HttpClientSettings settings{.scope = app.context().capability.http_scope,
                                .origin = kPageOrigin,
                                .user_agent = config.identity.product_name + "/" + config.identity.version,
                                .cookie_file = cookies};
    // The settings are passed by value, so they are still intact for the second attempt below.
    // ca_file isn't named above and so takes its default from the environment.
    auto client = HttpClient::create(app.resources(), settings);
    if (!client && settings.ca_file) {
      // A broken SSL_CERT_FILE must not keep the cockpit from starting: the
      // system's trust store serves instead.
      write_stderr_line("[cockpit] " + client.error().message + "; using the system's trust store");
      settings.ca_file.reset();
      client = HttpClient::create(app.resources(), settings);
    }
    if (!client) return client.error();
    client_ = std::move(*client);
    // Comes after client_ is set, because the handlers use it without a null check.
    add_operations(app.operations());
    return {};
  }

  void on_run_event(App&, const RunEvent& event) override {
    // client_ is still null at exit if init failed.
    if (event.kind != RunEventKind::Exit || !client_) return;
    (void)client_->save_cookies();  // a jar that can't be written is lost, not fatal
  }

 private:
  void add_operations(OperationTable& operations) {
    operations.add("http.open", [this](const Json& args, Reply reply) {
      HttpRequestSpec wanted{args.value("method", std::string("GET")), args.at("url").get<std::string>(), {}, {}};
      for (const auto& pair : args.value("headers", Json::array())) {
        wanted.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
      }
      // A missing or null body leaves wanted.body unset; the client refuses a GET or HEAD that has
      // one.
      if (const auto body = args.find("body"); body != args.end() && !body->is_null()) {
        wanted.body = decode_base64(body->get<std::string>());
      }
      auto rid = client_->open(std::move(wanted));
      reply(rid ? Result<Json>(Json(*rid)) : Result<Json>(rid.error()));
    });
    operations.add("http.send", [this](const Json& args, Reply reply) {
      client_->send(args.at("rid").get<ResourceId>(), [reply](Result<HttpResponseHead> head) {
        if (!head) return reply(head.error());
        reply(Json{{"status", head->status},
                   {"statusText", head->status_text},
                   {"url", head->url},
                   {"headers", header_pairs(head->headers)},
                   {"rid", head->body}});
      });
    });
    operations.add("http.readBody", [this](const Json& args, Reply reply) {
      client_->read_body(args.at("rid").get<ResourceId>(), [reply](Result<std::string> chunk) {
        if (!chunk) return reply(chunk.error());
        // The marker byte is encoded with the data: "hi" plus 0 becomes "aGkA", and the end byte 1
        // alone becomes "AQ==".
        reply(Json(encode_base64(*chunk)));
      });
    });
    // One handler serves both names, since the client looks the number up among requests first and
    // then among bodies.
    const auto cancel = [this](const Json& args, Reply reply) {
      reply(done_or_error(client_->cancel(args.at("rid").get<ResourceId>())));
    };
    operations.add("http.cancel", cancel);
    operations.add("http.cancelBody", cancel);
  }

  std::unique_ptr<HttpClient> client_;
};

}  // namespace

std::unique_ptr<Facility> make_http_facility() { return std::make_unique<HttpFacility>(); }

}  // namespace veloran
