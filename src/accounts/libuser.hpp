// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Owners of libuser objects. An operation declares its context first, then its entities, then
// its error slot; destruction runs the other way, which is the release order libuser needs:
// the slot first, the entities last-made first, the context last.

#include <glib-object.h>
#include <libuser/user.h>
#include <libuser/error.h>
#include <libuser/fs.h>

#include <cassert>
#include <memory>

namespace libpasswd {

struct EndContext {
  void operator()(lu_context* ctx) const noexcept { lu_end(ctx); }
};
struct FreeEntity {
  void operator()(lu_ent* ent) const noexcept { lu_ent_free(ent); }
};
struct FreeText {
  void operator()(char* text) const noexcept { g_free(text); }
};
using Context = std::unique_ptr<lu_context, EndContext>;
using Entity = std::unique_ptr<lu_ent, FreeEntity>;
// A copy of a value that libuser or GLib made (lu_ent_get_first_value_strdup, g_strdup).
using Text = std::unique_ptr<char, FreeText>;

// One per operation. Only open_account (accounts/open_account.hpp), which runs an operation's
// first steps, fills the operation's slot for it; no other function is handed one, and an internal operation
// called with the caller's context (add_user_to_group) has a slot of its own. libuser aborts
// the process when a call is handed a slot that already holds an error, and lu_error_free must
// not see an empty one, so the slot frees only what it holds, and lending it while it is full
// is caught (see out()).
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { clear(); }

  // The address to pass as the last argument of a libuser call. Lending a filled slot is a bug
  // of the operation: it asserts in a debug build, and a release build drops the stale error
  // rather than let libuser abort the host.
  lu_error** out() noexcept {
    assert(err_ == nullptr && "libuser error slot lent while it holds an error");
    clear();
    return &err_;
  }

  [[nodiscard]] bool holds_error() const noexcept { return err_ != nullptr; }

  // libuser's text for the slot's content.
  [[nodiscard]] const char* text() const noexcept { return lu_strerror(err_); }

  // libuser's code for the slot's content; lu_success when it is empty.
  [[nodiscard]] enum lu_status code() const noexcept {
    return err_ != nullptr ? err_->code : lu_success;
  }

  void clear() noexcept {
    if (err_ != nullptr) lu_error_free(&err_);
  }

 private:
  lu_error* err_ = nullptr;
};

// Opens a context with libuser's own configuration: no authentication name, no module lists,
// no prompter.
[[nodiscard]] inline Context start_context(ErrorSlot& err) noexcept {
  return Context(lu_start(nullptr, lu_invalid, nullptr, nullptr, nullptr, nullptr, err.out()));
}

// A GValue of the string type holding a copy of a name, for member lists.
class StringValue {
 public:
  explicit StringValue(const char* text) noexcept {
    g_value_init(&value_, G_TYPE_STRING);
    g_value_set_string(&value_, text);
  }
  StringValue(const StringValue&) = delete;
  StringValue& operator=(const StringValue&) = delete;
  ~StringValue() { g_value_unset(&value_); }
  [[nodiscard]] const GValue* get() const noexcept { return &value_; }

 private:
  GValue value_ = G_VALUE_INIT;
};

}  // namespace libpasswd
