#include "host/facilities/secret_store.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "host/base/glib_ptr.hpp"
#include "host/base/utf8_lossy.hpp"

namespace veloran {
namespace {

constexpr const char* kApplication = "application";
constexpr const char* kName = "name";

// Destroys a timer, so that it never fires, and drops our reference.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// libsecret keeps secrets in memory that it wipes when the last
// reference goes.
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A name as it appears in a message; a name that is not UTF-8 text still
// gives a message that is.
std::string quoted(const std::string& name) { return "\xE2\x80\x9C" + utf8_lossy(name) + "\xE2\x80\x9D"; }

}  // namespace

// One running operation. It is created by read/write/remove and adopted by
// exactly one GAsyncReadyCallback: libsecret's, or the refusal task's for a
// name that never reaches libsecret. Its cancellable is cancelled only after
// it has been taken off the owner's list, so a cancelled call never touches
// its owner again.
struct SecretStore::Call {
  using Answer = std::variant<ReadDone, Done>;

  Call(SecretStore& owner, std::string action, Answer answer)
      : owner(&owner),
        action(std::move(action)),
        answer(std::move(answer)),
        cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
        schema(secret_schema_ref(owner.schema_.get())) {}

  bool abandoned() const { return g_cancellable_is_cancelled(cancellable.get()); }
  void detach();
  static void fail(Answer& answer, Error error);
  Error failure(GError* error) const;

  static void on_read(GObject*, GAsyncResult* result, gpointer data) noexcept;
  static void on_stored(GObject*, GAsyncResult* result, gpointer data) noexcept;
  static void on_removed(GObject*, GAsyncResult* result, gpointer data) noexcept;
  static void on_refused(GObject*, GAsyncResult* result, gpointer data) noexcept;
  static gboolean on_time_limit(gpointer data) noexcept;
  static bool refuse_bad_name(const std::string& name, Call* call);

  SecretStore* owner;
  std::string action;  // e.g. "read the record “x”": names the record, never its text
  Answer answer;
  GObjectPtr<GCancellable> cancellable;
  SchemaPtr schema;  // libsecret may hold on to the schema until the call ends
  SourcePtr timer;
};

// Called before anyone is answered, so an answer that destroys the owner
// or starts a new call finds consistent state.
void SecretStore::Call::detach() {
  owner->running_.erase(this);
  owner = nullptr;
  timer.reset();
}

void SecretStore::Call::fail(Answer& answer, Error error) {
  std::visit(
      [&error](auto& done) {
        if (done) done(std::move(error));
      },
      answer);
}

Error SecretStore::Call::failure(GError* error) const {
  g_dbus_error_strip_remote_error(error);
  return make_error("the secret store could not " + action + ": " + error->message);
}

void SecretStore::Call::on_read(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->abandoned()) return;
  GErrorPtr error;
  SecretValuePtr value(secret_password_lookup_binary_finish(result, out_ptr(error)));
  call->detach();
  auto done = std::get<ReadDone>(std::move(call->answer));
  if (!done) return;
  if (error) return done(call->failure(error.get()));
  if (!value) return done(std::optional<std::string>());
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  done(std::optional<std::string>(std::in_place, bytes, length));
}

void SecretStore::Call::on_stored(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->abandoned()) return;
  GErrorPtr error;
  secret_password_store_finish(result, out_ptr(error));
  call->detach();
  if (error) return fail(call->answer, call->failure(error.get()));
  if (auto& done = std::get<Done>(call->answer)) done(Result<void>());
}

void SecretStore::Call::on_removed(GObject*, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->abandoned()) return;
  GErrorPtr error;
  // False without an error means there was nothing to remove, which is done too.
  secret_password_clear_finish(result, out_ptr(error));
  call->detach();
  if (error) return fail(call->answer, call->failure(error.get()));
  if (auto& done = std::get<Done>(call->answer)) done(Result<void>());
}

