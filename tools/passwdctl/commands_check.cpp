// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommand that examines the target: what the library needs of the system it runs on
// (docs/target.md), one line a prerequisite.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "command_helpers.hpp"
#include "commands.hpp"
#include "history/history_file.hpp"
#include "sandbox/account_fields.hpp"
#include "sandbox/lines.hpp"

namespace passwdctl {

// ---- check ----------------------------------------------------------------------------------

const char kCheckHelp[] =
    "usage: passwdctl check [--shell PATH]\n"
    "\n"
    "Examines what the library needs of the system it runs on, and prints one line per\n"
    "prerequisite: \"ok\", or \"not met\" with what is wrong and how to meet it. Exits 0 only\n"
    "when every one is met. With --sandbox DIR it examines the sandbox. Nothing is changed.\n"
    "\n"
    "The prerequisites: root; the account files; a writable /etc; libuser.conf with the files\n"
    "and shadow modules, and those modules; the name service reading the files; the groups\n"
    "\"nogroup\" and \"admin\"; the login shell; the skeleton of new homes; the folder of the\n"
    "homes, /mnt/config/home; the folder of the password history, /mnt/net_fs/mnt/config/etc.\n"
    "\n"
    "  --shell PATH       the login shell the host gives its accounts (default /usr/bin/clish)\n"
    "  -v, --verbose      accepted, as by every command\n"
    "  -h, --help         show this help\n";

namespace {

// What the library uses, as it has them.
constexpr char kDefaultShell[] = "/usr/bin/clish";
constexpr char kHomeBase[] = "/mnt/config/home";
using libpasswd::kHistoryFolder;
constexpr char kLibuserConf[] = "/etc/libuser.conf";
constexpr char kNsswitchConf[] = "/etc/nsswitch.conf";
constexpr char kDefaultSkeleton[] = "/etc/skel";
// libuser's own default when libuser.conf names no modules.
constexpr char kDefaultModules[] = "files shadow";

// One prerequisite: what it is, and when it is not met, what is wrong and how to meet it.
struct Finding {
  std::string what;
  std::string problem;  // empty when met
};

std::string errno_text(int e) { return std::strerror(e); }

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "" when `path` is a folder this process may write in, else why not, with `fix` as the way
// out unless only root may write there.
std::string folder_problem(const std::string& path, const std::string& fix) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno_text(errno) + "; " + fix;
  if (!S_ISDIR(st.st_mode)) return "not a folder; " + fix;
  if (access(path.c_str(), W_OK) != 0) {
    const int e = errno;
    return "cannot be written (" + errno_text(e) + "); " + (e == EACCES ? "run as root" : fix);
  }
  return "";
}

// The settings of one section of an INI-style file, as libuser reads libuser.conf: "[section]"
// lines, "key = value" lines, '#' starting a comment line.
struct Settings {
  bool read = false;
  int error = 0;
  std::vector<std::pair<std::string, std::string>> values;

