// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The failure line: how a path is shown in it, byte by byte, and how it
// leaves: in one write, whole however the kernel takes it, and with the
// status all the same where standard error refuses it.
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

// --- How the failure line shows each byte --------------------------------------

TEST(Escaping, EachClassOfByteIsShownAsTheTableSays) {
  // Each name is a directory of its own with a launcher and no application;
  // its failure line must show the name exactly so.
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  } cases[] = {
      // The bounds of printable ASCII.
      {"0x1f, the last C0 control",
       "a\x1f"
       "b",
       "a\\037b"},
      {"0x20 and 0x7e, the first and last printable", " ~", " ~"},
      {"0x7f, DEL", "a\x7f", "a\\177"},
      // What follows a character of several bytes is judged on its own.
      {"a control byte right after a two-byte character", "\xc3\xa9\x01", "\xc3\xa9\\001"},
      {"a backslash right after a three-byte character", "\xe2\x82\xac\\", "\xe2\x82\xac\\\\"},
      {"a control byte right after a four-byte character", "\xf0\x9f\x98\x80\n", "\xf0\x9f\x98\x80\\n"},
      // Two-byte forms: C1 controls are escaped, the rest up to lead 0xdf kept.
      {"U+009F, the last C1 control", "\xc2\x9f", "\\302\\237"},
      {"Cyrillic, lead 0xd0", "\xd0\x96\xd1\x8f", "\xd0\x96\xd1\x8f"},
      {"U+07FF, lead 0xdf", "\xdf\xbf", "\xdf\xbf"},
      {"lead 0xc1, always overlong", "\xc1\xbf", "\\301\\277"},
      // Three-byte forms.
      {"U+0800, lead 0xe0", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+07FF as three bytes, overlong", "\xe0\x9f\xbf", "\\340\\237\\277"},
      {"U+FF21, fullwidth A, lead 0xef", "\xef\xbc\xa1", "\xef\xbc\xa1"},
      {"U+D7FF, below the surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+DFFF, the last surrogate", "\xed\xbf\xbf", "\\355\\277\\277"},
      {"U+E000, above the surrogates", "\xee\x80\x80", "\xee\x80\x80"},
      // Four-byte forms.
      {"U+10000, lead 0xf0", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"U+FFFF as four bytes, overlong", "\xf0\x8f\xbf\xbf", "\\360\\217\\277\\277"},
      {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+110000, above the last code point", "\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"lead 0xf5", "\xf5\x80\x80\x80", "\\365\\200\\200\\200"},
      // Well-formed characters that break or reorder the line: each byte in
      // octal; their neighbours are kept.
      {"U+2028, line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\342\\200\\250b"},
      {"U+2029, paragraph separator", "\xe2\x80\xa9", "\\342\\200\\251"},
      {"U+202E, right-to-left override", "exe.\xe2\x80\xaetxt", "exe.\\342\\200\\256txt"},
      {"U+202A, the first embedding", "\xe2\x80\xaa", "\\342\\200\\252"},
      {"U+2027 and U+202F, beside them, kept", "\xe2\x80\xa7\xe2\x80\xaf", "\xe2\x80\xa7\xe2\x80\xaf"},
      {"U+061C, Arabic letter mark", "\xd8\x9c", "\\330\\234"},
      {"U+061B and U+061D, beside it, kept", "\xd8\x9b\xd8\x9d", "\xd8\x9b\xd8\x9d"},
      {"U+200E and U+200F, the directional marks", "\xe2\x80\x8e\xe2\x80\x8f",
       "\\342\\200\\216\\342\\200\\217"},
      {"U+200D and U+2010, beside them, kept", "\xe2\x80\x8d\xe2\x80\x90", "\xe2\x80\x8d\xe2\x80\x90"},
      {"U+2066 and U+2069, the first and last isolate", "\xe2\x81\xa6\xe2\x81\xa9",
       "\\342\\201\\246\\342\\201\\251"},
      {"U+2065 and U+206A, beside them, kept", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
      // Broken sequences: the lead is escaped, what follows judged afresh.
      {"a lead byte followed by a lead byte", "\xc3\xc3\xa9", "\\303\xc3\xa9"},
      {"a three-byte lead cut by a two-byte character", "\xe2\xc3\xa9", "\\342\xc3\xa9"},
      {"a four-byte sequence cut before its last byte", "\xf0\x9f\x98!", "\\360\\237\\230!"},
  };
  TempDir root;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A prefix of its own keeps the names apart and the line's start plain.
    const std::string name = std::to_string(index++) + c.name;
    const int dir = make_dir(root, name);
    put_launcher(dir, false);
    close(dir);
    const std::string shown = root.path() + "/" + name.substr(0, name.size() - c.name.size()) + c.shown;
    expect_failure(launch(root.path() + "/" + name + "/launcher", {"launcher"}), 127,
                   start_failure(shown, "No such file or directory"));
  }
}

