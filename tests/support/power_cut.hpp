// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A model of what a power cut may leave of the files in a few folders, replayed from the
// file-system calls a piece of work made (reliability::record_file_calls).
//
// What the model lets a power cut do, for a cut after any number of completed calls:
// - A change of a folder's names (creation, rename, link, unlink) that no fsync of that folder
//   has covered may be lost. Changes that touch the same name stay in their order: a later one
//   is kept only with every earlier one (a rename is not kept without the creation of the name
//   it renames); changes of different names may be lost independently, so any reordering of
//   them is covered.
// - A change of a file (a write, a truncation, its mode or owner) that no fsync of that file
//   has covered may be lost, each independently of the others. A write is kept whole or not at
//   all (the file systems the library runs on do not show half of one small append).
// - Whatever an fsync covered is kept. An fsync of a file does not keep its name, and one of a
//   folder does not keep its files' content.
// The states are those of the files the given paths name afterwards: content, mode, owner.

#include <sys/types.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reliability_trace.hpp"

namespace power_cut {

struct FileState {
  std::string data;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const FileState&) const = default;
  auto operator<=>(const FileState&) const = default;
};
// For the messages of failed expectations.
void PrintTo(const FileState& state, std::ostream* os);
using Seen = std::optional<FileState>;  // nullopt: no file of that name

std::string describe(const Seen& seen);

class Model {
 public:
  // Folders whose names starting with `prefix` the model follows (a folder may be watched for
  // several prefixes); call before snapshot().
  void watch(const std::string& folder, const std::string& prefix);
  // Reads those files as they are now: the state before the work.
  void snapshot();
  // Replays the work's calls; files are created with the mode the call asked for, less
  // `umask`, and owned by `uid`:`gid`. False (with `problem`) for a call the model cannot follow.
  bool replay(const std::vector<reliability::FileCall>& calls, mode_t umask, uid_t uid, gid_t gid);
  std::string problem() const { return problem_; }

  size_t calls() const { return call_count_; }
  // The paths as every call left them: what the files must be on the disk now.
  std::vector<Seen> live(const std::vector<std::string>& paths) const;
  // What `paths` may hold after a power cut that came once the first `completed` calls had
  // returned: every distinct combination. `combinations` counts the cases looked at.
  std::vector<std::vector<Seen>> states_after(size_t completed,
                                              const std::vector<std::string>& paths,
                                              size_t& combinations) const;

 private:
  struct NameChange {
    std::string path;
    int inode;  // -1: the name is removed
  };
  struct NameOp {
    size_t call;
    std::string folder;
    std::vector<NameChange> changes;
  };
  struct DataOp {
    size_t call;
    int inode;
    enum Kind { Write, Truncate, Chmod, Chown } kind;
    long long offset = 0;
    std::string data{};
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
  };
  struct Handle {
    bool folder = false;
    std::string path;  // the folder's, for a folder
    int inode = -1;    // a watched file's; -1 for files the model does not follow
    long long position = 0;
    bool append = false;
  };

  bool watched_folder(const std::string& folder) const;
  bool watched(const std::string& path) const;
  // The absolute path `path` names relative to `dirfd`, or "" when the model cannot tell.
  std::string resolve(int dirfd, const std::string& path) const;
  void apply(FileState& file, const DataOp& op) const;
  int live_inode(const std::string& path) const;
  bool fail(const std::string& why);

  std::map<std::string, std::vector<std::string>> folders_;  // folder -> prefixes
  std::map<std::string, int> initial_names_;
  std::vector<FileState> initial_inodes_;  // also the first state of inodes the work made
  std::map<std::string, int> names_;       // as every call so far left them
  std::vector<FileState> inodes_;
  std::map<int, Handle> handles_;
  std::vector<NameOp> name_ops_;
  std::vector<DataOp> data_ops_;
  // For each op (by index), the call of the fsync that first covered it, if any.
  std::vector<std::optional<size_t>> name_synced_;
  std::vector<std::optional<size_t>> data_synced_;
  size_t call_count_ = 0;
  std::string problem_;
};

}  // namespace power_cut
