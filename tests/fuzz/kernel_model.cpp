// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "kernel_model.h"

#include <fcntl.h>
#include <linux/auxvec.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kernel_calls.h"

namespace model {

// Builds a small world out of fuzz input and plays the kernel in it. world_of reads the bytes in a
// fixed order into files, descriptors, arguments and answers; the functions named after system
// calls then look up that world, record what was asked and change the state kept in this one
// object. The caller must point run.world at a world, reset the other fields and call setjmp on
// run.ended before the first call, as ends of the process jump there. A broken limit of the model
// prints the world and aborts instead.
Run run;

namespace {

// Errors a kernel, a filter or a file system may answer, and one that no
// error text names.
constexpr int kErrors[] = {ENOENT, EACCES, EPERM,   ENOSYS, ELOOP,   ENOTDIR,   ENAMETOOLONG, EMFILE,
                           EIO,    EINTR,  ENOEXEC, E2BIG,  ETXTBSY, EOVERFLOW, ESTALE,       4095};

// The variables the environment may hold: those a secure start removes,
// names near them, and ordinary ones.
constexpr const char* kNames[] = {
    "GCONV_PATH", "GETCONF_DIR", "GLIBC_TUNABLES", "HOSTALIASES", "LD_AUDIT", "LD_BIND_NOT", "LD_BIND_NOW",
    "LD_DEBUG", "LD_DEBUG_OUTPUT", "LD_DYNAMIC_WEAK", "LD_HWCAP_MASK", "LD_LIBRARY_PATH", "LD_ORIGIN_PATH",
    "LD_PRELOAD", "LD_PROFILE", "LD_SHOW_AUXV", "LD_USE_LOAD_BIAS", "LD_VERBOSE", "LD_WARN", "LOCALDOMAIN",
    "LOCPATH", "MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST", "MALLOC_CHECK_", "MALLOC_MMAP_MAX_",
    "MALLOC_MMAP_THRESHOLD_", "MALLOC_PERTURB_", "MALLOC_TOP_PAD_", "MALLOC_TRACE", "MALLOC_TRIM_THRESHOLD_",
    "NIS_PATH", "NLSPATH", "RESOLV_HOST_CONF", "RES_OPTIONS", "TMPDIR", "TZDIR",
    // near misses and ordinary ones
    "PATH", "HOME", "LD_PRELOADX", "LD_PRELOA", "XLD_PRELOAD", "TMPDIR_", "MALLOC_CHECK", "LD_", ""};

// The input, read from the front, a byte a choice; past its end every
// choice is the first (the ordinary one).
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  unsigned byte() { return at_ < end_ ? *at_++ : 0; }
  // n must not be 0. One byte is read even where n is 1, and the result is its remainder: byte 7
  // in pick(6) gives 1.
  unsigned pick(unsigned n) { return byte() % n; }
  // One time in `n`.
  bool chance(unsigned n) { return pick(n) == n - 1; }
  int error() { return kErrors[pick(sizeof kErrors / sizeof kErrors[0])]; }
  // A string of up to `most` bytes, without NUL.
  std::string string(unsigned most) {
    std::string s;
    // The length takes one byte and counts the zero bytes that are dropped, so the string can come
    // out shorter: with `most` 16, byte 20 gives 20 % 17 = 3, and the bytes a, 0, b become "ab".
    for (unsigned n = pick(most + 1); n > 0 && at_ < end_; --n) {
      if (*at_ != 0) {
        s += static_cast<char>(*at_);
      }
      ++at_;
    }
    return s;
  }
  // The rest of the input, without NUL where `text`.
  std::string rest(bool text) {
    std::string s;
    for (; at_ < end_; ++at_) {
      // utf8_of needs the zeros kept, since it cuts the bytes in groups of three.
      if (*at_ != 0 || !text) {
        s += static_cast<char>(*at_);
      }
    }
    return s;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// What lies at the launcher's own name or at the application's, as `byte`
// says: the kind `usual` where it is 0, an error from its higher digits.
Node node(unsigned byte, unsigned usual, const std::string& path, const std::string& exe_text,
          unsigned long long link_ino) {
  // 0 and `usual` trade places, so the ten kinds stay reachable and a byte of 0 gives the ordinary
  // one. For the application, where `usual` is 1, byte 0 picks kApp and byte 1 kRunning. A last
  // digit of 9 is an error: 19 gives kErrors[1], EACCES.
  unsigned k = byte % 10;
  if (k == 0) {
    k = usual;
  } else if (k == usual) {
    k = 0;
  }
  const FileId link{8, link_ino};
  switch (k) {
    case 0: return {Node::kFile, kRunning, "", 0};
    case 1: return {Node::kFile, kApp, "", 0};
    case 2: return {Node::kFile, kOther, "", 0};
    case 3: return {Node::kFile, kRunningInoElsewhere, "", 0};
    case 4: return {Node::kLink, link, kLauncherElsewhere, 0};
    case 5: return {Node::kLink, link, kAppElsewhere, 0};
    case 6: return {Node::kLink, link, kNowhere, 0};
    case 7: return {Node::kLink, link, path, 0};  // a loop
    // For the launcher's own name this is the name itself and so another loop; for the application
    // it is a link back to the launcher's name.
    case 8: return {Node::kLink, link, exe_text, 0};
    default: return {Node::kError, {}, "", kErrors[(byte / 10) % (sizeof kErrors / sizeof kErrors[0])]};
  }
}

Node device(Reader& in, FileId id, const std::string& real) {
  switch (in.pick(8)) {
    case 5: return {Node::kLink, {8, 500 + id.ino}, real, 0};
    case 6: return {Node::kError, {}, "", ENOENT};
    case 7: return {Node::kError, {}, "", in.error()};
    default: return {Node::kFile, id, "", 0};
  }
}

[[noreturn]] void stop(const char* why, long value = 0) {
  std::fprintf(stderr, "model: %s (%ld)\n", why, value);
  if (run.world != nullptr) {
    describe(*run.world);
  }
  std::abort();
}

void record(const char* name, long fd, const char* path, long arg) {
  if (run.outcome.calls.size() > 10000) {
    stop("the launcher makes more than 10,000 system calls");
  }
  run.outcome.calls.push_back({name, fd, path != nullptr ? path : "", arg});
}

// Notes the errno of a failed call for the outcome. write returns its errors directly, so they are
// missing from that list.
long answer(long result) {
  if (result < 0) {
    run.outcome.answered.push_back(static_cast<int>(-result));
  }
  return result;
}

// As in POSIX, an open takes the lowest number free. With 0 and 2 open it gets 1, which is how an
// opened device comes to stand in for a closed standard descriptor.
int lowest_free() {
  int fd = 0;
  while (run.descriptors.count(fd) != 0) {
    ++fd;
  }
  return fd;
}

// longjmp runs no destructors, so neither the model's calls nor the code under test may hold an
// object that needs one when this is reached.
[[noreturn]] void end(Outcome::End how, int status) {
  run.outcome.end = how;
  run.outcome.status = status;
  std::longjmp(run.ended, 1);
}

// Each three bytes a code point of up to 21 bits, little-endian, in UTF-8's
// form for its size: surrogates and values past U+10FFFF too, which are no
// characters; U+0000 is left out.
std::string utf8_of(const std::string& bytes) {
  std::string out;
  // One or two bytes left over at the end are dropped. The mask 0x1f keeps five bits of the third
  // byte, 21 in all: ac 20 00 is U+20AC and comes out as e2 82 ac.
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const unsigned cp = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                        (static_cast<unsigned char>(bytes[i + 2]) & 0x1fU) << 16;
    if (cp == 0) {
      continue;
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += {static_cast<char>(0xc0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3f))};
    } else if (cp < 0x10000) {
      out += {static_cast<char>(0xe0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3f)),
              static_cast<char>(0x80 | (cp & 0x3f))};
    } else {
      out += {static_cast<char>(0xf0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3f)),
              static_cast<char>(0x80 | (cp >> 6 & 0x3f)), static_cast<char>(0x80 | (cp & 0x3f))};
    }
  }
  return out;
}

}  // namespace

