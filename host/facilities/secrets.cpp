#include "host/facilities/facilities.hpp"
#include "host/facilities/secret_store.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// The page's named records (its sign-in records) in the desktop's Secret
// Service. The texts pass through and are never written anywhere else.
class SecretsFacility final : public Facility {
 public:
  std::string_view name() const override { return "secrets"; }

  Result<void> init(App& app) override {
    store_ = std::make_unique<SecretStore>(app.config().identity.identifier);
    auto& operations = app.operations();
    operations.add("secrets.read", [this](const Json& args, Reply reply) {
      store_->read(args.at("name").get<std::string>(), [reply](Result<std::optional<std::string>> text) {
        if (!text) return reply(text.error());
        reply(*text ? Json(**text) : Json(nullptr));
      });
    });
    operations.add("secrets.write", [this](const Json& args, Reply reply) {
      store_->write(args.at("name").get<std::string>(), args.at("text").get<std::string>(),
                    [reply](Result<void> done) { reply(done_or_error(done)); });
    });
    operations.add("secrets.remove", [this](const Json& args, Reply reply) {
      store_->remove(args.at("name").get<std::string>(),
                     [reply](Result<void> done) { reply(done_or_error(done)); });
    });
    return {};
  }

 private:
  std::unique_ptr<SecretStore> store_;
};

}  // namespace

std::unique_ptr<Facility> make_secrets_facility() { return std::make_unique<SecretsFacility>(); }

}  // namespace veloran
