#include <shadow.h>

#include <cstdio>
#include <memory>

#include "frame/boundary.hpp"
#include "frame/device_services.h"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kShadowPath[] = "/etc/shadow";

struct CloseFile {
  void operator()(FILE* file) const noexcept { (void)std::fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

// The system library's shadow lock, held while the object lives.
class ShadowLock {
 public:
  ShadowLock() = default;
  ShadowLock(const ShadowLock&) = delete;
  ShadowLock& operator=(const ShadowLock&) = delete;
  ~ShadowLock() {
    if (held_) (void)ulckpwdf();
  }
  [[nodiscard]] bool acquire() noexcept {
    held_ = lckpwdf() == 0;
    return held_;
  }

 private:
  bool held_ = false;
};

// The process's shadow enumeration, reset when made and ended when gone.
class ShadowEnumeration {
 public:
  ShadowEnumeration() noexcept { setspent(); }
  ShadowEnumeration(const ShadowEnumeration&) = delete;
  ShadowEnumeration& operator=(const ShadowEnumeration&) = delete;
  ~ShadowEnumeration() { endspent(); }
};

int get_users(passwd_shadow_record* records, int* count) noexcept {
  if (count == nullptr) return -1;
  const int capacity = *count;
  if (records == nullptr || capacity < 0) return -1;

  // Released in reverse: the enumeration is ended, then the lock is released, then the file
  // is closed, so the lock covers everything from before the open until after endspent.
  File file;
  ShadowLock lock;
  if (!lock.acquire()) return -2;
  file.reset(std::fopen(kShadowPath, "re"));
  if (!file) return -2;
  // fgetspent asks the stream for its position at every entry; a stream opened without a seek
  // does not know it and asks the kernel each time. Seeking to where it stands anyway lets it
  // keep count itself: one system call instead of one per entry.
  (void)std::fseek(file.get(), 0, SEEK_SET);
  ShadowEnumeration enumeration;

  int filled = 0;
  while (filled < capacity) {
    const struct spwd* entry = fgetspent(file.get());
    if (entry == nullptr) break;
    passwd_shadow_record& record = records[filled];
    (void)strlcpy(record.name, entry->sp_namp, sizeof record.name);
    (void)strlcpy(record.hash, entry->sp_pwdp != nullptr ? entry->sp_pwdp : "", sizeof record.hash);
    ++filled;
  }
  *count = filled;
  return 0;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_get_users(passwd_shadow_record* records, int* count) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::get_users(records, count); });
}