std::string quoted(const std::string& s) {
  std::string out = "\"";
  const size_t shown = s.size() > 120 ? 60 : s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    // Over 120 bytes, the first 60 and the last 60 are shown: of 200, the text says 80 bytes are
    // left out and goes on at index 140.
    if (i == shown && shown < s.size()) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "...(%zu bytes)...", s.size() - 120);
      out += buf;
      i = s.size() - 60;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out + "\"";
}

World::Stat World::stat(const std::string& path, bool follow) const {
  // This link leads to the running file itself, not through its text, so the answer holds even
  // where exe_text names something else or nothing.
  if (path == "/proc/self/exe") {
    return {0, follow ? kRunning : kProcLink};
  }
  std::string at = path;
  // Names are looked up whole, as written in the map: no directory is walked, and a relative link
  // target is not joined to one. Forty links may be followed; a link met after that is ELOOP.
  for (int links = 0;; ++links) {
    if (at.empty()) {
      return {ENOENT, {}};
    }
    const auto it = paths.find(at);
    if (it == paths.end()) {
      return {ENOENT, {}};
    }
    const Node& n = it->second;
    if (n.kind == Node::kError) {
      return {n.err, {}};
    }
    if (n.kind == Node::kFile || !follow) {
      return {0, n.id};
    }
    if (links == 40) {
      return {ELOOP, {}};  // as the kernel counts them
    }
    at = n.to;
  }
}

