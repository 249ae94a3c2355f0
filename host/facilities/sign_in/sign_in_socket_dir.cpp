/*
 * Opens the private folder that holds the sign-in sockets, builds socket addresses inside it and
 * reads a peer's user. Each level is opened relative to the descriptor of its parent, and the
 * checks run on the opened descriptor, so what was checked is also what gets used. The address in
 * turn is built on the final descriptor instead of the folder's path.
 */
#include "host/facilities/sign_in/sign_in_socket_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veloran {
namespace {

Error dir_error(const std::string& what, int error) { return make_error(what + ": " + std::strerror(error)); }

// One level below `parent`, never through a symlink; private to this user.
Result<UniqueFd> open_private_level(int parent, const char* name, bool create) {
  bool made = false;
  if (create) {
    if (mkdirat(parent, name, 0700) == 0) {
      // Only a level made here gets its mode set below; an existing one is judged as it is.
      made = true;
    } else if (errno != EEXIST) {
      return dir_error(std::string("cannot create ") + name, errno);
    }
  }
  UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return dir_error(std::string("cannot open ") + name, errno);
  // The creation mode passed through the umask; this user must be able to enter.
  if (made) fchmod(fd.get(), 0700);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return dir_error(std::string("cannot inspect ") + name, errno);
  // Any permission bit for group or others disqualifies the folder: 0750 & 077 leaves 050 and is
  // refused, 0700 leaves 0.
  if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    return make_error(std::string(name) + " belongs to another user or is open to others");
  }
  return fd;
}

}  // namespace

Result<UniqueFd> open_handoff_dir(const std::string& runtime_dir, const std::string& identifier, bool create) {
  if (runtime_dir.empty()) return make_error("no runtime folder");
  // The identifier must be a single path component, otherwise it could name a folder outside the
  // runtime folder.
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..") {
    return make_error("unusable application identifier");
  }
  UniqueFd runtime(open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!runtime) return dir_error("cannot open the runtime folder", errno);
  struct stat info {};
  if (fstat(runtime.get(), &info) != 0) return dir_error("cannot inspect the runtime folder", errno);
  if (info.st_uid != getuid()) return make_error("the runtime folder belongs to another user");
  auto application = open_private_level(runtime.get(), identifier.c_str(), create);
  if (!application) return application.error();
  // The parent descriptors close on return; the returned one stays valid without them.
  return open_private_level(application->get(), "sign-in", create);
}

std::optional<sockaddr_un> endpoint_address(int dir_fd, std::string_view name) {
  if (dir_fd < 0 || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  // The address works only while dir_fd stays open in this process. With descriptor 7 and a
  // 64-digit hash the path has 16 + 64 = 80 bytes.
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(name);
  sockaddr_un address{};
  // A length equal to the array's size is refused too, which keeps room for the terminating NUL.
  if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace veloran
