// SPDX-License-Identifier: LGPL-2.1-or-later
// Compiled, never run, by the EventFormatCheck tests: CASE 0 holds calls whose formats fit their
// arguments and must compile; each other CASE holds one call whose format does not, which the
// compiler must refuse (with -Werror) for the test to pass.
#include <cstdint>

#include "log/printable.hpp"
#include "log/report.hpp"

namespace {

constexpr char kFn[] = "check";
constexpr char kUser[] = "%%%s-%s-%s: <%s> user '%s'";
constexpr char kGid[] = "%%%s-%s-%s: <%s> gid %jd";
constexpr char kCreated[] = "%%%s-%s-%s: User %s has been created";
constexpr char kCannotRead[] = "Cannot read %s";

}  // namespace

void calls() {
  using namespace libpasswd;
#if CASE == 0
  error_event<kUser>(kFn, "bob");
  error_event<kUser>(kFn, [] { return "bob"; });
  error_event<kGid>(kFn, static_cast<intmax_t>(7));
  info_event<kCreated>(EventClass::Add, "bob");
  log_error<kCannotRead>("/etc/users_priv_lvl");
#elif CASE == 1  // a number for %s
  error_event<kUser>(kFn, 7);
#elif CASE == 2  // a lazy argument that gives a number for %s
  error_event<kUser>(kFn, [] { return 7; });
#elif CASE == 3  // a text for %jd
  error_event<kGid>(kFn, "7");
#elif CASE == 4  // an argument short
  error_event<kUser>(kFn);
#elif CASE == 5  // an argument too many
  error_event<kUser>(kFn, "bob", "eve");
#elif CASE == 6  // the information form
  info_event<kCreated>(EventClass::Add, 7);
#elif CASE == 7  // the system-log helper
  log_error<kCannotRead>(7);
#endif
}