// The order and number of reads give the input bytes their meaning, so changing them gives saved
// inputs another world. Empty input makes the ordinary one: /opt/quorvane/launcher with its
// application beside it, ids of 1000, three open standard descriptors and an execve that succeeds.
World world_of(const uint8_t* data, size_t size) {
  Reader in(data, size);
  World w;
  // The text of /proc/self/exe, its body the input's last bytes: as they
  // are, or read as code points, three bytes each, written in UTF-8 (a
  // compared constant then becomes a character).
  const unsigned shape_byte = in.byte();
  const unsigned shape = shape_byte % 4;
  const bool code_points = (shape_byte & 4) != 0;
  const bool deleted = in.chance(4);
  const unsigned pad = in.pick(48);
  unsigned pad_byte = in.byte();
  if (pad_byte == 0) {
    pad_byte = 'x';
  }
  w.readlink_err = in.chance(16) ? in.error() : 0;
  // Both kinds are read now but used at the end, once exe_text is known, because the body takes
  // the rest of the input and has to be the last read.
  const unsigned self_kind = in.byte();
  const unsigned target_kind = in.byte();
  w.proc_open_err = in.chance(8) ? in.error() : 0;
  w.proc_fstat_err = in.chance(16) ? in.error() : 0;
  w.close_err = in.chance(16) ? (in.chance(2) ? EINTR : EIO) : 0;

  // The kernel's record: the ids (a caller's 1000, root's 0, or others), a
  // secure start now and then, a record missing now and then.
  for (unsigned long type = AT_UID; type <= AT_EGID; ++type) {
    const unsigned v = in.pick(16);
    // 0 to 11 give 1000, 12 to 14 give 0 to 2, and 15 leaves the record out.
    if (v < 15) {
      w.aux.push_back({type, v < 12 ? 1000 : v - 12});
    }
  }
  const unsigned secure = in.pick(16);
  w.aux.insert(w.aux.begin(), {{AT_PHDR, 0x400040}, {AT_PAGESZ, 4096}});
  if (secure != 15) {
    w.aux.push_back({AT_SECURE, secure == 14 ? 1 : 0});
  }
  w.aux.push_back({AT_RANDOM, 0x7ffd0000});

  // Standard descriptors open, closed, or closed and hidden by a filter.
  for (int fd = 0; fd <= 2; ++fd) {
    const unsigned v = in.pick(8);
    if (v < 6) {
      w.descriptors[fd] =
          fd == 2 ? Descriptor{Open::kPipe, {}, O_WRONLY} : Descriptor{Open::kTerminal, {}, O_RDWR};
    }
    // 6 leaves the descriptor closed, so fcntl answers EBADF; 7 leaves it closed too, but fcntl
    // answers EPERM, which does not tell that it is.
    w.denied[fd] = v == 7;
  }
  if (in.chance(4)) {
    w.descriptors[3] = {Open::kInherited, {}, O_RDONLY};
  }
  w.paths["/dev/full"] = device(in, kFull, "/dev/.full");
  w.paths["/dev/null"] = device(in, kNull, "/dev/.null");
  w.paths["/dev/.full"] = {Node::kFile, kFull, "", 0};
  w.paths["/dev/.null"] = {Node::kFile, kNull, "", 0};

  w.exec_err = in.pick(8) < 5 ? 0 : in.error();
  for (unsigned n = in.pick(4); n > 0; --n) {
    const unsigned v = in.pick(8);
    if (v < 4) {
      w.pipe.push_back({Answer::kTake, 1 + in.pick(64)});
    } else {
      // 4 to 7 become kinds 1 to 4, so the numeric order of Answer::Kind matters here: changing it
      // changes what these inputs mean.
      w.pipe.push_back({static_cast<Answer::Kind>(v - 3), 0});
    }
  }
  w.stuck = in.chance(16);
  // A stuck standard error may also meet a clock that leaps seconds between
  // two readings (a suspended machine): the wait must end all the same.
  static constexpr int kSteps[] = {1, 9, 60, 130, 1900};
  w.clock_step_ms = kSteps[in.pick(w.stuck ? 5 : 3)];
  w.clock_fails = in.chance(16);
  // The first start lies 500 ns below a full second, so after a 1 ms step the seconds go from 5 to
  // 6 while the nanoseconds fall from 999,999,500 to 999,500; a difference taken from the
  // nanoseconds alone comes out wrong.
  w.clock_start_ns = in.chance(2) ? 5'999'999'500 : 5'000'000'000;

  // The caller's arguments: argument 0 or none, leading pairs of the two
  // switches (the loop bound lies at 1,000), then a few more.
  const unsigned shape_args = in.pick(6);
  // 1 means argc 0. 0 gives no words after the pairs, and 2 to 5 give one to four.
  if (shape_args != 1) {
    w.args.push_back(in.chance(4) ? in.string(16) : "launcher");
    static constexpr unsigned kPairs[] = {0, 0, 0, 1, 2, 999, 1000, 1001};
    const unsigned pairs = kPairs[in.pick(8)];
    const bool broken = in.chance(4);
    for (unsigned i = 0; i < pairs; ++i) {
      w.args.push_back("--no-sandbox");
      // A broken run lacks the last letter in its last pair only: with two pairs, argument 4 is
      // the one that does not match.
      w.args.push_back(broken && i + 1 == pairs ? "--class=quorvan" : "--class=quorvane");
    }
    static const char* const kWords[] = {"--no-sandbox",  "--class=quorvane", "", "x",
                                         "--no-sandbox=", "--class=quorvane "};
    for (unsigned n = shape_args >= 2 ? shape_args - 1 : 0; n > 0; --n) {
      const unsigned v = in.pick(8);
      w.args.push_back(v < 6 ? kWords[v] : in.string(16));
    }
  }
  w.env = {"HOME=/home/user", "LANG=C.UTF-8"};
  for (unsigned n = in.pick(6); n > 0; --n) {
    const std::string name = kNames[in.pick(sizeof kNames / sizeof kNames[0])];
    static const char* const kForms[] = {"=v", "=", "", "==v"};
    // The third form adds nothing and leaves a name without "=", and one name may be drawn more
    // than once.
    w.env.push_back(name + kForms[in.pick(4)]);
  }

  const std::string body = code_points ? utf8_of(in.rest(false)) : in.rest(true);
  switch (shape) {
    case 0: w.exe_text = "/opt/quorvane" + body + "/launcher"; break;
    case 1: w.exe_text = body; break;
    case 2: w.exe_text = "/" + body; break;
    // The length lies around 4096: with no body it is 1 + 4060 + pad + 9, so pad 25 gives 4095
    // bytes, 26 gives 4096 and 27 gives 4097.
    default: w.exe_text = "/" + std::string(4060 + pad, static_cast<char>(pad_byte)) + body + "/launcher";
  }
  if (deleted) {
    w.exe_text += " (deleted)";
  }
  // The application beside the launcher, where its name leads.
  const size_t slash = w.exe_text.rfind('/');
  // "/opt/quorvane/launcher" leads to "/opt/quorvane/.quorvane", a name directly under the root to
  // "//.quorvane", and a text without a slash to "/.quorvane".
  const std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : w.exe_text.substr(0, slash);
  const std::string target = dir + "/.quorvane";
  w.paths[kLauncherElsewhere] = {Node::kFile, kRunning, "", 0};
  w.paths[kAppElsewhere] = {Node::kFile, kApp, "", 0};
  w.paths[target] = node(target_kind, 1, target, w.exe_text, 402);
  // Written last, so the launcher's own entry wins where its text equals a name above:
  // "/opt/.quorvane" is its own target.
  if (!w.exe_text.empty()) {
    w.paths[w.exe_text] = node(self_kind, 0, w.exe_text, w.exe_text, 401);
  }
  return w;
}

