#include "host/facilities/deep_link_url.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/secret_store.hpp"
#include "host/facilities/sign_in/sign_in_handoff.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// The page's named records (its sign-in records) in the desktop's Secret
// Service. The texts pass through and are never written anywhere else.
// While the pending sign-in record exists, the window listens for that
// sign-in's callback (the handoff reads only the record's state).
class SecretsFacility final : public Facility {
 public:
  std::string_view name() const override { return "secrets"; }

  Result<void> init(App& app) override {
    store_ = std::make_unique<SecretStore>(app.config().identity.identifier);
    handoff_ = std::make_unique<SignInHandoff>(
        handoff_runtime_dir(), app.config().identity.identifier,
        [&app](const std::string& url) { app.emit_to_page(kNewUrlChannel, Json::array({url})); });
    auto& operations = app.operations();
    operations.add("secrets.read", [this](const Json& args, Reply reply) {
      store_->read(args.at("name").get<std::string>(), [reply](Result<std::optional<std::string>> text) {
        if (!text) return reply(text.error());
        reply(*text ? Json(**text) : Json(nullptr));
      });
    });
    // The endpoint follows the page's request, whatever the store answers:
    // after a failed write the page keeps the record in its memory.
    operations.add("secrets.write", [this](const Json& args, Reply reply) {
      const auto name = args.at("name").get<std::string>();
      const auto text = args.at("text").get<std::string>();
      handoff_->record_written(name, text);
      store_->write(name, text, [reply](Result<void> done) { reply(done_or_error(done)); });
    });
    operations.add("secrets.remove", [this](const Json& args, Reply reply) {
      const auto name = args.at("name").get<std::string>();
      handoff_->record_removed(name);
      store_->remove(name, [reply](Result<void> done) { reply(done_or_error(done)); });
    });
    return {};
  }

  void on_run_event(App&, const RunEvent& event) override {
    if (event.kind == RunEventKind::Exit) handoff_->stop();
  }

 private:
  std::unique_ptr<SecretStore> store_;
  std::unique_ptr<SignInHandoff> handoff_;
};

}  // namespace

std::unique_ptr<Facility> make_secrets_facility() { return std::make_unique<SecretsFacility>(); }

}  // namespace veloran
