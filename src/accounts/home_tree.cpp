// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/home_tree.hpp"

#include <errno.h>

#include <cinttypes>
#include <cstdio>

#include "log/error_text.hpp"
#include "log/printable.hpp"

namespace libpasswd {
namespace {

// System-log lines, one per entry left in place.
constexpr char kLeftLinked[] = "Home of %s: %s left in place: a file with more than one link";
constexpr char kLeftMount[] =
    "Home of %s: %s left in place: another file system is mounted there";
// The reasons, after "error removing home directory for user '%s': ".
constexpr char kNotOwned[] = "`%s' is not owned by UID `%ju'";
constexpr char kKeptSome[] =
    "`%s' keeps files with more than one link or of another file system (see the system log)";
constexpr char kCannotRemove[] = "cannot remove `%s': %s";
constexpr char kMoved[] = "`%s' was moved while it was being removed";
// Without memory for the text of one of those.
constexpr char kNoReason[] = "not removed";

// `Format` with `args` into `out`; the format is a named constant, which the compiler checks.
template <const char* Format, class... Args>
void render(std::string& out, Args... args) {
  const int n = std::snprintf(nullptr, 0, Format, args...);
  if (n < 0) return;
  out.resize(static_cast<size_t>(n));
  (void)std::snprintf(out.data(), out.size() + 1, Format, args...);
}

}  // namespace

bool HomeRemoval::remove(const char* home, const uid_t* owner) noexcept {
  home_ = home;
  if (owner != nullptr) owner_ = *owner;
  outcome_ = remove_tree(home, owner, *this);
  return outcome_ == TreeRemoval::Removed;
}

void HomeRemoval::left(const char* path, TreeLeft why) noexcept {
  if (why == TreeLeft::HardLinked) {
    log_error<kLeftLinked>(username_, path);
  } else {
    log_error<kLeftMount>(username_, path);
  }
}

void HomeRemoval::failed(const char* path, int error, bool moved) noexcept {
  error_ = error;
  moved_ = moved;
  try {
    failed_path_ = path;
  } catch (...) {
    failed_path_.clear();
  }
}

const char* HomeRemoval::reason() noexcept {
  try {
    const char* failed = failed_path_.empty() ? home_ : failed_path_.c_str();
    switch (outcome_) {
      case TreeRemoval::NotOwned:
        render<kNotOwned>(reason_, home_, static_cast<uintmax_t>(owner_));
        break;
      case TreeRemoval::KeptSome:
        render<kKeptSome>(reason_, home_);
        break;
      case TreeRemoval::Failed:
        if (moved_) {
          render<kMoved>(reason_, failed);
        } else {
          const ErrorText text(error_);
          render<kCannotRemove>(reason_, failed, text.c_str());
        }
        break;
      case TreeRemoval::Removed:
        break;
    }
  } catch (...) {
    return kNoReason;
  }
  return reason_.empty() ? kNoReason : reason_.c_str();
}

}  // namespace libpasswd