std::string text_of(const Call& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%ld, ", c.fd);
  std::string s = c.name + buf + quoted(c.path);
  std::snprintf(buf, sizeof buf, ", %#lx)", c.arg);
  return s + buf;
}

void describe(const World& w) {
  std::fprintf(stderr, "the world:\n  /proc/self/exe: %s, text %zu bytes %s\n",
               w.readlink_err != 0 ? std::strerror(w.readlink_err) : "reads", w.exe_text.size(),
               quoted(w.exe_text).c_str());
  for (const auto& [path, n] : w.paths) {
    if (n.kind == Node::kFile) {
      std::fprintf(stderr, "  %s: file %llu:%llu\n", quoted(path).c_str(), n.id.dev, n.id.ino);
    } else if (n.kind == Node::kLink) {
      std::fprintf(stderr, "  %s: link %llu:%llu to %s\n", quoted(path).c_str(), n.id.dev, n.id.ino,
                   quoted(n.to).c_str());
    } else {
      std::fprintf(stderr, "  %s: %s\n", quoted(path).c_str(), std::strerror(n.err));
    }
  }
  std::fprintf(stderr, "  open /proc/self/exe: %s; its stat: %s; close: %s\n",
               w.proc_open_err != 0 ? std::strerror(w.proc_open_err) : "opens",
               w.proc_fstat_err != 0 ? std::strerror(w.proc_fstat_err) : "answers",
               w.close_err != 0 ? std::strerror(w.close_err) : "closes");
  std::fprintf(stderr, "  auxv:");
  for (const auto& [type, value] : w.aux) {
    std::fprintf(stderr, " %lu=%lu", type, value);
  }
  std::fprintf(stderr, "\n  descriptors:");
  for (const auto& [fd, d] : w.descriptors) {
    std::fprintf(stderr, " %d(%d)", fd, static_cast<int>(d.what));
  }
  std::fprintf(stderr, "; F_GETFD denied on 0 1 2: %d %d %d\n", w.denied[0], w.denied[1], w.denied[2]);
  std::fprintf(stderr, "  standard error:");
  for (const Answer& a : w.pipe) {
    std::fprintf(stderr, " %d/%u", static_cast<int>(a.kind), a.size);
  }
  std::fprintf(stderr, "%s; clock %s, step %d ms, from %lld ns\n", w.stuck ? " then stuck" : "",
               w.clock_fails ? "fails" : "reads", w.clock_step_ms, w.clock_start_ns);
  std::fprintf(stderr, "  execve: %s\n  argc %zu:", w.exec_err != 0 ? std::strerror(w.exec_err) : "replaces",
               w.args.size());
  for (size_t i = 0; i < w.args.size() && i < 8; ++i) {
    std::fprintf(stderr, " %s", quoted(w.args[i]).c_str());
  }
  std::fprintf(stderr, "%s\n  env:", w.args.size() > 8 ? " ..." : "");
  for (const std::string& e : w.env) {
    std::fprintf(stderr, " %s", quoted(e).c_str());
  }
  std::fprintf(stderr, "\n");
}

