#pragma once
// The frames kept with a session's decisions: what the person saw when they
// decided. Each is stored once, named by the SHA-256 of its bytes as they
// came from the daemon, in the session's pictures folder; a session keeps
// at most a cap of them, and past it a picture is refused, not another one
// dropped (every picture stands beside a decision).

#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/result.hpp"

namespace veloran {

inline constexpr uint64_t kJournalPictureCap = 200ull * 1024 * 1024;

class JournalPictures {
 public:
  // `folder` is the session's folder; what its pictures folder holds counts
  // against the cap from the start.
  explicit JournalPictures(std::string folder, uint64_t cap = kJournalPictureCap);

  // Stores a frame ("png", "jpeg", "gif" or "webp") and answers its name
  // relative to the session's folder, "pictures/<hash>.<format>"; the same
  // bytes again give the same name and are not written twice. A picture is
  // complete once it has its name: it is written aside, synced and renamed.
  Result<std::string> store(std::string_view bytes, std::string_view format);

  uint64_t stored_bytes() const { return stored_; }
  uint64_t cap() const { return cap_; }

 private:
  std::string folder_;
  uint64_t cap_;
  uint64_t stored_ = 0;
};

}  // namespace veloran
