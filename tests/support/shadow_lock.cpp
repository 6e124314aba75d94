// SPDX-License-Identifier: LGPL-2.1-or-later
#include "shadow_lock.hpp"

#include <fcntl.h>
#include <shadow.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "sandbox.hpp"

namespace shadow_lock {

time_t boot_time() {
  FILE* stat = std::fopen("/proc/stat", "re");
  long long btime = 0;
  char line[256];
  while (stat != nullptr && std::fgets(line, sizeof line, stat) != nullptr) {
    if (std::sscanf(line, "btime %lld", &btime) == 1) break;
  }
  if (stat != nullptr) std::fclose(stat);
  return static_cast<time_t>(btime);
}

bool libuser_lock_at(time_t when) {
  sandbox::write_file("/etc/shadow.lock", "1", 0600);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, "/etc/shadow.lock", times, 0) == 0;
}

bool held_elsewhere() {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open("/etc/.pwd.lock", O_RDONLY | O_CLOEXEC);
    if (fd < 0) _exit(0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &lock) != 0) _exit(2);
    _exit(lock.l_type != F_UNLCK ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

Holder::Holder() {
  int control[2];
  int ready[2];
  if (pipe2(control, O_CLOEXEC) != 0) return;
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(control[0]);
    close(control[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(control[1]);
    close(ready[0]);
    const char answer = lckpwdf() == 0 ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    // Waits for the word (or the parent's end), then for the delay it names.
    int delay_ms = 0;
    (void)!read(control[0], &delay_ms, sizeof delay_ms);
    const struct timespec pause {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
    (void)nanosleep(&pause, nullptr);
    (void)ulckpwdf();
    _exit(0);
  }
  close(control[0]);
  close(ready[1]);
  control_ = control[1];
  char answer = 'n';
  holding_ = child_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
}

void Holder::release(int delay_ms) {
  if (control_ < 0) return;
  (void)!write(control_, &delay_ms, sizeof delay_ms);
  close(control_);
  control_ = -1;
  if (delay_ms == 0 && child_ > 0) {
    int status = 0;
    (void)waitpid(child_, &status, 0);
    child_ = -1;
  }
}

Holder::~Holder() {
  release();
  if (child_ > 0) {
    int status = 0;
    (void)waitpid(child_, &status, 0);
  }
}

}  // namespace shadow_lock