// The calls, as the kernel answers them.

long readlink(const char* path, char* buf, unsigned long size) {
  record("readlink", 0, path, static_cast<long>(size));
  const World& w = *run.world;
  if (std::strcmp(path, "/proc/self/exe") != 0) {
    return answer(-EINVAL);  // no other link is read
  }
  if (w.readlink_err != 0) {
    return answer(-w.readlink_err);
  }
  // The kernel cuts the text to the buffer and says nothing.
  const size_t n = w.exe_text.size() < size ? w.exe_text.size() : size;
  // No null is added, so the returned length is the one sign of where the text ends, and a length
  // equal to size may mean a cut text.
  std::memcpy(buf, w.exe_text.data(), n);
  return static_cast<long>(n);
}

long newfstatat(int dirfd, const char* path, int flags, unsigned long long* dev, unsigned long long* ino) {
  record("newfstatat", dirfd, path, flags);
  const World& w = *run.world;
  if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH | AT_NO_AUTOMOUNT)) != 0) {
    return answer(-EINVAL);
  }
  FileId id{};
  if (path[0] == '\0') {
    if ((flags & AT_EMPTY_PATH) == 0) {
      return answer(-ENOENT);
    }
    if (dirfd == AT_FDCWD) {
      id = kWorkingDir;
    } else {
      const auto it = run.descriptors.find(dirfd);
      if (it == run.descriptors.end()) {
        return answer(-EBADF);
      }
      if (it->second.what == Open::kRunning && w.proc_fstat_err != 0) {
        return answer(-w.proc_fstat_err);
      }
      id = it->second.id;
    }
  } else if (path[0] != '/') {
    return answer(-ENOENT);  // the working directory holds nothing the launcher may look for
  } else {
    const World::Stat st = w.stat(path, (flags & AT_SYMLINK_NOFOLLOW) == 0);
    if (st.err != 0) {
      return answer(-st.err);
    }
    id = st.id;
  }
  *dev = id.dev;
  *ino = id.ino;
  return 0;
}

