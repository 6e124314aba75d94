#pragma once

namespace libpasswd {

// What deletion does with the account's home directory.
enum class HomeDirectory {
  Remove,  // removed if it exists and belongs to the account; a missing one counts as removed
  Keep,    // left alone: the roll-back of a creation that found the directory already there
};

// Deletes the account `username` with its privilege lines and group memberships, and removes
// or keeps its home directory. Reports under "passwd_delete_user". 0 or -1.
int delete_user(const char* username, HomeDirectory home) noexcept;

}  // namespace libpasswd