TEST(Escaping, ControlBytesInTheDirectoryAreEscapedInTheLineOnly) {
  TempDir root;
  // C0 and C1 controls, DEL, bytes that are not well-formed UTF-8 (a lone
  // continuation, an overlong form, a surrogate, a cut sequence), and UTF-8
  // text of two, three and four bytes, with U+00A0 just above the C1 range.
  const std::string name =
      "a\nb\x1b[31mc\\d\te\x7f f\xc3\xa9g\x01"
      "7 \r\b\a\v\f"
      "|\xc2\x9b"
      "1m|\xc2\x80|\x9b|\xff|\xc0\xaf|\xed\xa0\x80|\xe2\x82x|\xe2\x82\xac|\xf0\x9f\x98\x80|\xc2\xa0|";
  const std::string shown =
      "a\\nb\\033[31mc\\\\d\\te\\177 f\xc3\xa9g\\0017 \\r\\b\\a\\v\\f"
      "|\\302\\2331m|\\302\\200|\\233|\\377|\\300\\257|\\355\\240\\200|\\342\\202x|\xe2\x82\xac|"
      "\xf0\x9f\x98\x80|\xc2\xa0|";
  const int dir = make_dir(root, name);
  put_launcher(dir, false);
  const std::string raw = root.path() + "/" + name;
  expect_failure(launch(raw + "/launcher", {"launcher"}), 127,
                 start_failure(root.path() + "/" + shown, "No such file or directory"));
  // The application itself gets the path as it is.
  copy_file(kFixture, dir, ".quorvane", 0755);
  close(dir);
  expect_started(launch(raw + "/launcher", {"launcher"}), expected_argv(raw, {}));
}

// --- How the line leaves ------------------------------------------------------

TEST(FailureLine, AnUnwritableStandardErrorStillGives127) {
  struct Case {
    const char* what;
    std::function<bool()> make;
  } cases[] = {
      {"full device", [] { return dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), 2) == 2; }},
      {"closed", [] { return close(2) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(kNoApp);
    const Result run = launch(in.launcher, {"launcher"}, {},
                              [&]() -> std::string { return c.make() ? "" : "redirect failed"; });
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, "");
  }
}