long openat(int dirfd, const char* path, int flags, int mode) {
  (void)mode;
  record("openat", dirfd, path, flags);
  const World& w = *run.world;
  if (path[0] != '/') {
    return answer(-ENOENT);
  }
  const bool follow = (flags & O_NOFOLLOW) == 0;
  const bool o_path = (flags & O_PATH) == O_PATH;
  Descriptor d{Open::kFile, {}, flags & O_ACCMODE};
  if (std::strcmp(path, "/proc/self/exe") == 0) {
    if (w.proc_open_err != 0) {
      return answer(-w.proc_open_err);
    }
    if (!follow && !o_path) {
      return answer(-ELOOP);
    }
    d.what = follow ? Open::kRunning : Open::kProcLink;
    d.id = follow ? kRunning : kProcLink;
  } else {
    const auto it = w.paths.find(path);
    // stat without following would answer with the link's own id, as O_PATH needs; a plain
    // O_NOFOLLOW open has to be refused before that.
    if (it != w.paths.end() && it->second.kind == Node::kLink && !follow && !o_path) {
      return answer(-ELOOP);
    }
    const World::Stat st = w.stat(path, follow);
    if (st.err != 0) {
      return answer(-st.err);
    }
    d.id = st.id;
    // The id decides, not the name, so a device reached through a link still counts as that device
    // in write.
    d.what = st.id == kNull ? Open::kNull : st.id == kFull ? Open::kFull : Open::kFile;
  }
  const int fd = lowest_free();
  run.descriptors[fd] = d;
  return fd;
}

long close(int fd) {
  record("close", fd, nullptr, 0);
  if (run.descriptors.erase(fd) == 0) {
    return answer(-EBADF);
  }
  // Closed even where close fails.
  return run.world->close_err != 0 ? answer(-run.world->close_err) : 0;
}

long fcntl(int fd, int cmd) {
  record("fcntl", fd, nullptr, cmd);
  if (fd >= 0 && fd <= 2 && run.world->denied[fd]) {
    return answer(-EPERM);
  }
  if (cmd != F_GETFD) {
    return answer(-EINVAL);
  }
  return run.descriptors.count(fd) != 0 ? 0 : answer(-EBADF);
}

