// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A table of worlds, each with what must come of a start there written out
// by hand: the start (path, vector, environment) or the line and status,
// and for some the calls. Each is held against the rules model (so that the
// fuzzers' oracle is itself checked on known answers) and against the
// launcher's code run in that world, which must also agree with the rules
// call by call. Prints one line a scenario, and "N passed, N failed".
#include <fcntl.h>
#include <linux/auxvec.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../src/messages.h"
#include "harness.h"
#include "kernel_model.h"
#include "rules.h"

namespace {

using model::Descriptor;
using model::Node;
using model::Open;
using model::World;

// The application's path is the launcher's directory followed by "/.quorvane", so kTarget has to
// stay in the same directory as kSelf for the rows below to hold.
const std::string kDir = "/opt/quorvane";
const std::string kSelf = kDir + "/launcher";
const std::string kTarget = kDir + "/.quorvane";
const std::vector<std::string> kEnv = {"HOME=/home/user", "LANG=C.UTF-8"};

// A start where nothing is unusual.
World ordinary() {
  World w;
  // Argument 0 plays no part in finding the application: the target follows exe_text, the answer
  // to readlink of /proc/self/exe.
  w.args = {"launcher"};
  w.env = kEnv;
  // Real and effective ids agree and AT_SECURE is 0, so a start is neither refused nor its
  // environment filtered. The rows on setuid, setgid and secure starts each change or drop one of
  // these entries.
  w.aux = {{AT_PAGESZ, 4096}, {AT_UID, 1000}, {AT_EUID, 1000},        {AT_GID, 1000},
           {AT_EGID, 1000},   {AT_SECURE, 0}, {AT_RANDOM, 0x7ffd0000}};
  w.exe_text = kSelf;
  w.paths[kSelf] = {Node::kFile, model::kRunning, "", 0};
  w.paths[kTarget] = {Node::kFile, model::kApp, "", 0};
  w.paths[model::kLauncherElsewhere] = {Node::kFile, model::kRunning, "", 0};
  w.paths[model::kAppElsewhere] = {Node::kFile, model::kApp, "", 0};
  w.paths["/dev/null"] = {Node::kFile, model::kNull, "", 0};
  w.paths["/dev/full"] = {Node::kFile, model::kFull, "", 0};
  // With 0, 1 and 2 open, the next descriptor opened is 3, the number that the calls of the
  // "marked deleted" row expect.
  w.descriptors = {{0, {Open::kTerminal, {}, O_RDWR}},
                   {1, {Open::kTerminal, {}, O_RDWR}},
                   {2, {Open::kPipe, {}, O_WRONLY}}};
  w.clock_start_ns = 5'000'000'000;
  return w;
}

Node file(model::FileId id) { return {Node::kFile, id, "", 0}; }
// The id is the link's own and differs from that of whatever `to` names, so code that compared the
// link itself, not the file behind it, would get another answer.
Node link(const std::string& to) { return {Node::kLink, {8, 999}, to, 0}; }
Node error(int err) { return {Node::kError, {}, "", err}; }

// Changes entries that are already in the vector and adds none: a type missing from ordinary()
// would be left out silently and the row would test an ordinary start.
void set_aux(World& w, unsigned long type, unsigned long value) {
  for (auto& [t, v] : w.aux) {
    if (t == type) {
      v = value;
    }
  }
}
// Removes the entry altogether, which is not the same as a value of 0: without AT_SECURE a start
// counts as secure, with AT_SECURE at 0 it does not.
void drop_aux(World& w, unsigned long type) {
  std::erase_if(w.aux, [&](const auto& entry) { return entry.first == type; });
}

// The target takes the place of argument 0, the two switches follow, then the caller's arguments
// without their argument 0. A switch the caller gave too is kept: {"launcher", "--no-sandbox"}
// becomes the target, "--no-sandbox", "--class=quorvane", "--no-sandbox".
std::vector<std::string> vector_of(const std::string& target, std::vector<std::string> rest = {}) {
  std::vector<std::string> v = {target, "--no-sandbox", "--class=quorvane"};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// Gives 2n strings and then `rest`, with no argument 0; rows that use it for the world's arguments
// put "launcher" in front themselves.
std::vector<std::string> pairs(int n, std::vector<std::string> rest = {}) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    v.push_back("--no-sandbox");
    v.push_back("--class=quorvane");
  }
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// `shown` goes in as it is, so a path with bytes to escape must be escaped by the caller. kTarget
// has none.
std::string could_not_start(const std::string& shown, const char* text) {
  return std::string(messages::kPrefix) + messages::kCouldNotStart + shown + ": " + text + "\n";
}

// Rows are filled by position and may stop early, which leaves the later members empty. Empty
// calls or descriptors mean that these are not compared, not that there must be none.
struct Scenario {
  const char* name;
  std::function<void(World&)> change;
  // A start: status -1 and its vector and environment (the world's where
  // empty); or the status and the line (whole, unless `part`).
  int status = -1;
  // Compared as it stands for every start, so a row that starts must give its whole vector. Only
  // an empty `env` falls back to the world's, taken after `change` has run; a row therefore cannot
  // ask for an empty environment where the world's has entries.
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string line;
  // The calls up to the execve or the line, as model::text_of shows them,
  // where the scenario is about them.
  std::vector<std::string> calls;
  // The descriptors open at the execve, where the scenario is about them.
  std::map<int, Open> descriptors;
};

std::vector<Scenario> scenarios() {
  // Descriptor -100 is AT_FDCWD, and flags of 0 follow links, so the ids compared are those of the
  // files the names lead to. With 0x1000, AT_EMPTY_PATH, the rows further down ask about an open
  // descriptor instead.
  const std::string stat_self = "newfstatat(-100, \"" + kSelf + "\", 0)";
  const std::string stat_target = "newfstatat(-100, \"" + kTarget + "\", 0)";
  const std::string readlink = "readlink(0, \"/proc/self/exe\", 0x1000)";
  // Formatted from the headers' constants, because their values differ between architectures; on
  // x86-64 the flags come out as 0x280000. The closing bracket is part of the format.
  const std::string open_self = "openat(-100, \"/proc/self/exe\", " + [] {
    char b[32];
    std::snprintf(b, sizeof b, "%#x)", O_PATH | O_CLOEXEC);
    return std::string(b);
  }();
  const std::string execve = "execve(0, \"" + kTarget + "\", 0)";
  // Signal n is bit n - 1 of the mask: SIGPIPE, 13, gives 1 << 12 and SIGXFSZ, 25, gives 1 << 24,
  // together 0x1001000. Blocking them lets a failed write return its error instead of ending the
  // process before it can return its status.
  const std::string block = [] {
    char b[64];
    std::snprintf(b, sizeof b, "rt_sigprocmask(0, \"\", %#lx)", (1UL << 12) | (1UL << 24));
    return std::string(b);
  }();
  const std::string deleted = kSelf + " (deleted)";
  // One line serves three cases: links that really loop, an application that is the launcher
  // itself, and a vector that already carries 1,000 pairs of the switches.
  const std::string loop = could_not_start(kTarget, "Too many levels of symbolic links");
  // 4,086 characters. "/.quorvane" adds 10, which makes 4,096, and with the terminating NUL that
  // is one byte more than a path of 4,096 bytes can hold. "/l" makes only 4,088, so readlink still
  // succeeds and it is the application's path that fails.
  const std::string long_dir = "/" + std::string(4085, 'a');
  return {
      {"ordinary", [](World&) {}, -1, vector_of(kTarget), {}, "", {readlink, stat_self, stat_target, execve}},
      {"with arguments",
       [](World& w) {
         w.args = {"launcher", "--flag", "x y", "", "--no-sandbox"};
       },
       -1, vector_of(kTarget, {"--flag", "x y", "", "--no-sandbox"})},
      {"argument 0 chosen by the caller",
       [](World& w) {
         w.args = {"/elsewhere/other-name", "a"};
       },
       -1, vector_of(kTarget, {"a"})},
      {"no argument 0", [](World& w) { w.args = {}; }, -1, vector_of(kTarget)},
      {"in the root directory",
       [](World& w) {
         // The directory here is "/", and "/.quorvane" is appended to it as to any other, so the
         // target has two slashes and the world must name it that way.
         w.exe_text = "/launcher";
         w.paths["/launcher"] = file(model::kRunning);
         w.paths["//.quorvane"] = file(model::kApp);
       },
       -1, vector_of("//.quorvane")},
      {"the application is the launcher",
       [](World& w) { w.paths[kTarget] = file(model::kRunning); },
       127,
       {},
       {},
       loop,
       {readlink, stat_self, stat_target, block}},
      {"the application links to the launcher",
       [](World& w) { w.paths[kTarget] = link(model::kLauncherElsewhere); },
       127,
       {},
       {},
       loop},
      {"the application links to another name of it",
       [](World& w) { w.paths[kTarget] = link(model::kAppElsewhere); }, -1, vector_of(kTarget)},
      {"the application's link leads nowhere",
       [](World& w) { w.paths[kTarget] = link(model::kNowhere); },
       127,
       {},
       {},
       could_not_start(kTarget, "No such file or directory")},
      {"the application's links loop", [](World& w) { w.paths[kTarget] = link(kTarget); }, 127, {}, {}, loop},
      {"no application",
       [](World& w) { w.paths.erase(kTarget); },
       127,
       {},
       {},
       could_not_start(kTarget, "No such file or directory"),
       {readlink, stat_self, stat_target, block}},
      {"the application cannot be looked at",
       [](World& w) { w.paths[kTarget] = error(EACCES); },
       127,
       {},
       {},
       could_not_start(kTarget, "Permission denied")},
      {"the launcher's name a link to it, the application a hard link of it",
       [](World& w) {
         // The two names differ in kind and in path, but both lead to the running file, so
         // comparing paths would miss that the launcher is about to start itself.
         w.paths[kSelf] = link(model::kLauncherElsewhere);
         w.paths[kTarget] = file(model::kRunning);
       },
       127,
       {},
       {},
       loop},
      {"the launcher's inode number on another device",
       [](World& w) { w.paths[kTarget] = file(model::kRunningInoElsewhere); }, -1, vector_of(kTarget)},
      {"marked deleted",
       [=](World& w) {
         // The kernel's mark makes the name useless for telling which file is running, so it is
         // not looked at; the id comes from a descriptor on /proc/self/exe. That descriptor is
         // closed before the execve rather than left to close-on-exec. The directory in the marked
         // name still leads to the application.
         w.exe_text = deleted;
         w.paths.erase(kSelf);
       },
       -1,
       vector_of(kTarget),
       {},
       "",
       {readlink, stat_target, open_self, "newfstatat(3, \"\", 0x1000)", "close(3, \"\", 0)", execve}},
      {"marked deleted, a file of that name there, the application the launcher",
       [=](World& w) {
         // A file really bears the marked name, with another id. Had its id been taken as the
         // launcher's, the application would have seemed a different file and the launcher would
         // have started itself.
         w.exe_text = deleted;
         w.paths[deleted] = file(model::kOther);
         w.paths[kTarget] = file(model::kRunning);
       },
       127,
       {},
       {},
       loop},
      {"marked deleted, no descriptor",
       [=](World& w) {
         // Without the launcher's id nothing can show that the application is another file, so the
         // start is refused although the application is there. The line gives ENOENT's text, not
         // EMFILE's.
         w.exe_text = deleted;
         w.proc_open_err = EMFILE;
       },
       127,
       {},
       {},
       could_not_start(kTarget, "No such file or directory")},
      {"marked deleted, the descriptor cannot be looked at",
       [=](World& w) {
         w.exe_text = deleted;
         w.proc_fstat_err = EPERM;
       },
       127,
       {},
       {},
       could_not_start(kTarget, "No such file or directory")},
      {"the launcher's name cannot be looked at, nor the descriptor",
       [](World& w) {
         // Both ways to the id fail, with different errors. The line carries the first one, EACCES
         // from the name, not the ENOENT from the descriptor.
         w.paths[kSelf] = error(EACCES);
         w.proc_open_err = ENOENT;
       },
       127,
       {},
       {},
       could_not_start(kTarget, "Permission denied"),
       {readlink, stat_self, stat_target, open_self, block}},
      {"the launcher's name cannot be looked at, the descriptor tells",
       [](World& w) {
         w.paths[kSelf] = error(EACCES);
         w.paths[kTarget] = file(model::kRunning);
         // With descriptor 0 free, opening /proc/self/exe yields 0, so 0 must count as a valid
         // descriptor: it is asked about and closed like any other.
         w.descriptors.erase(0);
       },
       127,
       {},
       {},
       loop,
       {readlink, stat_self, stat_target, open_self, "newfstatat(0, \"\", 0x1000)", "close(0, \"\", 0)",
        block}},
      {"the launcher's name leads to a file put there since",
       [](World& w) {
         // A name that can be looked at settles the launcher's id. Here it gives kOther, which
         // differs from the application's, so the start goes ahead.
         w.paths[kSelf] = file(model::kOther);
         w.paths[kTarget] = file(model::kRunning);
       },
       -1, vector_of(kTarget)},
      {"readlink fails",
       [](World& w) { w.readlink_err = EACCES; },
       1,
       {},
       {},
       std::string(messages::kPrefix) + messages::kReadlink + ": Permission denied\n",
       {readlink, block}},
      {"readlink gives nothing",
       [](World& w) { w.exe_text = ""; },
       1,
       {},
       {},
       std::string(messages::kPrefix) + messages::kReadlink + ": Invalid argument\n"},
      {"readlink gives a relative name",
       [](World& w) { w.exe_text = "opt/launcher"; },
       1,
       {},
       {},
       std::string(messages::kPrefix) + messages::kReadlink + ": Invalid argument\n"},
      {"readlink fills the buffer",
       [](World& w) { w.exe_text = "/" + std::string(4094, 'a') + "/l"; },
       1,
       {},
       {},
       std::string(messages::kPrefix) + messages::kReadlink + ": File name too long\n"},
      {"the application's path is too long",
       [=](World& w) { w.exe_text = long_dir + "/l"; },
       127,
       {},
       {},
       "[launcher] could not start " + long_dir + "/.quorvane: File name too long\n",
       {readlink, block}},
      {"the application's path just fits",
       [=](World& w) {
         // One 'a' fewer than long_dir: dropping the leading slash and turning the first 'a' into
         // one leaves a directory of 4,085 characters. With "/.quorvane" that is 4,095, and the
         // NUL fills the last of 4,096 bytes.
         w.exe_text = long_dir.substr(1) + "/l";
         w.exe_text[0] = '/';
         w.paths[w.exe_text.substr(0, w.exe_text.rfind('/')) + "/.quorvane"] = file(model::kApp);
       },
       -1, vector_of(long_dir.substr(0, long_dir.size() - 1) + "/.quorvane")},
      {"setuid",
       [](World& w) { set_aux(w, AT_EUID, 0); },
       127,
       {},
       {},
       could_not_start(kTarget, "Operation not permitted"),
       {readlink, block}},
      {"setgid",
       [](World& w) { set_aux(w, AT_EGID, 0); },
       127,
       {},
       {},
       could_not_start(kTarget, "Operation not permitted")},
      {"no record of the effective ids",
       [](World& w) { drop_aux(w, AT_EUID); },
       127,
       {},
       {},
       could_not_start(kTarget, "Operation not permitted")},
      {"a secure start",
       [](World& w) {
         set_aux(w, AT_SECURE, 1);
         // An entry is dropped when the whole name before its '=' is on the list, even with an
         // empty value, as "TZDIR=" shows. "LD_PRELOAD" without '=', the longer name LD_PRELOADX
         // and an empty name are kept, in their order: five of the ten remain.
         w.env = {"LD_PRELOAD=/x.so",
                  "PATH=/bin",
                  "LD_PRELOAD",
                  "TMPDIR=/tmp",
                  "LD_PRELOADX=1",
                  "MALLOC_CHECK_=3",
                  "GLIBC_TUNABLES=glibc.malloc.check=3",
                  "TZDIR=",
                  "=x",
                  "TZ=UTC"};
       },
       -1,
       vector_of(kTarget),
       {"PATH=/bin", "LD_PRELOAD", "LD_PRELOADX=1", "=x", "TZ=UTC"}},
      {"no record of a secure start",
       [](World& w) {
         // A missing AT_SECURE is taken as a secure start, so LD_LIBRARY_PATH goes. The ids are
         // still recorded and equal, so the start is not refused.
         drop_aux(w, AT_SECURE);
         w.env = {"A=1", "LD_LIBRARY_PATH=/l", "B=2"};
       },
       -1,
       vector_of(kTarget),
       {"A=1", "B=2"}},
      {"a secure start with standard input and error closed",
       [](World& w) {
         set_aux(w, AT_SECURE, 1);
         // Closed standard descriptors are filled before the execve: 0 from /dev/full, 2 from
         // /dev/null. Otherwise a file the application opens could land on one of these numbers.
         w.descriptors.erase(0);
         w.descriptors.erase(2);
       },
       -1,
       vector_of(kTarget),
       {},
       "",
       {},
       {{0, Open::kFull}, {1, Open::kTerminal}, {2, Open::kNull}}},
      {"a secure start, no /dev/null",
       [](World& w) {
         set_aux(w, AT_SECURE, 1);
         w.descriptors.erase(1);
         w.paths.erase("/dev/null");
       },
       1,
       {},
       {},
       "[launcher] open /dev/null: No such file or directory\n"},
      {"a secure start, /dev/full a link",
       [](World& w) {
         set_aux(w, AT_SECURE, 1);
         w.descriptors.erase(0);
         // The link leads to a file that exists, yet the open must fail: a link in the place of
         // the device is not followed.
         w.paths["/dev/full"] = link("/dev/null");
       },
       1,
       {},
       {},
       "[launcher] open /dev/full: Too many levels of symbolic links\n"},
      {"a secure start, standard input closed but hidden from F_GETFD",
       [](World& w) {
         // Descriptor 0 is free but not seen to be, so /dev/null is opened for 1 and lands on 0,
         // the lowest free number. A descriptor that is not the one asked for ends the start.
         set_aux(w, AT_SECURE, 1);
         w.descriptors.erase(0);
         w.descriptors.erase(1);
         w.denied[0] = true;
       },
       1,
       {},
       {},
       "[launcher] open /dev/null: Bad file descriptor\n"},
      {"999 pairs of the switches",
       [](World& w) {
         // Each pass through the launcher puts one more pair in front, so a launcher that kept
         // starting itself would reach the limit. With 999 pairs the start is still made, and its
         // vector then holds 1,000.
         w.args = pairs(999);
         w.args.insert(w.args.begin(), "launcher");
       },
       -1, vector_of(kTarget, pairs(999))},
      {"1,000 pairs of the switches",
       [](World& w) {
         // The thousandth pair turns the start into a refusal; the argument after the pairs makes
         // no difference.
         w.args = pairs(1000, {"x"});
         w.args.insert(w.args.begin(), "launcher");
       },
       127,
       {},
       {},
       loop},
      {"1,000 pairs, the last one broken",
       [](World& w) {
         w.args = pairs(1000);
         // Only whole pairs count: the last "--no-sandbox" is followed by another class, which
         // leaves 999, and the start is made.
         w.args.back() = "--class=other";
         w.args.insert(w.args.begin(), "launcher");
       },
       -1,
       [] {
         std::vector<std::string> v = vector_of(kTarget, pairs(1000));
         v.back() = "--class=other";
         return v;
       }()},
      {"a name to escape",
       [](World& w) {
         // Control bytes, the backslash, the characters U+202E and U+0085, the stray \xff and the
         // cut-off \xe2\x82 must all come out escaped, while the printable \xc3\xa9 stays as it
         // is. The world's path keeps the raw bytes: only the line is escaped.
         w.exe_text = "/opt/a\tb\\c\x1b[31m\xe2\x80\xae\xc2\x85\xc3\xa9\xff\xe2\x82/launcher";
         w.paths[w.exe_text.substr(0, w.exe_text.rfind('/')) + "/.quorvane"] = file(model::kApp);
         // The start has to fail, or no line would show the path.
         w.exec_err = ENOEXEC;
       },
       127,
       {},
       {},
       "[launcher] could not start "
       "/opt/a\\tb\\\\c\\033[31m\\342\\200\\256\\302\\205\xc3\xa9\\377\\342\\202/.quorvane: "
       "Exec format error\n"},
      {"execve fails, an error with no text",
       [](World& w) { w.exec_err = 4095; },
       127,
       {},
       {},
       could_not_start(kTarget, "Unknown error 4095"),
       {readlink, stat_self, stat_target, execve, block}},
      {"execve fails, standard error slow",
       [](World& w) {
         w.exec_err = EACCES;
         // The line must arrive whole in spite of short writes, a full pipe and an interrupted
         // call: each write has to go on from the first byte not yet taken.
         w.pipe = {{model::Answer::kTake, 5},
                   {model::Answer::kEagain, 0},
                   {model::Answer::kEintr, 0},
                   {model::Answer::kTake, 3},
                   {model::Answer::kEagain, 0}};
         // 500 ns before a full second. A step of 60 ms moves the nanoseconds from 999,999,500
         // down to 59,999,500 while the seconds go from 5 to 6, so time elapsed must be worked out
         // from both.
         w.clock_start_ns = 5'999'999'500;
         w.clock_step_ms = 60;
       },
       127,
       {},
       {},
       could_not_start(kTarget, "Permission denied")},
  };
}

// A scenario whose line does not reach standard error: the status alone.
struct Quiet {
  // Tells apart losing the line from losing the status: whatever becomes of standard error, the
  // caller must still get the status of the failure that came first.
  const char* name;
  std::function<void(World&)> change;
  int status;
};

std::vector<Quiet> quiet() {
  return {
      {"execve fails, standard error closed",
       [](World& w) {
         w.exec_err = ENOENT;
         w.descriptors.erase(2);
       },
       127},
      {"execve fails, nobody reads standard error",
       [](World& w) {
         w.exec_err = ENOENT;
         w.pipe = {{model::Answer::kEpipe, 0}};
       },
       127},
      {"readlink fails, standard error at its size limit",
       [](World& w) {
         // Four bytes get out before the limit is hit. The status stays 1, that of the failed
         // readlink; the write's own error does not replace it.
         w.readlink_err = EIO;
         w.pipe = {{model::Answer::kTake, 4}, {model::Answer::kEfbig, 0}};
       },
       1},
      {"execve fails, standard error full for ever",
       [](World& w) {
         w.exec_err = ENOENT;
         // Room never comes, so the wait has to end by the clock, which moves on 9 ms at a time.
         w.stuck = true;
         w.clock_step_ms = 9;
       },
       127},
      {"execve fails, standard error full, no clock",
       [](World& w) {
         w.exec_err = ENOENT;
         // Once the pipe is full, a wait cannot be timed without a clock, so the line is given up.
         w.pipe = {{model::Answer::kEagain, 0}};
         w.clock_fails = true;
       },
       127},
  };
}

int passed = 0;
int failed = 0;

// An empty `why` is a pass, the convention shared with against_literal and harness::judge.
void verdict(const char* name, const std::string& why) {
  if (why.empty()) {
    ++passed;
    std::printf("ok      %s\n", name);
  } else {
    ++failed;
    std::printf("FAILED  %s: %s\n", name, why.c_str());
  }
}

// Holds the rules' answer against the row and returns the first difference found. `w` must be the
// world after the row's change, as its environment stands in for an empty one in the row.
std::string against_literal(const Scenario& s, const World& w, const rules::Expected& want) {
  if (s.status < 0) {
    if (!want.starts || !want.replaced) {
      return "the rules refuse the start: " + want.line;
    }
    if (want.argv != s.argv) {
      return "the rules' vector differs from the scenario's";
    }
    if (want.env != (s.env.empty() ? w.env : s.env)) {
      return "the rules' environment differs from the scenario's";
    }
    for (const auto& [fd, what] : s.descriptors) {
      if (want.descriptors.count(fd) == 0 || want.descriptors.at(fd).what != what) {
        return "the rules' descriptor " + std::to_string(fd) + " differs from the scenario's";
      }
    }
    // The loop above finds descriptors that are missing or of the wrong kind; the equal count then
    // rules out extra ones.
    if (!s.descriptors.empty() && want.descriptors.size() != s.descriptors.size()) {
      return "the rules' descriptors differ from the scenario's";
    }
  } else if (want.replaced || want.status != s.status || want.line != s.line || !want.whole) {
    return "the rules say status " + std::to_string(want.status) + " and " + model::quoted(want.line);
  }
  if (!s.calls.empty()) {
    std::vector<std::string> calls;
    for (const model::Call& c : want.calls) {
      calls.push_back(model::text_of(c));
    }
    if (calls != s.calls) {
      std::string shown;
      for (const std::string& c : calls) {
        shown += "\n    " + c;
      }
      return "the rules' calls differ from the scenario's:" + shown;
    }
  }
  return "";
}

}  // namespace

int main() {
  for (const Scenario& s : scenarios()) {
    // A fresh world for each row, so that no change carries over into the next.
    World w = ordinary();
    s.change(w);
    const rules::Expected want = rules::expect(w);
    std::string why = against_literal(s, w, want);
    // The launcher is run only once the rules agree with the row, so a failure names the side that
    // is wrong: the rules first, then the launcher.
    if (why.empty()) {
      why = harness::judge(harness::run(w), want);
    }
    verdict(s.name, why);
  }
  for (const Quiet& q : quiet()) {
    World w = ordinary();
    q.change(w);
    const rules::Expected want = rules::expect(w);
    std::string why;
    // A whole line is a failure here too, since it would mean that the rules let it through a
    // standard error that cannot take it.
    if (want.replaced || want.status != q.status || want.whole) {
      why = "the rules say status " + std::to_string(want.status) + (want.whole ? ", the line whole" : "");
    } else {
      why = harness::judge(harness::run(w), want);
    }
    verdict(q.name, why);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
