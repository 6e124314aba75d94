// SPDX-License-Identifier: LGPL-2.1-or-later
#include "power_cut.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace power_cut {
namespace {

using reliability::FileCall;
using Op = FileCall::Op;

// Cases beyond these would take too long to look at; a test that needs more says so.
constexpr size_t kMostPendingNameOps = 20;
// The limit for data is lower because states_after() builds all subsets of one file's pending
// changes: 12 of them already mean 4096 states. Pending name changes are pruned by their order, so
// more of them stay affordable.
constexpr size_t kMostPendingDataOps = 12;

// Expects an absolute path: "/etc/passwd" gives "/etc", while "/x" and a path without a slash both
// give "/".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, rfind() gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An empty file and one that cannot be opened both give an empty string.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string describe(const Seen& seen) {
  if (!seen) return "<absent>";
  std::ostringstream out;
  // std::oct sticks to the stream, so std::dec has to follow the mode: otherwise uid 1000 would
  // print as 1750. Only the size of the content is shown, so two states that differ in their bytes
  // alone can read the same here.
  out << seen->data.size() << " bytes, mode " << std::oct << seen->mode << std::dec << ", "
      << seen->uid << ":" << seen->gid;
  return out.str();
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileState. The state converts to a Seen for describe().
void PrintTo(const FileState& state, std::ostream* os) { *os << describe(state); }

void Model::watch(const std::string& folder, const std::string& prefix) {
  folders_[folder].push_back(prefix);
}

bool Model::watched_folder(const std::string& folder) const { return folders_.count(folder) != 0; }

bool Model::watched(const std::string& path) const {
  const auto it = folders_.find(folder_of(path));
  if (it == folders_.end()) return false;
  const std::string name = name_of(path);
  for (const std::string& prefix : it->second) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "passwd" accepts "passwd" and "passwd-", but not "opasswd".
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Gives each regular file an index into initial_inodes_ and maps names to those indexes. The rest
// of the model uses these indexes, not the kernel's inode numbers.
void Model::snapshot() {
  initial_names_.clear();
  initial_inodes_.clear();
  std::map<ino_t, int> by_inode;
  for (const auto& watched_folder : folders_) {
    const std::string& folder = watched_folder.first;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened counts as one without files, so its paths start out absent.
    if (dir == nullptr) continue;
    while (const dirent* e = readdir(dir)) {
      const std::string path = folder + "/" + e->d_name;
      struct stat st;
      // lstat() does not follow symbolic links, so links, like folders, are left out of the model.
      if (!watched(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A second hard link to a file already seen adds nothing and takes the index found, so that
      // a change made through one name shows under the other.
      auto [it, added] = by_inode.emplace(st.st_ino, static_cast<int>(initial_inodes_.size()));
      if (added) {
        initial_inodes_.push_back({read_all(path), st.st_mode & 07777, st.st_uid, st.st_gid});
      }
      initial_names_[path] = it->second;
    }
    closedir(dir);
  }
  // The live tables start equal to the initial ones. Replay changes the live ones, while
  // states_after() rebuilds its cases from the initial ones.
  names_ = initial_names_;
  inodes_ = initial_inodes_;
}

// Returns false so that replay() can record the reason and stop in one statement.
bool Model::fail(const std::string& why) {
  problem_ = why;
  return false;
}

// Paths are compared as text and not normalised, so a call has to spell a folder as watch() was
// given it. With dirfd open on "/etc", "passwd" gives "/etc/passwd"; an absolute path ignores
// dirfd, as openat() does.
std::string Model::resolve(int dirfd, const std::string& path) const {
  if (path.empty()) return "";
  if (path[0] == '/') return path;
  if (dirfd == AT_FDCWD) return "";
  const auto it = handles_.find(dirfd);
  if (it == handles_.end() || !it->second.folder) return "";
  return it->second.path + "/" + path;
}

int Model::live_inode(const std::string& path) const {
  const auto it = names_.find(path);
  return it == names_.end() ? -1 : it->second;
}

// Shared by replay(), for the live state, and states_after(), for a chosen subset of changes,
// which is why the file is passed in.
void Model::apply(FileState& file, const DataOp& op) const {
  switch (op.kind) {
    case DataOp::Write: {
      const auto end = static_cast<size_t>(op.offset) + op.data.size();
      // A gap before the write reads as zeros. If two appends put "one\n" at 0 and "two\n" at 4
      // and only the second survives, the file holds four zero bytes and then "two\n".
      if (file.data.size() < end) file.data.resize(end, '\0');
      file.data.replace(static_cast<size_t>(op.offset), op.data.size(), op.data);
      break;
    }
    case DataOp::Truncate: file.data.resize(static_cast<size_t>(op.offset), '\0'); break;
    case DataOp::Chmod: file.mode = op.mode & 07777; break;
    case DataOp::Chown:
      // As in chown(), an id of -1 leaves that owner or group as it was.
      if (op.uid != static_cast<uid_t>(-1)) file.uid = op.uid;
      if (op.gid != static_cast<gid_t>(-1)) file.gid = op.gid;
      break;
  }
}

// A call's index in `calls` serves as its time: changes and the syncs that cover them are stamped
// with it, and states_after() compares those stamps with `completed`. Changes and handles of an
// earlier replay are not cleared, so use a fresh Model for each replay.
bool Model::replay(const std::vector<FileCall>& calls, mode_t umask, uid_t uid, gid_t gid) {
  call_count_ = calls.size();
  const auto add_name_op = [&](size_t call, std::vector<NameChange> changes) {
    for (const NameChange& c : changes) {
      if (c.inode < 0) {
        names_.erase(c.path);
      } else {
        names_[c.path] = c.inode;
      }
    }
    // Braced initialisers are evaluated left to right, so the folder is read from the first change
    // before the vector is moved away. `changes` must not be empty.
    name_ops_.push_back({call, folder_of(changes.front().path), std::move(changes)});
    // One empty entry per change keeps the sync list in step with the change list, as both are
    // read by the same index.
    name_synced_.emplace_back();
  };
  const auto add_data_op = [&](DataOp op) {
    apply(inodes_[static_cast<size_t>(op.inode)], op);
    data_ops_.push_back(std::move(op));
    data_synced_.emplace_back();
  };
  // The watched file a call names by descriptor or by path; -1 for any other.
  const auto inode_of = [&](const FileCall& c) {
    if (c.fd >= 0) {
      const auto it = handles_.find(c.fd);
      return it == handles_.end() ? -1 : it->second.inode;
    }
    const std::string path = resolve(c.dirfd, c.path);
    return watched(path) ? live_inode(path) : -1;
  };

  for (size_t i = 0; i < calls.size(); ++i) {
    const FileCall& c = calls[i];
    switch (c.op) {
      case Op::Open: {
        if (c.result < 0) break;
        const std::string path = resolve(c.dirfd, c.path);
        Handle h;
        if (watched_folder(path)) {
          h.folder = true;
          h.path = path;
        } else if (watched(path)) {
          int inode = live_inode(path);
          if (inode < 0) {
            if ((c.flags & O_CREAT) == 0)
              return fail("opened " + path + ", which the model does not know");
            inode = static_cast<int>(inodes_.size());
            // A requested mode of 0666 under a umask of 022 gives 0644.
            const FileState fresh{"", c.mode & ~umask & 07777, uid, gid};
            inodes_.push_back(fresh);
            // The new file goes into both tables, so that one index fits both, and states_after()
            // can start from the empty file when its later writes are lost.
            initial_inodes_.push_back(fresh);
            add_name_op(i, {{path, inode}});
          } else if ((c.flags & O_TRUNC) != 0 && (c.flags & O_ACCMODE) != O_RDONLY) {
            // Emptying an existing file is a data change of its own: until it is synced, a cut may
            // bring the old content back.
            add_data_op({.call = i, .inode = inode, .kind = DataOp::Truncate, .offset = 0});
          }
          h.inode = inode;
          h.append = (c.flags & O_APPEND) != 0;
        }
        // Stored even for a file the model does not follow, so that a reused descriptor number
        // drops what it stood for before.
        handles_[static_cast<int>(c.result)] = h;
        break;
      }
      case Op::Read: {
        const auto it = handles_.find(c.fd);
        if (c.result > 0 && it != handles_.end()) it->second.position += c.result;
        break;
      }
      case Op::Write: {
        const auto it = handles_.find(c.fd);
        if (c.result <= 0 || it == handles_.end() || it->second.inode < 0) break;
        Handle& h = it->second;
        long long at = c.offset;
        // A negative offset means a write at the descriptor's own position, which then moves; a
        // given offset leaves the position alone. Appending 20 bytes to a file of 100 writes at
        // 100 and leaves the position at 120.
        if (at < 0) {
          at = h.append ? static_cast<long long>(inodes_[static_cast<size_t>(h.inode)].data.size())
                        : h.position;
          h.position = at + c.result;
        }
        // After a short write, only the bytes the call reported count: 4 of 10 when it returned 4.
        add_data_op({.call = i,
                     .inode = h.inode,
                     .kind = DataOp::Write,
                     .offset = at,
                     .data = c.data.substr(0, static_cast<size_t>(c.result))});
        break;
      }
      case Op::Seek: {
        const auto it = handles_.find(c.fd);
        if (c.result >= 0 && it != handles_.end()) it->second.position = c.result;
        break;
      }
      case Op::Truncate:
      case Op::Chmod:
      case Op::Chown: {
        const int inode = c.result == 0 ? inode_of(c) : -1;
        if (inode < 0) break;
        // Starts as a truncation and is replaced below when the call is a chmod or chown.
        DataOp op{.call = i, .inode = inode, .kind = DataOp::Truncate, .offset = c.offset};
        if (c.op == Op::Chmod)
          op = {.call = i, .inode = inode, .kind = DataOp::Chmod, .mode = c.mode};
        if (c.op == Op::Chown) {
          op = {.call = i, .inode = inode, .kind = DataOp::Chown, .uid = c.uid, .gid = c.gid};
        }
        add_data_op(std::move(op));
        break;
      }
      case Op::Sync: {
        const auto it = handles_.find(c.fd);
        if (c.result != 0 || it == handles_.end()) break;
        const Handle& h = it->second;
        // Only the first sync is stamped. A later stamp would make the change look unprotected for
        // cuts between the two syncs.
        for (size_t j = 0; j < name_ops_.size(); ++j) {
          if (h.folder && name_ops_[j].folder == h.path && !name_synced_[j]) name_synced_[j] = i;
        }
        for (size_t j = 0; j < data_ops_.size(); ++j) {
          if (h.inode >= 0 && data_ops_[j].inode == h.inode && !data_synced_[j])
            data_synced_[j] = i;
        }
        break;
      }
      case Op::Rename:
      case Op::Link: {
        if (c.result != 0) break;
        const std::string from = resolve(c.dirfd, c.path);
        const std::string to = resolve(c.dirfd2, c.path2);
        if (!watched(from) && !watched(to)) break;
        // A name change holds a single folder, whose fsync covers it, so a move between folders or
        // in and out of the watched names cannot be expressed.
        if (!watched(from) || !watched(to) || folder_of(from) != folder_of(to)) {
          return fail("a rename or link between " + from + " and " + to +
                      " the model cannot follow");
        }
        if (c.op == Op::Rename && c.flags != 0) return fail("renameat2 with flags");
        const int inode = live_inode(from);
        if (inode < 0) return fail(from + " is not known to the model");
        if (c.op == Op::Rename) {
          // Both halves form one change, so a cut keeps or loses the rename as a whole.
          add_name_op(i, {{from, -1}, {to, inode}});
        } else {
          add_name_op(i, {{to, inode}});
        }
        break;
      }
      case Op::Unlink: {
        const std::string path = resolve(c.dirfd, c.path);
        if (c.result != 0 || !watched(path) || live_inode(path) < 0) break;
        // Only the name goes. The file's state stays in the tables, as open descriptors may still
        // change it and a cut may bring the name back.
        add_name_op(i, {{path, -1}});
        break;
      }
      case Op::Close:
        if (c.result == 0) handles_.erase(c.fd);
        break;
      case Op::Dup:
        if (c.result >= 0 && handles_.count(c.fd) != 0) {
          handles_[static_cast<int>(c.result)] = handles_[c.fd];
        }
        break;
    }
  }
  return true;
}

std::vector<Seen> Model::live(const std::vector<std::string>& paths) const {
  std::vector<Seen> out;
  for (const std::string& path : paths) {
    const int inode = live_inode(path);
    out.push_back(inode < 0 ? Seen() : Seen(inodes_[static_cast<size_t>(inode)]));
  }
  return out;
}

// Works in three layers: the possible sets of surviving names, then the possible states of each
// file they name, then all combinations of those states. With `completed` 0 only the snapshot
// remains. `combinations` is added to, not reset, so a caller can sum over several cuts.
std::vector<std::vector<Seen>> Model::states_after(size_t completed,
                                                   const std::vector<std::string>& paths,
                                                   size_t& combinations) const {
  // With a write at call 3 and its fsync at call 5, the write is sure from `completed` 6 on; at 4
  // or 5 it may still be lost.
  const auto kept_for_sure = [&](size_t call, const std::optional<size_t>& synced) {
    return call < completed && synced && *synced < completed;
  };
  std::vector<size_t> durable_names, pending;
  for (size_t j = 0; j < name_ops_.size(); ++j) {
    if (name_ops_[j].call >= completed) continue;
    (kept_for_sure(name_ops_[j].call, name_synced_[j]) ? durable_names : pending).push_back(j);
  }
  // Only the pending changes that touch one of `paths`, and those they depend on (every
  // earlier change of a name they touch, and so on), decide what `paths` name: any other
  // change may be kept or lost as its own earlier ones allow without a difference here.
  std::set<std::string> relevant_names(paths.begin(), paths.end());
  std::vector<bool> relevant(pending.size(), false);
  // Walks backwards because a relevant change makes its other names relevant to earlier ones. For
  // the path "p", the rename of "p.new" to "p" pulls in "p.new", and so the creation of "p.new"
  // before it.
  for (size_t p = pending.size(); p-- > 0;) {
    for (const NameChange& change : name_ops_[pending[p]].changes) {
      if (relevant_names.count(change.path) != 0) relevant[p] = true;
    }
    if (!relevant[p]) continue;
    for (const NameChange& change : name_ops_[pending[p]].changes) {
      relevant_names.insert(change.path);
    }
  }
  std::vector<size_t> pending_names;
  for (size_t p = 0; p < pending.size(); ++p) {
    if (relevant[p]) pending_names.push_back(pending[p]);
  }
  if (pending_names.size() > kMostPendingNameOps) {
    throw std::runtime_error("too many unsynced name changes to look at: " + std::to_string(pending_names.size()) + " at call " + std::to_string(completed));
  }

  // Changes of one name stay in order: one is kept only with every earlier one. The subsets
  // that keep that order are made change by change: a change lost loses every later one of its
  // names, so that only the possible subsets are ever made (far fewer than all of them).
  std::vector<unsigned long> masks;
  // Bit p of a mask stands for pending_names[p]. Two changes of the same name give the masks 3, 1
  // and 0; mask 2, the later without the earlier, is not made.
  const std::function<void(size_t, unsigned long, const std::set<std::string>&)> choose =
      [&](size_t p, unsigned long mask, const std::set<std::string>& lost) {
        if (p == pending_names.size()) {
          masks.push_back(mask);
          return;
        }
        const std::vector<NameChange>& changes = name_ops_[pending_names[p]].changes;
        bool may_keep = true;
        for (const NameChange& change : changes) may_keep = may_keep && lost.count(change.path) == 0;
        if (may_keep) choose(p + 1, mask | 1ul << p, lost);
        std::set<std::string> more = lost;
        for (const NameChange& change : changes) more.insert(change.path);
        choose(p + 1, mask, more);
      };
  choose(0, 0, {});

  std::set<std::vector<Seen>> found;
  for (const unsigned long mask : masks) {

    // An fsync of a folder covers all its changes so far, so no durable change comes after a
    // pending one of the same name, and adding the durable ones cannot break the order.
    std::vector<size_t> kept_ops = durable_names;
    for (size_t p = 0; p < pending_names.size(); ++p) {
      if ((mask >> p & 1) != 0) kept_ops.push_back(pending_names[p]);
    }
    std::sort(kept_ops.begin(), kept_ops.end());
    // Starts from the snapshot, as names_ already contains the changes this case may lose.
    std::map<std::string, int> names = initial_names_;
    for (const size_t j : kept_ops) {
      for (const NameChange& change : name_ops_[j].changes) {
        if (change.inode < 0) {
          names.erase(change.path);
        } else {
          names[change.path] = change.inode;
        }
      }
    }

    // Every state each file the paths name may be in.
    std::map<int, std::vector<FileState>> choices;
    for (const std::string& path : paths) {
      const auto it = names.find(path);
      if (it == names.end() || choices.count(it->second) != 0) continue;
      const int inode = it->second;
      // This `pending` holds the data changes of one file and hides the list of name changes
      // declared above.
      std::vector<size_t> durable, pending;
      for (size_t j = 0; j < data_ops_.size(); ++j) {
        if (data_ops_[j].inode != inode || data_ops_[j].call >= completed) continue;
        (kept_for_sure(data_ops_[j].call, data_synced_[j]) ? durable : pending).push_back(j);
      }
      if (pending.size() > kMostPendingDataOps) {
        throw std::runtime_error("too many unsynced changes of " + path + " to look at");
      }
      // Different subsets can lead to the same state, such as a chmod to the mode the file already
      // had; the set keeps one of each.
      std::set<FileState> states;
      // With nothing pending, the loop still runs once and yields the state made of the durable
      // changes alone.
      for (unsigned long bits = 0; bits < (1ul << pending.size()); ++bits) {
        std::vector<size_t> ops = durable;
        for (size_t p = 0; p < pending.size(); ++p) {
          if ((bits >> p & 1) != 0) ops.push_back(pending[p]);
        }
        std::sort(ops.begin(), ops.end());
        FileState file = initial_inodes_[static_cast<size_t>(inode)];
        for (const size_t j : ops) apply(file, data_ops_[j]);
        states.insert(std::move(file));
      }
      choices[inode].assign(states.begin(), states.end());
    }

    // Every combination of the files' states; two paths naming one file see the same state.
    std::vector<int> inodes;
    for (const auto& [inode, states] : choices) inodes.push_back(inode);
    // pick[k] is the chosen state of the file inodes[k].
    std::vector<size_t> pick(inodes.size(), 0);
    for (;;) {
      ++combinations;
      std::vector<Seen> tuple;
      for (const std::string& path : paths) {
        const auto it = names.find(path);
        if (it == names.end()) {
          tuple.emplace_back();
          continue;
        }
        const size_t at = static_cast<size_t>(std::find(inodes.begin(), inodes.end(), it->second) -
                                              inodes.begin());
        tuple.emplace_back(choices.at(it->second)[pick[at]]);
      }
      found.insert(std::move(tuple));
      // Counts like an odometer: the first digit that does not overflow ends the step, and
      // overflowing ones return to 0. Two files with 2 and 3 states give 6 rounds. When no path
      // names a file, there are no digits and the single round records all paths as absent.
      size_t k = 0;
      while (k < pick.size() && ++pick[k] == choices.at(inodes[k]).size()) pick[k++] = 0;
      if (k == pick.size()) break;
    }
  }
  return {found.begin(), found.end()};
}

}  // namespace power_cut