long write(int fd, const char* text, unsigned long size) {
  record("write", fd, nullptr, 0);
  if (fd != 2) {
    stop("the launcher wrote to a descriptor other than standard error", fd);
  }
  const auto it = run.descriptors.find(fd);
  if (it == run.descriptors.end()) {
    return -EBADF;
  }
  if (it->second.what != Open::kPipe) {
    // A device opened for reading, /dev/full, or whatever else lies there.
    return it->second.access == O_RDONLY ? -EBADF : it->second.what == Open::kFull ? -ENOSPC : -EBADF;
  }
  const World& w = *run.world;
  Answer a{Answer::kTake, 0};
  // The listed answers are used up first; after them a stuck pipe gives EAGAIN without end, and
  // others take the whole text, as size 0 means no limit.
  if (run.pipe_next < w.pipe.size()) {
    a = w.pipe[run.pipe_next++];
  } else if (w.stuck) {
    a = {Answer::kEagain, 0};
  }
  // Time is counted from the first clock reading to the latest. With a step of 130 ms the readings
  // are 0, 130 and 260, so a write after the third stops the run, even one that would succeed.
  if (run.first_full_ns >= 0 && run.last_reading_ns - run.first_full_ns >= 250'000'000) {
    stop("the launcher writes on after waiting a quarter of a second",
         run.last_reading_ns - run.first_full_ns);
  }
  switch (a.kind) {
    case Answer::kTake: {
      const unsigned long n = a.size != 0 && a.size < size ? a.size : size;
      run.outcome.stderr_text.append(text, n);
      return static_cast<long>(n);
    }
    case Answer::kEintr:
    case Answer::kEagain:
      // The first failure and 32 more are allowed, counted over the whole run and not reset by a
      // write that succeeds; the 34th stops it. This also bounds a launcher whose clock fails.
      if (++run.failed_writes > 33) {
        stop("the launcher tries a failing write more than 32 times again");
      }
      return a.kind == Answer::kEintr ? -EINTR : -EAGAIN;
    case Answer::kEpipe:
      // Signal n is bit n - 1 of the mask: SIGPIPE, 13, is 0x1000. The launcher lives on to see
      // the error if rt_sigprocmask blocked the signal first.
      if ((run.blocked & (1ULL << (SIGPIPE - 1))) == 0) {
        end(Outcome::kKilled, SIGPIPE);
      }
      return -EPIPE;
    case Answer::kEfbig:
      if ((run.blocked & (1ULL << (SIGXFSZ - 1))) == 0) {
        end(Outcome::kKilled, SIGXFSZ);
      }
      return -EFBIG;
  }
  return -EIO;
}

long clock_gettime(int clock, long long* sec, long long* nsec) {
  record("clock_gettime", 0, nullptr, clock);
  if (clock != CLOCK_MONOTONIC) {
    stop("the launcher reads a clock other than the monotonic one", clock);
  }
  if (run.world->clock_fails) {
    return answer(-EPERM);
  }
  const long long now = run.clock_ns;
  // Time moves by reading alone: an answered reading steps the clock for the next one, and poll
  // leaves it still.
  run.clock_ns += run.world->clock_step_ms * 1'000'000LL;
  *sec = now / 1'000'000'000;
  *nsec = now % 1'000'000'000;
  if (run.first_full_ns < 0) {
    run.first_full_ns = now;
  }
  run.last_reading_ns = now;
  return 0;
}

long poll(int fd, short events, int timeout_ms) {
  record("poll", fd, nullptr, timeout_ms);
  if (fd != 2 || events != POLLOUT || timeout_ms <= 0 || timeout_ms > 250) {
    stop("the launcher waits otherwise than for room on standard error, at most 250 ms", timeout_ms);
  }
  // Room is reported even where the next write answers EAGAIN, so a loop that goes by poll alone
  // would not end on a stuck pipe.
  return 1;
}

long rt_sigprocmask(int how, const unsigned long long* set, const void* old, unsigned long size) {
  record("rt_sigprocmask", how, nullptr, static_cast<long>(set != nullptr ? set[0] : 0));
  if (size != 8 || old != nullptr) {
    return answer(-EINVAL);
  }
  if (how == SIG_BLOCK && set != nullptr) {
    run.blocked |= set[0];
  }
  return 0;
}

long execve(const char* path, const char* const* argv, char* const* envp) {
  record("execve", 0, path, 0);
  Exec& e = run.outcome.exec;
  run.outcome.exec_made = true;
  // A later execve replaces what an earlier one left. Path, strings and descriptors are copied
  // before the answer, so a failed try can be judged as well; the two addresses are kept for
  // comparison with the stack.
  e = Exec{};
  e.path = path;
  e.argv_at = argv;
  e.env_at = envp;
  for (const char* const* a = argv; *a != nullptr; ++a) {
    e.argv.emplace_back(*a);
  }
  for (char* const* a = envp; *a != nullptr; ++a) {
    e.env.emplace_back(*a);
  }
  e.descriptors = run.descriptors;
  if (run.world->exec_err != 0) {
    return answer(-run.world->exec_err);
  }
  end(Outcome::kReplaced, 0);
}

void exit_group(int status) {
  record("exit_group", 0, nullptr, status);
  end(Outcome::kExited, status);
}

void unknown_call(long number) { stop("the launcher makes a system call the model does not know", number); }

}  // namespace model
