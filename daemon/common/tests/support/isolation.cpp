#include "isolation.h"

#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test isolation: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

void bring_up_loopback() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  struct ifreq request {};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) die("SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) die("SIOCSIFFLAGS lo");
  close(fd);
}

void mount_or_die(const char* source, const char* target, const char* type, unsigned long flags,
                  const char* data) {
  if (mount(source, target, type, flags, data) != 0) die(target);
}

// An overlay over the machine's /dev: every device stays usable, and what is
// created there (the log socket) exists only in this namespace.
void overlay_dev() {
  mkdir("/tmp/.dev-upper", 0755);
  mkdir("/tmp/.dev-work", 0755);
  // The overlay hides the mounts below /dev; carry over the ones in use.
  const char* submounts[] = {"pts", "shm"};
  for (const char* name : submounts) {
    const std::string dev = std::string("/dev/") + name;
    const std::string keep = std::string("/tmp/.dev-") + name;
    mkdir(keep.c_str(), 0755);
    if (mount(dev.c_str(), keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      rmdir(keep.c_str());
    }
  }
  mount_or_die("overlay", "/dev", "overlay", 0,
               "lowerdir=/dev,upperdir=/tmp/.dev-upper,workdir=/tmp/.dev-work");
  for (const char* name : submounts) {
    const std::string dev = std::string("/dev/") + name;
    const std::string keep = std::string("/tmp/.dev-") + name;
    mount(keep.c_str(), dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
  }
}

// The entries right below /tmp that hold this test's own files: a checkout
// built below /tmp (its build tree with the programs under test, its source
// tree with their data) must stay visible through the private /tmp.
std::vector<std::string> tmp_entries_in_use() {
  std::vector<std::string> paths;
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) paths.emplace_back(buf, static_cast<size_t>(n));
  if (getcwd(buf, sizeof buf) != nullptr) paths.emplace_back(buf);
  if (realpath(TEST_SOURCE_DIR, buf) != nullptr) paths.emplace_back(buf);
  std::vector<std::string> entries;
  const std::string tmp = "/tmp/";
  for (const std::string& path : paths) {
    if (path.compare(0, tmp.size(), tmp) != 0 || path.size() == tmp.size()) continue;
    const std::string entry = path.substr(0, path.find('/', tmp.size()));
    bool seen = false;
    for (const std::string& e : entries) seen = seen || e == entry;
    if (!seen) entries.push_back(entry);
  }
  return entries;
}

// A private, empty /tmp, except for the entries this test needs.
void private_tmp() {
  std::vector<std::pair<std::string, int>> kept;
  for (const std::string& entry : tmp_entries_in_use()) {
    const int fd = open(entry.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) die(entry.c_str());
    kept.emplace_back(entry, fd);
  }
  mount_or_die("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
  for (const auto& [entry, fd] : kept) {
    struct stat st {};
    if (fstat(fd, &st) != 0) die(entry.c_str());
    // A mount point of the same kind; the original is reached through its
    // descriptor, since the new /tmp hides its path.
    bool made = false;
    if (S_ISDIR(st.st_mode)) {
      made = mkdir(entry.c_str(), 0755) == 0;
    } else {
      const int file = open(entry.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      made = file >= 0 && close(file) == 0;
    }
    if (!made) die(entry.c_str());
    mount_or_die(("/proc/self/fd/" + std::to_string(fd)).c_str(), entry.c_str(), nullptr,
                 MS_BIND | MS_REC, nullptr);
    close(fd);
  }
}

}  // namespace

void enter_test_namespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) die("unshare");
  mount_or_die("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  private_tmp();
  overlay_dev();
  bring_up_loopback();
  // Daemonised grandchildren come back to this process, so tests can
  // collect their exit status.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("PR_SET_CHILD_SUBREAPER");
}

void IsolatedEnvironment::SetUp() { enter_test_namespaces(); }