// Starts `launcher` with standard error on a socket that keeps the bounds of
// every write, and returns what each write carried. A datagram socket has no
// end of stream, so an empty write arrives as an empty record of its own and
// only an empty queue (EAGAIN, the launcher gone) ends the reading.
Strings writes_of(const std::string& launcher, Result& run) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return {};
  }
  run = launch(launcher, {"launcher"}, {},
               [&]() -> std::string { return dup2(sv[1], 2) == 2 ? "" : "dup2 failed"; });
  close(sv[1]);
  Strings records;
  static char buf[1 << 17];
  for (ssize_t n; (n = recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) >= 0;) {
    records.emplace_back(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
  close(sv[0]);
  return records;
}

// `dir` below `root` as the failure line shows it, each byte of its own
// components written as `shown`.
std::string shown_below(const TempDir& root, const std::string& dir, const std::string& shown) {
  std::string line = root.path();
  for (const char ch : dir.substr(root.path().size())) {
    line += ch == '/' ? std::string("/") : shown;
  }
  return line;
}

TEST(FailureLine, TheLineLeavesInOneWriteHoweverLong) {
  struct Case {
    const char* what;
    size_t dir_length;
    char fill;
    std::string shown;  // how one byte of fill appears in the line
  } cases[] = {
      {"short path", 0, 'd', "d"},
      // Each byte becomes four: a line of about 16 KB, beyond stdio's buffer.
      {"long path of control bytes", 4000, '\x01', "\\001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, c.fill);
    ASSERT_GE(fd, 0);
    close(fd);
    Result run;
    const Strings records = writes_of(dir + "/l", run);
    ASSERT_EQ(run.setup_error, "");
    EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
    ASSERT_EQ(records.size(), 1U) << "the line must leave in one write";
    EXPECT_TRUE(
        same_bytes(records[0], start_failure(shown_below(root, dir, c.shown), "No such file or directory")));
  }
}

TEST(FailureLine, ALineTheKernelTakesInPartsArrivesWhole) {
  // Standard error is a pipe of one page that nobody reads until the
  // launcher has filled it and waits; stopped and continued there, its write
  // returns with part of the line, and the rest must follow.
  TempDir root;
  auto [fd, dir] = launcher_below(root, 4000, '\x01');
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = dir + "/l";
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("l"), nullptr};
    char* envp[] = {nullptr};
    if (dup2(p[1], 2) == 2) {
      execve(path.c_str(), argv, envp);
    }
    _exit(255);
  }
  close(p[1]);
  // Full, and the writer asleep in its write.
  int queued = 0;
  char state = '?';
  for (int tries = 0; tries < 1000 && (queued < 4096 || state != 'S'); ++tries) {
    usleep(10000);
    ioctl(p[0], FIONREAD, &queued);
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    state = stat[stat.rfind(')') + 2];
  }
  EXPECT_EQ(queued, 4096) << "the launcher never filled the pipe";
  int status = 0;
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::string err;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
    err.append(buf, static_cast<size_t>(n));
  }
  close(p[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << "status " << status;
  EXPECT_TRUE(same_bytes(err, start_failure(shown_below(root, dir, "\\001"), "No such file or directory")));
}

TEST(FailureLine, AStandardErrorThatNobodyReadsGivesTheStatusNotSigpipe) {
  Install in(kNoApp);
  const Result run = launch(in.launcher, {"launcher"}, {}, []() -> std::string {
    int p[2];
    if (default_signals() != "" || pipe(p) != 0 || dup2(p[1], 2) != 2 || close(p[0]) != 0) {
      return "setup failed";
    }
    return "";
  });
  ASSERT_EQ(run.setup_error, "");
  EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
}

TEST(FailureLine, AStandardErrorThatRefusesGivesTheStatusAtOnce) {
  // Each case ends the start with the line unwritten, or written in part;
  // the status is 127 all the same, never a signal, never a hang (the
  // processor limit of `bounded` ends a launcher that keeps trying).
  struct Case {
    const char* what;
    rlim_t size_limit;  // RLIM_INFINITY: standard error is a captured pipe
    long write_error;   // the filter's answer to every write; 0: none
  } cases[] = {
      // A file at its size limit: SIGXFSZ, unless blocked, then EFBIG.
      {"a file that may not grow", 0, 0},
      {"a file that may grow by 10 bytes", 10, 0},
      {"every write interrupted", RLIM_INFINITY, EINTR},
      {"every write would block", RLIM_INFINITY, EAGAIN},
  };
  // A filter of this machine's would see the emulator's calls, not the
  // launcher's, and the filter rows are written for two machines only.
  const bool filters = FILTER_ROWS && !harness::kEmulated;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.write_error != 0 && !filters) {
      continue;
    }
    Install in(kNoApp);
    const std::string file = in.tmp.path() + "/stderr";
    const Result run =
        launch(in.launcher, {"launcher"}, {}, both(bounded, [&]() -> std::string {
                 if (std::string why = default_signals(); !why.empty()) {
                   return why;
                 }
                 if (c.size_limit != RLIM_INFINITY) {
                   const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                   if (fd < 0 || dup2(fd, 2) != 2) {
                     return std::string("cannot open ") + file + ": " + std::strerror(errno);
                   }
                   return set_limit(RLIMIT_FSIZE, c.size_limit);
                 }
#if FILTER_ROWS
                 if (c.write_error != 0) {
                   return filter(SYS_write, SECCOMP_RET_ERRNO | static_cast<unsigned>(c.write_error));
                 }
#endif
                 return "";
               }));
    SKIP_IF_UNAVAILABLE(run);
    EXPECT_TRUE(run.exited_with(127)) << "status " << run.status;
    EXPECT_EQ(run.out, "");
    if (c.size_limit != RLIM_INFINITY) {
      const std::string line = start_failure(in.tmp.path(), "No such file or directory");
      EXPECT_EQ(read_file(file), line.substr(0, c.size_limit));
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
  if (!filters) {
    GTEST_SKIP() << "no filter rows under the emulator or for this machine: the writes a filter "
                    "refuses were not checked, the file at its size limit was";
  }
}

TEST(FailureLine, ANonBlockingPipeThatIsFullGetsTheWholeLineOnceDrained) {
  // Standard error is a non-blocking pipe of one page, full when the
  // launcher starts; the reader drains it in small pieces only once the
  // launcher waits, so each write that finds no room must wait and retry.
  struct Case {
    const char* what;
    size_t dir_length;
  } cases[] = {
      {"short line", 0},
      // About 16 KB: four pages, each written only once the reader made room.
      {"long line", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, '\x01');
    ASSERT_GE(fd, 0);
    close(fd);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string filler(4096, 'f');
    ASSERT_EQ(write(p[1], filler.data(), filler.size()), 4096);
    ASSERT_EQ(write(p[1], "f", 1), -1) << "the pipe is not full";
    const std::string path = dir + "/l";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char* argv[] = {const_cast<char*>("l"), nullptr};
      char* envp[] = {nullptr};
      if (dup2(p[1], 2) == 2 && bounded().empty()) {
        execve(path.c_str(), argv, envp);
      }
      _exit(255);
    }
    close(p[1]);
    // Asleep, waiting for room (or gone, having given up at once).
    char state = '?';
    for (int tries = 0; tries < 1000 && state != 'S' && state != 'Z'; ++tries) {
      usleep(1000);
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      state = stat.empty() ? '?' : stat[stat.rfind(')') + 2];
    }
    std::string err;
    char buf[512];
    for (;;) {
      pollfd in = {p[0], POLLIN, 0};
      if (poll(&in, 1, 10000) != 1) {
        ADD_FAILURE() << "the launcher neither wrote nor ended within 10 s";
        break;
      }
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      err.append(buf, static_cast<size_t>(n));
      usleep(1000);
    }
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << "status " << status;
    EXPECT_TRUE(same_bytes(
        err, filler + start_failure(shown_below(root, dir, "\\001"), "No such file or directory")));
  }
}

