// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kNullLine[] = "<%s(%llu):%s:%d> PTR_IS_NULL: %s";
constexpr char kEqualLine[] = "<%s(%llu):%s:%d> IS_EQ check failed: %s (%lld == %lld) !!!";

// The pid is a signed 32-bit value; it is widened with its sign and then printed as unsigned,
// so a negative id shows as a large number, as the device's own tools print it.
unsigned long long printable_pid(int32_t pid) noexcept {
  return static_cast<unsigned long long>(static_cast<int64_t>(pid));
}

}  // namespace

void report_null(const char* function, int site, const char* name) noexcept {
  // The name is fetched before the pid, anew for every check. It is the host's, not ours.
  const Printable process(lh_process_self_name_get());
  const unsigned long long pid = printable_pid(lh_process_self_pid_get());
  syslog(LOG_ERR, kNullLine, process.c_str(), pid, function, site, name);
}

void report_equal(const char* function, int site, const char* expression, long long value,
                  long long compared) noexcept {
  const Printable process(lh_process_self_name_get());
  const unsigned long long pid = printable_pid(lh_process_self_pid_get());
  syslog(LOG_ERR, kEqualLine, process.c_str(), pid, function, site, expression, value, compared);
}

}  // namespace libpasswd
