// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "rules.h"

#include "../../src/messages.h"

#include <fcntl.h>
#include <linux/auxvec.h>
#include <signal.h>

#include <cstring>

namespace rules {

namespace {

using model::Call;
using model::Descriptor;
using model::Open;
using model::World;

// What the C library removes from the environment of a secure start: glibc
// 2.36's and 2.41's lists together (unsecvars.h, and the tunables they
// erase), in no particular order.
const char* const kUnsafe[] = {"GCONV_PATH",
                               "GETCONF_DIR",
                               "GLIBC_TUNABLES",
                               "HOSTALIASES",
                               "LD_AUDIT",
                               "LD_BIND_NOT",
                               "LD_BIND_NOW",
                               "LD_DEBUG",
                               "LD_DEBUG_OUTPUT",
                               "LD_DYNAMIC_WEAK",
                               "LD_HWCAP_MASK",
                               "LD_LIBRARY_PATH",
                               "LD_ORIGIN_PATH",
                               "LD_PRELOAD",
                               "LD_PROFILE",
                               "LD_SHOW_AUXV",
                               "LD_USE_LOAD_BIAS",
                               "LD_VERBOSE",
                               "LD_WARN",
                               "LOCALDOMAIN",
                               "LOCPATH",
                               "MALLOC_ARENA_MAX",
                               "MALLOC_ARENA_TEST",
                               "MALLOC_CHECK_",
                               "MALLOC_MMAP_MAX_",
                               "MALLOC_MMAP_THRESHOLD_",
                               "MALLOC_PERTURB_",
                               "MALLOC_TOP_PAD_",
                               "MALLOC_TRACE",
                               "MALLOC_TRIM_THRESHOLD_",
                               "NIS_PATH",
                               "NLSPATH",
                               "RESOLV_HOST_CONF",
                               "RES_OPTIONS",
                               "TMPDIR",
                               "TZDIR"};

bool unsafe(const std::string& entry) {
  const size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    return false;  // sets nothing
  }
  const std::string name = entry.substr(0, eq);
  for (const char* u : kUnsafe) {
    if (name == u) {
      return true;
    }
  }
  return false;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The length of the well-formed UTF-8 sequence at s[i], by the table of
// well-formed byte sequences, with its code point; 0 where there is none.
size_t sequence(const std::string& s, size_t i, unsigned* cp) {
  const auto at = [&](size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  const unsigned b0 = at(0);
  unsigned lo = 0x80;
  unsigned hi = 0xbf;
  size_t len = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 == 0xe0) {
    len = 3, lo = 0xa0;
  } else if ((b0 >= 0xe1 && b0 <= 0xec) || b0 == 0xee || b0 == 0xef) {
    len = 3;
  } else if (b0 == 0xed) {
    len = 3, hi = 0x9f;
  } else if (b0 == 0xf0) {
    len = 4, lo = 0x90;
  } else if (b0 >= 0xf1 && b0 <= 0xf3) {
    len = 4;
  } else if (b0 == 0xf4) {
    len = 4, hi = 0x8f;
  } else {
    return 0;
  }
  if (at(1) < lo || at(1) > hi) {
    return 0;
  }
  for (size_t k = 2; k < len; ++k) {
    if (at(k) < 0x80 || at(k) > 0xbf) {
      return 0;
    }
  }
  const unsigned lead_bits[] = {0, 0, 0x1f, 0x0f, 0x07};
  unsigned v = b0 & lead_bits[len];
  for (size_t k = 1; k < len; ++k) {
    v = v << 6 | (at(k) & 0x3f);
  }
  *cp = v;
  return len;
}

// Characters a terminal must not get as they are: C1 controls, which it
// obeys like ESC, and what breaks a line or reorders it (the line and
// paragraph separators, the bidirectional marks, embeddings, overrides and
// isolates).
bool shown_escaped(unsigned cp) {
  static const unsigned kMoving[] = {0x061c, 0x200e, 0x200f, 0x2028, 0x2029, 0x202a, 0x202b,
                                     0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069};
  if (cp >= 0x80 && cp <= 0x9f) {
    return true;
  }
  for (const unsigned m : kMoving) {
    if (cp == m) {
      return true;
    }
  }
  return false;
}

std::string octal(unsigned char b) {
  return {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
          static_cast<char>('0' + (b & 7))};
}

}  // namespace

std::string escaped(const std::string& path) {
  static const char kNamed[] = "\\\\\aa\bb\tt\nn\vv\ff\rr";
  std::string out;
  for (size_t i = 0; i < path.size();) {
    const auto b = static_cast<unsigned char>(path[i]);
    const char* named = b != 0 ? std::strchr(kNamed, b) : nullptr;
    if (named != nullptr && (named - kNamed) % 2 == 0) {
      out += '\\';
      out += named[1];
      ++i;
      continue;
    }
    if (b >= 0x20 && b <= 0x7e) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    unsigned cp = 0;
    const size_t len = b >= 0x80 ? sequence(path, i, &cp) : 0;
    if (len > 0 && !shown_escaped(cp)) {
      out.append(path, i, len);
      i += len;
    } else {
      out += octal(b);
      ++i;
    }
  }
  return out;
}

std::string error_text(int err) {
  const char* text = strerrordesc_np(err);
  return text != nullptr ? text : messages::kUnknownError + std::to_string(err);
}

Expected expect(const World& w) {
  Expected e;
  std::map<int, Descriptor> fds = w.descriptors;
  // A line: SIGPIPE and SIGXFSZ blocked first, then the line on standard
  // error, which takes it whole where it is the caller's pipe and nothing
  // ends the writing early.
  const auto report = [&](int status, int err, const std::string& what, const std::string* path = nullptr,
                          const std::string& tail = "") {
    e.calls.push_back({"rt_sigprocmask", SIG_BLOCK, "",
                       static_cast<long>((1UL << (SIGPIPE - 1)) | (1UL << (SIGXFSZ - 1)))});
    e.status = status;
    e.line = messages::kPrefix + what + (path != nullptr ? escaped(*path) + tail : "") + ": " +
             error_text(err) + "\n";
    bool whole = fds.count(2) != 0 && fds.at(2).what == Open::kPipe && !w.stuck;
    for (const model::Answer& a : w.pipe) {
      whole = whole && (a.kind == model::Answer::kTake || a.kind == model::Answer::kEintr ||
                        (a.kind == model::Answer::kEagain && !w.clock_fails));
    }
    e.whole = whole;
    return e;
  };

  // The kernel's record: the ids, and whether the start is secure. Without
  // a record, ids are taken as changed and a start as secure.
  bool have[4] = {false, false, false, false};
  unsigned long id[4] = {0, 0, 0, 0};
  bool secure = true;
  for (const auto& [type, value] : w.aux) {
    if (type >= AT_UID && type <= AT_EGID) {
      have[type - AT_UID] = true;
      id[type - AT_UID] = value;
    } else if (type == AT_SECURE) {
      secure = value != 0;
    }
  }
  bool same_ids = have[0] && have[1] && have[2] && have[3] && id[0] == id[1] && id[2] == id[3];

  // A secure start, as the C library makes it: the unsafe variables out,
  // the rest in order; then each closed standard descriptor (as F_GETFD
  // tells it) opened on a device, where the kernel gives the lowest free
  // number, which must be that one.
  std::vector<std::string> env = w.env;
  if (secure) {
    env.clear();
    for (const std::string& entry : w.env) {
      if (!unsafe(entry)) {
        env.push_back(entry);
      }
    }
    for (int fd = 0; fd <= 2; ++fd) {
      e.calls.push_back({"fcntl", fd, "", F_GETFD});
      if (w.denied[fd] || fds.count(fd) != 0) {
        continue;
      }
      const std::string device = fd == 0 ? "/dev/full" : "/dev/null";
      const int access = fd == 0 ? O_WRONLY : O_RDONLY;
      e.calls.push_back({"openat", AT_FDCWD, device, access | O_NOFOLLOW});
      const auto node = w.paths.find(device);
      int err = 0;
      if (node == w.paths.end()) {
        err = ENOENT;
      } else if (node->second.kind == model::Node::kError) {
        err = node->second.err;
      } else if (node->second.kind == model::Node::kLink) {
        err = ELOOP;  // O_NOFOLLOW
      } else {
        int free = 0;
        while (fds.count(free) != 0) {
          ++free;
        }
        const bool full = node->second.id == model::kFull;
        const bool null = node->second.id == model::kNull;
        fds[free] = {full ? Open::kFull : null ? Open::kNull : Open::kFile, node->second.id, access};
        if (free != fd) {
          err = EBADF;
        }
      }
      if (err != 0) {
        return report(1, err, messages::kOpen, &device);
      }
    }
  }

  // The launcher's own name, as the kernel reports it: whole, not cut (a
  // text that fills the 4,096 bytes may be), and absolute.
  e.calls.push_back({"readlink", 0, "/proc/self/exe", 4096});
  if (w.readlink_err != 0) {
    return report(1, w.readlink_err, messages::kReadlink);
  }
  const std::string& self = w.exe_text;
  if (self.size() >= 4096) {
    return report(1, ENAMETOOLONG, messages::kReadlink);
  }
  if (self.empty() || self[0] != '/') {
    return report(1, EINVAL, messages::kReadlink);
  }
  // The application beside it: its directory (the text before the last
  // slash, "/" where that is the first), then "/.quorvane"; a path that
  // does not fit in 4,096 bytes with its closing null is not cut.
  const size_t slash = self.rfind('/');
  const std::string dir = slash == 0 ? "/" : self.substr(0, slash);
  const std::string target = dir + "/.quorvane";
  if (target.size() + 1 > 4096) {
    return report(127, ENAMETOOLONG, messages::kCouldNotStart, &dir, "/.quorvane");
  }
  if (!same_ids) {
    return report(127, EPERM, messages::kCouldNotStart, &target);
  }

  // Whether the application is the launcher: the launcher is what its
  // name leads to (one stat, links followed), taken before the
  // application's; where the name is marked deleted or its stat fails, the
  // running file, asked by a descriptor of /proc/self/exe. No answer, no
  // start: the application's error, then the name's.
  const bool marked = ends_with(self, " (deleted)");
  World::Stat me{ENOENT, {}};
  if (!marked) {
    e.calls.push_back({"newfstatat", AT_FDCWD, self, 0});
    me = w.stat(self, true);
  }
  e.calls.push_back({"newfstatat", AT_FDCWD, target, 0});
  const World::Stat app = w.stat(target, true);
  if (app.err != 0) {
    return report(127, app.err, messages::kCouldNotStart, &target);
  }
  if (me.err != 0) {
    e.calls.push_back({"openat", AT_FDCWD, "/proc/self/exe", O_PATH | O_CLOEXEC});
    if (w.proc_open_err != 0) {
      return report(127, me.err, messages::kCouldNotStart, &target);
    }
    int free = 0;
    while (fds.count(free) != 0) {
      ++free;
    }
    e.calls.push_back({"newfstatat", free, "", AT_EMPTY_PATH});
    e.calls.push_back({"close", free, "", 0});
    if (w.proc_fstat_err != 0) {
      return report(127, me.err, messages::kCouldNotStart, &target);
    }
    me = {0, model::kRunning};
  }
  if (app.id == me.id) {
    return report(127, ELOOP, messages::kCouldNotStart, &target);
  }

  // A start whose arguments already begin with a thousand pairs of the two
  // switches is a loop.
  size_t pairs = 0;
  while (2 * pairs + 2 < w.args.size() && w.args[2 * pairs + 1] == "--no-sandbox" &&
         w.args[2 * pairs + 2] == "--class=quorvane") {
    ++pairs;
  }
  if (pairs >= 1000) {
    return report(127, ELOOP, messages::kCouldNotStart, &target);
  }

  // The start: the application's path, the two switches, the caller's
  // arguments after argument 0; the environment as it stands.
  e.starts = true;
  e.path = target;
  e.argv = {target, "--no-sandbox", "--class=quorvane"};
  for (size_t i = 1; i < w.args.size(); ++i) {
    e.argv.push_back(w.args[i]);
  }
  e.env = env;
  e.descriptors = fds;
  e.calls.push_back({"execve", 0, target, 0});
  if (w.exec_err == 0) {
    e.replaced = true;
    return e;
  }
  return report(127, w.exec_err, messages::kCouldNotStart, &target);
}

}  // namespace rules