TEST(FailureLine, AFailedStartNeedsNoMoreStackThanASuccessfulOne) {
  // The kernel puts the launcher's own path on its stack too, so each path
  // length has its own least stack.
  for (const size_t length : {size_t{0}, size_t{4000}}) {
    SCOPED_TRACE("directory of " + std::to_string(length) + " bytes");
    TempDir root;
    auto [fd, dir] = launcher_below(root, length, '\x01');
    ASSERT_GE(fd, 0);
    copy_file(kFixture, fd, ".quorvane", 0755);
    // Without address randomisation, which moves the top of the stack by up
    // to two pages at random, the room left is the same on every start.
    auto start = [&, dir = dir](rlim_t limit) {
      return launch(dir + "/l", {"l"}, {"FIXTURE_QUICK=1"}, [=]() -> std::string {
        if (personality(ADDR_NO_RANDOMIZE) == -1) {
          return std::string("personality: ") + std::strerror(errno);
        }
        return set_limit(RLIMIT_STACK, limit);
      });
    };
    // The smallest stack, in pages, with which a start succeeds: the
    // application exits at once, so the launcher's own need decides.
    rlim_t limit = 4096;
    while (limit <= (1 << 20) && !start(limit).exited_with(0)) {
      limit += 4096;
    }
    ASSERT_LE(limit, 1U << 20) << "no start succeeded with up to 1 MiB of stack";
    SCOPED_TRACE("stack limit " + std::to_string(limit));
    // There a failed start must still print its whole line.
    ASSERT_EQ(unlinkat(fd, ".quorvane", 0), 0);
    close(fd);
    expect_failure(start(limit), 127,
                   start_failure(shown_below(root, dir, "\\001"), "No such file or directory"));
  }
}

}  // namespace