  const std::string* find(const std::string& key) const {
    for (const auto& [k, v] : values) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

Settings read_section(const std::string& path, const std::string& section) {
  Settings settings;
  errno = 0;
  const auto lines = support::sandbox::read_lines(path);
  if (!lines) {
    settings.error = errno;
    return settings;
  }
  settings.read = true;
  std::string current;
  for (const std::string& raw : *lines) {
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = trimmed(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t equals = line.find('=');
    if (current != section || equals == std::string::npos) continue;
    settings.values.emplace_back(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
  }
  return settings;
}

// The words of a list such as "files shadow" or "files, shadow".
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  std::istringstream in(text);
  while (in >> word) {
    std::stringstream parts(word);
    std::string part;
    while (std::getline(parts, part, ',')) {
      if (!part.empty()) out.push_back(part);
    }
  }
  return out;
}

bool has_word(const std::vector<std::string>& list, const char* word) {
  for (const auto& w : list) {
    if (w == word) return true;
  }
  return false;
}

// The configuration libuser reads: LIBUSER_CONF when set (the sandbox clears it), else
// /etc/libuser.conf.
std::string libuser_conf_path() {
  const char* given = std::getenv("LIBUSER_CONF");
  return given != nullptr && given[0] != '\0' ? given : kLibuserConf;
}

Finding check_root() {
  Finding f{"running as root, as the library's hosts do", ""};
  if (geteuid() != 0) {
    f.problem = "uid " + std::to_string(geteuid()) + "; run the host (and passwdctl) as root";
  }
  return f;
}

// The fix for an account file that cannot be read and written.
std::string account_file_fix(const std::string& path, int e) {
  if (e == ENOENT && path == "/etc/shadow") return "pwconv makes it from /etc/passwd";
  if (e == ENOENT && path == "/etc/gshadow") return "grpconv makes it from /etc/group";
  if (e == ENOENT) return "the image needs it";
  if (e == EROFS) return "the file system of /etc must be writable";
  return "run as root";
}

Finding check_account_files() {
  Finding f{"account files /etc/passwd, /etc/shadow, /etc/group (and /etc/gshadow when there) "
            "readable and writable",
            ""};
  for (const char* path : {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"}) {
    struct stat st;
    const bool optional = std::strcmp(path, "/etc/gshadow") == 0;
    if (stat(path, &st) != 0 && optional && errno == ENOENT) continue;
    if (access(path, R_OK | W_OK) != 0) {
      const int e = errno;
      f.problem = std::string(path) + ": " + errno_text(e) + "; " + account_file_fix(path, e);
      break;
    }
  }
  return f;
}

Finding check_etc_writable() {
  Finding f{"/etc writable (libuser replaces the account files there; the library keeps "
            "/etc/libpasswd.lock and /etc/users_priv_lvl)",
            ""};
  f.problem = folder_problem("/etc", "the file system of /etc must be writable");
  return f;
}

Finding check_libuser_conf(const Settings& defaults, const std::string& path) {
  Finding f{"libuser.conf (" + path + "): modules and create_modules name files and shadow", ""};
  if (!defaults.read) {
    f.problem = "cannot be read (" + errno_text(defaults.error) +
                "); libuser refuses to start without it: write one whose [defaults] have "
                "modules = files shadow and create_modules = files shadow";
    return f;
  }
  for (const char* key : {"modules", "create_modules"}) {
    const std::string* value = defaults.find(key);
    const std::vector<std::string> list = words(value != nullptr ? *value : kDefaultModules);
    if (!has_word(list, "files") || !has_word(list, "shadow")) {
      // Without the shadow module libuser writes the hash into /etc/passwd.
      f.problem = std::string(key) + " = " + (value != nullptr ? *value : "") +
                  "; set it to files shadow in [defaults] (without shadow the hashes would go to "
                  "/etc/passwd)";
      return f;
    }
  }
  return f;
}

// libuser loads its modules from [defaults] moduledir, else from the folder "libuser" beside
// the library itself.
std::string libuser_module_folder(const Settings& defaults) {
  if (const std::string* dir = defaults.find("moduledir")) return *dir;
  Dl_info info;
  void* start = dlsym(RTLD_DEFAULT, "lu_start");
  if (start == nullptr || dladdr(start, &info) == 0 || info.dli_fname == nullptr) return "";
  std::string library = info.dli_fname;
  const size_t slash = library.rfind('/');
  return slash == std::string::npos ? "" : library.substr(0, slash) + "/libuser";
}

Finding check_libuser_modules(const Settings& defaults) {
  const std::string folder = libuser_module_folder(defaults);
  Finding f{"libuser's modules files and shadow" + (folder.empty() ? "" : " in " + folder), ""};
  if (folder.empty()) {
    f.problem = "the folder of libuser's modules is unknown; set moduledir in libuser.conf";
    return f;
  }
  for (const char* module : {"libuser_files.so", "libuser_shadow.so"}) {
    const std::string path = folder + "/" + module;
    if (access(path.c_str(), R_OK) != 0) {
      f.problem = path + ": " + errno_text(errno) + "; install libuser's modules there";
      return f;
    }
  }
  return f;
}

Finding check_name_service() {
  Finding f{std::string("name service: passwd, group and shadow from the files (") +
                kNsswitchConf + ")",
            ""};
  const auto lines = support::sandbox::read_lines(kNsswitchConf);
  // Without the file the C library reads the files.
  if (!lines) return f;
  for (const char* database : {"passwd", "group", "shadow"}) {
    for (const std::string& raw : *lines) {
      const std::string line = trimmed(raw.substr(0, raw.find('#')));
      if (line.compare(0, std::strlen(database), database) != 0 ||
          trimmed(line.substr(std::strlen(database))).compare(0, 1, ":") != 0) {
        continue;
      }
      const std::vector<std::string> sources = words(line.substr(line.find(':') + 1));
      if (!has_word(sources, "files") && !has_word(sources, "compat")) {
        f.problem = "'" + line + "' has no files; put files first on that line";
        return f;
      }
    }
  }
  return f;
}

Finding check_group(const char* group, const char* add) {
  const bool gshadow = access("/etc/gshadow", F_OK) == 0;
  Finding f{std::string("group '") + group + "' in /etc/group" + (gshadow ? " and /etc/gshadow" : ""),
            ""};
  for (const char* path : {"/etc/group", "/etc/gshadow"}) {
    if (!gshadow && std::strcmp(path, "/etc/gshadow") == 0) continue;
    errno = 0;
    const auto lines = support::sandbox::read_lines(path);
    if (!lines) {
      const int e = errno;
      f.problem = std::string("cannot read ") + path + " (" + errno_text(e) + "); " +
                  (e == EACCES ? "run as root" : "the image needs it");
      return f;
    }
    bool found = false;
    for (const std::string& line : *lines) found = found || account_field(line, 0) == group;
    if (!found) {
      const bool only_gshadow = std::strcmp(path, "/etc/gshadow") == 0;
      f.problem = std::string("missing from ") + path + "; " +
                  (only_gshadow ? "grpconv adds it" : std::string("add it: ") + add);
      return f;
    }
  }
  return f;
}

Finding check_login_shell(const std::string& shell) {
  Finding f{"login shell " + shell, ""};
  struct stat st;
  if (stat(shell.c_str(), &st) != 0) {
    f.problem = errno_text(errno) + "; install the shell there, or give the accounts another one "
                                    "(add-user --shell PATH, check --shell PATH)";
  } else if (!S_ISREG(st.st_mode) || access(shell.c_str(), X_OK) != 0) {
    f.problem = "not an executable file; make it one (chmod 755)";
  }
  return f;
}

Finding check_skeleton(const Settings& defaults) {
  const std::string* given = defaults.find("skeleton");
  const std::string skeleton = given != nullptr ? *given : kDefaultSkeleton;
  Finding f{"skeleton of new homes " + skeleton + " (libuser.conf's skeleton), for add-user --home",
            ""};
  if (!is_folder(skeleton)) {
    f.problem = "not a folder; make it (mkdir " + skeleton + "), or name another in libuser.conf";
  }
  return f;
}

Finding check_home_base() {
  Finding f{std::string("folder of the homes ") + kHomeBase + ", made with its parents when missing",
            ""};
  // The nearest folder that is there must take what is missing below it.
  std::string path = kHomeBase;
  struct stat st;
  while (stat(path.c_str(), &st) != 0 && errno == ENOENT && path.size() > 1) {
    path = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  }
  const std::string problem =
      folder_problem(path, std::string("mount writable storage on /mnt/config, or make ") +
                               kHomeBase + " on such storage");
  if (!problem.empty()) f.problem = path + ": " + problem;
  return f;
}

Finding check_history_folder() {
  Finding f{std::string("folder of the password history ") + kHistoryFolder, ""};
  f.problem = folder_problem(kHistoryFolder, std::string("the library does not make it: mkdir -p ") +
                                                kHistoryFolder +
                                                " on writable storage that keeps it across restarts");
  return f;
}

}  // namespace

int check(Invocation& inv) {
  Options opts(inv, ":", {{"shell", required_argument, nullptr, kOptShell}}, kCheckHelp);
  std::string shell = kDefaultShell;
  for (int c; (c = opts.next()) != -1;) {
    if (c == kOptShell) {
      shell = opts.argument();
      check_shell(shell);
    }
  }
  opts.operands({});
  begin(inv);
  const std::string conf = libuser_conf_path();
  const Settings defaults = read_section(conf, "defaults");
  const std::vector<Finding> findings = {
      check_root(),
      check_account_files(),
      check_etc_writable(),
      check_libuser_conf(defaults, conf),
      check_libuser_modules(defaults),
      check_name_service(),
      check_group("nogroup", "groupadd -g 65534 nogroup"),
      check_group("admin", "groupadd admin"),
      check_login_shell(shell),
      check_skeleton(defaults),
      check_home_base(),
      check_history_folder(),
  };
  // The findings hold paths and lines of the configuration files: shown as every line is.
  size_t unmet = 0;
  for (const Finding& f : findings) {
    if (f.problem.empty()) {
      std::printf("ok       %s\n", shown(f.what).c_str());
    } else {
      ++unmet;
      std::printf("not met  %s: %s\n", shown(f.what).c_str(), shown(f.problem).c_str());
    }
  }
  if (unmet != 0) {
    answer_no(std::to_string(unmet) + " of " + std::to_string(findings.size()) +
              " prerequisites not met");
  }
  return kExitOk;
}

}  // namespace passwdctl
