#pragma once

#include <cstring>

namespace libpasswd {

// libuser's files and shadow modules find a record by the line that starts with the name and a
// ':', so a name that holds a ':' itself finds the record of another: "alice:x" is alice's
// passwd line, "staff:x" the group staff. No account or group can have such a name; the
// operations answer for it as for a name that is not there, before libuser is asked.
[[nodiscard]] inline bool names_a_record(const char* name) noexcept {
  return std::strchr(name, ':') == nullptr;
}

}  // namespace libpasswd