void SecretStore::Call::on_refused(GObject*, GAsyncResult*, gpointer data) noexcept {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->abandoned()) return;
  call->detach();
  fail(call->answer, make_error("the secret store could not " + call->action + ": the record name is not UTF-8 text"));
}

// libsecret drops a call without ever answering when an attribute is not
// UTF-8 text, so such a name is refused here, through a task that answers
// the way libsecret would: later, on the same main context.
bool SecretStore::Call::refuse_bad_name(const std::string& name, Call* call) {
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, call->cancellable.get(), on_refused, call));
  g_task_return_boolean(task.get(), FALSE);
  return true;
}

// The libsecret callback still owns the call. Cancelling may run that
// callback at once, so the call is not touched after the cancel.
gboolean SecretStore::Call::on_time_limit(gpointer data) noexcept {
  auto* call = static_cast<Call*>(data);
  Error error = make_error("the secret store did not answer a request to " + call->action + " within " +
                           call->owner->time_limit_text());
  Answer answer = std::move(call->answer);
  GObjectPtr<GCancellable> cancellable = call->cancellable;
  call->detach();
  g_cancellable_cancel(cancellable.get());
  fail(answer, std::move(error));
  return G_SOURCE_REMOVE;
}

SecretStore::SecretStore(std::string application_id, std::chrono::milliseconds timeout)
    : application_id_(std::move(application_id)),
      timeout_(timeout),
      schema_(secret_schema_new((application_id_ + ".Record").c_str(), SECRET_SCHEMA_NONE, kApplication,
                                SECRET_SCHEMA_ATTRIBUTE_STRING, kName, SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

SecretStore::~SecretStore() {
  for (Call* call : std::exchange(running_, {})) {
    GObjectPtr<GCancellable> cancellable = call->cancellable;
    call->owner = nullptr;
    call->timer.reset();
    g_cancellable_cancel(cancellable.get());
  }
}

// Registers the call and arms its time limit on the caller's main context,
// where libsecret will answer too. The returned pointer belongs to the
// callback that will adopt it.
SecretStore::Call* SecretStore::start(std::unique_ptr<Call> call) {
  const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(timeout_.count(), 0, G_MAXUINT);
  call->timer.reset(g_timeout_source_new(static_cast<guint>(milliseconds)));
  g_source_set_callback(call->timer.get(), Call::on_time_limit, call.get(), nullptr);
  g_source_attach(call->timer.get(), g_main_context_get_thread_default());
  running_.insert(call.get());
  return call.release();
}

std::string SecretStore::time_limit_text() const {
  const auto count = timeout_.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

void SecretStore::read(const std::string& name, ReadDone done) {
  Call* call = start(std::make_unique<Call>(*this, "read the record " + quoted(name), std::move(done)));
  if (Call::refuse_bad_name(name, call)) return;
  secret_password_lookup(schema_.get(), call->cancellable.get(), Call::on_read, call, kApplication,
                         application_id_.c_str(), kName, name.c_str(), nullptr);
}

void SecretStore::write(const std::string& name, const std::string& text, Done done) {
  Call* call = start(std::make_unique<Call>(*this, "store the record " + quoted(name), std::move(done)));
  if (Call::refuse_bad_name(name, call)) return;
  const std::string label = "Veloran: " + name;
  // libsecret copies the text into memory that it wipes on release, and
  // keeps it for as long as the call needs it; no other copy is made.
  SecretValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  secret_password_store_binary(schema_.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                               call->cancellable.get(), Call::on_stored, call, kApplication, application_id_.c_str(),
                               kName, name.c_str(), nullptr);
}

void SecretStore::remove(const std::string& name, Done done) {
  Call* call = start(std::make_unique<Call>(*this, "remove the record " + quoted(name), std::move(done)));
  if (Call::refuse_bad_name(name, call)) return;
  secret_password_clear(schema_.get(), call->cancellable.get(), Call::on_removed, call, kApplication,
                        application_id_.c_str(), kName, name.c_str(), nullptr);
}

}  // namespace veloran
