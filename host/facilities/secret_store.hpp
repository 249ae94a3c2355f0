#pragma once
// The page's named records in the desktop's Secret Service: one item per
// record name, keyed by the application identifier and the name.
//
// Every call is asynchronous and has a time limit, because a locked keyring
// can open an unlock prompt and leave a call unanswered for ever. Answers
// arrive on the thread-default main context of the caller, never inside the
// call itself. Record texts never appear in an error message or a log line.

#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "host/base/result.hpp"

namespace veloran {

class SecretStore {
 public:
  // `application_id` keys every item; calls fail after `timeout`.
  explicit SecretStore(std::string application_id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Cancels the calls still running; their callbacks are then not called.
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  using ReadDone = std::function<void(Result<std::optional<std::string>>)>;
  using Done = std::function<void(Result<void>)>;

  // The record's text, or none when there is no such record.
  void read(const std::string& name, ReadDone done);
  // Creates the record or replaces its text.
  void write(const std::string& name, const std::string& text, Done done);
  // Done also when there was no such record.
  void remove(const std::string& name, Done done);

 private:
  struct Call;  // one running operation
  struct SchemaUnref {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
  };
  using SchemaPtr = std::unique_ptr<SecretSchema, SchemaUnref>;

  Call* start(std::unique_ptr<Call> call);
  std::string time_limit_text() const;

  std::string application_id_;
  std::chrono::milliseconds timeout_;
  SchemaPtr schema_;
  std::unordered_set<Call*> running_;
};

}  // namespace veloran
