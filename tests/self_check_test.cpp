// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The self check: a .quorvane that is the launcher itself is never started,
// and a check that cannot be made, or whose answer cannot be trusted, starts
// nothing.
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(SelfCheck, ATargetThatIsTheLauncherItselfIsNeverStarted) {
  struct Case {
    const char* how;
    std::function<void(const TempDir&)> make;
  } cases[] = {
      {"symbolic link", [](const TempDir& t) { ASSERT_EQ(symlinkat("launcher", t.fd(), ".quorvane"), 0); }},
      {"chain of links, one absolute",
       [](const TempDir& t) {
         ASSERT_EQ(symlinkat((t.path() + "/launcher").c_str(), t.fd(), "via"), 0);
         ASSERT_EQ(symlinkat("via", t.fd(), ".quorvane"), 0);
       }},
      {"hard link",
       [](const TempDir& t) { ASSERT_EQ(linkat(t.fd(), "launcher", t.fd(), ".quorvane", 0), 0); }},
      // A copy is another file and is started; it then stops at itself.
      {"copy", [](const TempDir& t) { copy_file(kLauncher, t.fd(), ".quorvane", 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Install in(kNoApp);
    c.make(in.tmp);
    expect_failure(launch(in.launcher, {"launcher", "a"}, {}, bounded), 127,
                   start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
}

TEST(SelfCheck, ALauncherStartedThroughAnotherCopyStartsItsOwnApplication) {
  // first/.quorvane leads to a copy of the launcher in second, which starts
  // the application beside itself: two files, so no loop.
  TempDir root;
  const int first = make_dir(root, "first");
  const int second = make_dir(root, "second");
  put_launcher(first, false);
  put_launcher(second);
  ASSERT_EQ(symlinkat("../second/launcher", first, ".quorvane"), 0);
  close(first);
  close(second);
  expect_started(launch(root.path() + "/first/launcher", {"launcher", "x"}),
                 expected_argv(root.path() + "/second", {"--no-sandbox", "--class=quorvane", "x"}));
}

// What a start under a filter ends in.
enum class Outcome {
  kStarts,     // the application runs
  kLoop,       // refused as a loop: 127, "Too many levels of symbolic links"
  kError127,   // refused or failed with the filter's error: 127
  kReadlink1,  // "readlink /proc/self/exe" and the filter's error: 1
};

TEST(SelfCheck, UnderAFilterThatDeniesOneCallTheLauncherFailsClosed) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  struct Case {
    const char* call;
    long nr;
    long flags;      // -1: any
    Outcome itself;  // when .quorvane is the launcher: a skipped check would loop
    Outcome app;     // when it is an application
  } cases[] = {
#if defined(SYS_readlink)
    {"readlink", SYS_readlink, -1, Outcome::kReadlink1, Outcome::kReadlink1},
    // Not the C library's call for readlink() here, but a filter written
    // for another machine may deny it alone.
    {"readlinkat", SYS_readlinkat, -1, Outcome::kLoop, Outcome::kStarts},
#else
    {"readlinkat", SYS_readlinkat, -1, Outcome::kReadlink1, Outcome::kReadlink1},
#endif
    // stat() and fstat(): no means is left to tell.
    {"newfstatat", SYS_newfstatat, -1, Outcome::kError127, Outcome::kError127},
    // The fstat, open and close of /proc/self/exe: made only where the
    // launcher's own path leads nowhere; here its stat tells.
    {"newfstatat of a descriptor", SYS_newfstatat, AT_EMPTY_PATH, Outcome::kLoop, Outcome::kStarts},
    {"openat", SYS_openat, -1, Outcome::kLoop, Outcome::kStarts},
    {"close", SYS_close, -1, Outcome::kLoop, Outcome::kStarts},
    {"execve", SYS_execve, -1, Outcome::kLoop, Outcome::kError127},
    // The C library never makes it for these steps; kernels before 4.11
    // and some container profiles have none.
    {"statx", SYS_statx, -1, Outcome::kLoop, Outcome::kStarts},
  };
  for (const Case& c : cases) {
    for (const int err : {EPERM, ENOSYS}) {
      for (const bool itself : {true, false}) {
        SCOPED_TRACE(std::string(c.call) + " denied with " + std::strerror(err) +
                     (itself ? ", .quorvane is the launcher" : ", an application"));
        Install in(kNoApp);
        if (itself) {
          ASSERT_EQ(symlinkat("launcher", in.tmp.fd(), ".quorvane"), 0);
        } else {
          copy_file(kBare, in.tmp.fd(), ".quorvane", 0755);
        }
        const Result run =
            launch_at(AT_FDCWD, in.launcher, {"launcher", "a"}, both(bounded, [&] {
                        return filter(c.nr, SECCOMP_RET_ERRNO | static_cast<unsigned>(err), c.flags);
                      }));
        SKIP_IF_UNAVAILABLE(run);
        switch (itself ? c.itself : c.app) {
          case Outcome::kStarts:
            EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err;
            EXPECT_EQ(run.out, bare_output(in.tmp.path(), {"a"}));
            EXPECT_EQ(run.err, "");
            break;
          case Outcome::kLoop:
            expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
            break;
          case Outcome::kError127:
            expect_failure(run, 127, start_failure(in.tmp.path(), std::strerror(err)));
            break;
          case Outcome::kReadlink1: expect_failure(run, 1, readlink_failure(std::strerror(err))); break;
        }
      }
    }
  }
#endif
}

TEST(SelfCheck, AtTheDescriptorLimitTheLoopCheckStillDecides) {
  SKIP_WITHOUT_FILTER_ROWS();
#if FILTER_ROWS
  SKIP_IF_EMULATED("the limit would bind the emulator, which opens files of its own");
  // With 0, 1 and 2 open and a limit of 3, every open fails with EMFILE.
  struct Case {
    const char* how;
    rlim_t limit;
    bool itself;        // .quorvane is a hard link to the launcher
    bool deleted;       // the launcher's own name is gone before it starts
    const char* error;  // nullptr: the application starts
  } cases[] = {
      {"an application, no descriptor to spare", 3, false, false, nullptr},
      {"the launcher itself, no descriptor to spare", 3, true, false, "Too many levels of symbolic links"},
      // Neither the open nor the path the kernel reports can tell: refused
      // with the error of the path's stat.
      {"the launcher itself, deleted since it started, no descriptor to spare", 3, true, true,
       "No such file or directory"},
      // One descriptor is enough for the check to ask by descriptor.
      {"the launcher itself, deleted since it started, one descriptor to spare", 4, true, true,
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Install in(kNoApp);
    if (c.itself) {
      ASSERT_EQ(linkat(in.tmp.fd(), "launcher", in.tmp.fd(), ".quorvane", 0), 0);
    } else {
      copy_file(kBare, in.tmp.fd(), ".quorvane", 0755);
    }
    int file = -1;
    Strings argv = {"launcher", "a"};
    std::vector<char*> args = c_vector(argv);
    char* no_env[] = {nullptr};
    const Result run = spawn([&] { execveat(file, "", args.data(), no_env, AT_EMPTY_PATH); },
                             both(bounded, [&]() -> std::string {
                               file = open(in.launcher.c_str(), O_PATH | O_CLOEXEC);
                               if (file < 0 || (c.deleted && unlink(in.launcher.c_str()) != 0)) {
                                 return std::string("open or unlink: ") + std::strerror(errno);
                               }
                               return set_limit(RLIMIT_NOFILE, c.limit);
                             }));
    SKIP_IF_UNAVAILABLE(run);
    if (c.error == nullptr) {
      EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err;
      EXPECT_EQ(run.out, bare_output(in.tmp.path(), {"a"}));
    } else {
      expect_failure(run, 127, start_failure(in.tmp.path(), c.error));
    }
  }
#endif
}

TEST(SelfCheck, AnErrorWithoutADescriptionIsNamedByItsNumber) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  constexpr int kNoText = 600;  // an error number the C library has no text for
  Install in(kFixture);
  struct Case {
    const char* what;
    long nr;
    int status;
    std::string line;
  } cases[] = {
#if defined(SYS_readlink)
    {"readlink", SYS_readlink, 1, readlink_failure("Unknown error 600")},
#else
    {"readlinkat", SYS_readlinkat, 1, readlink_failure("Unknown error 600")},
#endif
    {"stat of the target", SYS_newfstatat, 127, start_failure(in.tmp.path(), "Unknown error 600")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result run = launch(in.launcher, {"launcher"}, {}, [&] { return filter({deny(c.nr, kNoText)}); });
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, c.status, c.line);
  }
#endif
}

TEST(SelfCheck, AStatThatSaysTheTargetIsMissingStartsNothing) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The filter answers every stat of a path (flags 0; fstat, with
  // AT_EMPTY_PATH, still works) as a missing file would be answered. Taken
  // on trust, it would let a .quorvane that is the launcher start itself
  // until the processor limit; and nothing else may start either.
  for (const int err : {ENOENT, ENOTDIR}) {
    for (const std::string& app : {kItself, kHardLink, kFixture}) {
      SCOPED_TRACE(std::string(std::strerror(err)) + ", .quorvane: " + app);
      Install in(app);
      const Result run = launch(in.launcher, {"launcher", "a"}, {},
                                both(bounded, [&] { return filter({deny(SYS_newfstatat, err, 3, 0)}); }));
      SKIP_IF_UNAVAILABLE(run);
      expect_failure(run, 127, start_failure(in.tmp.path(), std::strerror(err)));
    }
  }
#endif
}

// --- Descriptors -------------------------------------------------------------------

TEST(SelfCheck, AStartWhereNothingIsUnusualOpensNoDescriptor) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The launcher asks what its own name leads to: an open (or a close) of
  // /proc/self/exe kills the start under this filter, which the stand-in
  // without a C library never meets itself.
  const std::vector<Rule> no_descriptor = {{SYS_openat, -1, 0, SECCOMP_RET_KILL_PROCESS},
                                           {SYS_close, -1, 0, SECCOMP_RET_KILL_PROCESS}};
  {
    Install in(kBare);
    std::vector<Rule> rules = no_descriptor;
    rules.push_back(kNoCLibraryStartUp);
    const Result run = launch(in.launcher, {"launcher", "a"}, {}, [&] { return filter(rules); });
    SKIP_IF_UNAVAILABLE(run);
    expect_bare_start(run, in.tmp.path(), {"a"});
  }
  for (const std::string& app : {kHardLink, kItself}) {
    SCOPED_TRACE(std::string(".quorvane: ") + app);
    Install in(app);
    const Result run =
        launch(in.launcher, {"launcher", "a"}, {}, both(bounded, [&] { return filter(no_descriptor); }));
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
#endif
}

// Starts `launcher` through a descriptor of it (close-on-exec), its name
// unlinked first: the kernel then marks the name it gives as deleted, and
// only an open of /proc/self/exe can tell what the launcher is. With `on_0`,
// descriptor 0 is closed first and the launcher's is 0; otherwise 0, 1 and
// 2 stay open and the launcher's check gets descriptor 3.
Result start_deleted(const std::string& launcher, bool on_0, const Setup& more = {}) {
  Strings argv = {"launcher", "a"};
  std::vector<char*> args = c_vector(argv);
  char* no_env[] = {nullptr};
  int file = -1;
  return spawn([&] { execveat(file, "", args.data(), no_env, AT_EMPTY_PATH); },
               both(
                   [&]() -> std::string {
                     if (on_0 && close(0) != 0) {
                       return std::string("close 0: ") + std::strerror(errno);
                     }
                     file = open(launcher.c_str(), O_PATH | O_CLOEXEC);
                     if (file < 0 || (on_0 && file != 0) || unlink(launcher.c_str()) != 0) {
                       return "cannot open the launcher " + std::string(on_0 ? "on descriptor 0" : "") +
                              " and unlink it: " + std::strerror(errno);
                     }
                     return "";
                   },
                   more));
}

TEST(SelfCheck, ADeniedCloseOfTheChecksDescriptorDecidesAsBefore) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The launcher's name is gone, so it asks by descriptor, which is 3;
  // its close is denied, the answer of its fstat still holds, and the
  // descriptor (close-on-exec) reaches nothing, and no C library starts up.
  const Rule no_close = deny(SYS_close, EPERM, 0, 3);
  {
    Install in(kFixture);
    const Result run = start_deleted(in.launcher, false, [&] { return filter({no_close}); });
    SKIP_IF_UNAVAILABLE(run);
    expect_started(run, expected_argv(in.tmp.path(), {"a"}), " 0 1 2");
  }
  {
    Install in(kHardLink);
    const Result run = start_deleted(in.launcher, false, both(bounded, [&] { return filter({no_close}); }));
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
  {
    Install in(kBare);
    const Result run = start_deleted(in.launcher, false, [&] {
      return filter({kNoCLibraryStartUp, no_close});
    });
    SKIP_IF_UNAVAILABLE(run);
    expect_bare_start(run, in.tmp.path(), {"a"});
  }
#endif
}

TEST(SelfCheck, WhereNeitherThePathNorTheDescriptorTellsNothingStarts) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The launcher's name is gone, and the fstat of the descriptor is denied:
  // no means is left, and the refusal names the path's error. The C library
  // makes fstat() as newfstatat with an empty path (glibc 2.36) or as fstat
  // itself (2.39 and later): both are denied.
  const Rule no_fstat = deny(SYS_newfstatat, EPERM, 3, AT_EMPTY_PATH);
  const Rule no_plain_fstat = deny(SYS_fstat, EPERM);
  for (const std::string& app : {kHardLink, kFixture}) {
    SCOPED_TRACE(".quorvane: " + app);
    Install in(app);
    const Result run = start_deleted(in.launcher, false, both(bounded, [&] {
                                       return filter({no_fstat, no_plain_fstat});
                                     }));
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, 127, start_failure(in.tmp.path(), "No such file or directory"));
  }
#endif
}

TEST(SelfCheck, DescriptorZeroIsADescriptorLikeAnyOther) {
  SKIP_IF_EMULATED("qemu-user cannot be started through a descriptor closed at exec");
  {
    Install in(kFixture);
    const Result run = start_deleted(in.launcher, true);
    ASSERT_EQ(run.setup_error, "");
    // Descriptor 0 stays closed for the application.
    expect_started(run, expected_argv(in.tmp.path(), {"a"}), " 1 2");
  }
  {
    Install in(kHardLink);
    const Result run = start_deleted(in.launcher, true, bounded);
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
#if FILTER_ROWS
  {
    // Asked by descriptor, with no C library starting up.
    Install in(kBare);
    const Result run = start_deleted(in.launcher, true, [] { return filter({kNoCLibraryStartUp}); });
    SKIP_IF_UNAVAILABLE(run);
    expect_bare_start(run, in.tmp.path(), {"a"});
  }
#endif
}

TEST(SelfCheck, ANameMarkedDeletedIsNotTakenForTheLauncher) {
  SKIP_IF_EMULATED("qemu-user cannot be started through a descriptor closed at exec");
  // The launcher's name is gone, and another file has the name the kernel
  // gives for it ("launcher (deleted)"). a/.quorvane leads to the launcher
  // through a hard link of it in b, beside an application. Taking that
  // other file for the launcher would start the launcher once more, from b,
  // and b's application with the switches twice.
  TempDir root;
  ASSERT_EQ(mkdirat(root.fd(), "a", 0755), 0);
  ASSERT_EQ(mkdirat(root.fd(), "b", 0755), 0);
  const std::string a = root.path() + "/a";
  copy_file(kLauncher, root.fd(), "a/launcher", 0755);
  copy_file(kFixture, root.fd(), "a/launcher (deleted)", 0755);
  ASSERT_EQ(linkat(root.fd(), "a/launcher", root.fd(), "b/launcher", 0), 0);
  copy_file(kFixture, root.fd(), "b/.quorvane", 0755);
  ASSERT_EQ(symlinkat("../b/launcher", root.fd(), "a/.quorvane"), 0);
  const Result run = start_deleted(a + "/launcher", false, bounded);
  ASSERT_EQ(run.setup_error, "");
  expect_failure(run, 127, start_failure(a, "Too many levels of symbolic links"));
}

TEST(SelfCheck, ALauncherWhoseNameLeadsElsewhereNeverLoops) {
  SKIP_IF_EMULATED("qemu-user cannot be started through a descriptor closed at exec");
  // The launcher lies on a tmpfs on a, seen also on b (a bind mount), beside
  // a .quorvane that is a link to itself. It is started by descriptor, and
  // a is covered by another tmpfs first, whose .quorvane leads to b's
  // launcher: the name the kernel gives, a/launcher, now leads nowhere, or
  // to another file.
  struct Case {
    const char* what;
    bool other_file;
    const char* refused_in;  // the directory whose .quorvane is refused as a loop
  } cases[] = {
      // The check asks by descriptor.
      {"the name leads nowhere", false, "a"},
      // Taken for the launcher, the other file lets the start on once: the
      // launcher started from b, whose name leads to itself, then refuses.
      {"the name leads to another file", true, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    ASSERT_EQ(mkdirat(root.fd(), "a", 0755), 0);
    ASSERT_EQ(mkdirat(root.fd(), "b", 0755), 0);
    const std::string a = root.path() + "/a";
    const std::string b = root.path() + "/b";
    Strings argv = {"launcher", "a"};
    std::vector<char*> args = c_vector(argv);
    char* no_env[] = {nullptr};
    int file = -1;
    const std::string fixture = read_file(kFixture);
    const Result run = spawn([&] { execveat(file, "", args.data(), no_env, AT_EMPTY_PATH); },
                             both(bounded, [&]() -> std::string {
                               if (std::string why = private_mounts(true); !why.empty()) {
                                 return why;
                               }
                               if (mount("none", a.c_str(), "tmpfs", 0, "size=16m,mode=755") != 0) {
                                 return kUnavailable + "cannot mount a tmpfs: " + std::strerror(errno);
                               }
                               try {
                                 copy_file(kLauncher, AT_FDCWD, a + "/launcher", 0755);
                                 if (symlink("launcher", (a + "/.quorvane").c_str()) != 0 ||
                                     mount(a.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                                     (file = open((a + "/launcher").c_str(), O_PATH | O_CLOEXEC)) < 0 ||
                                     mount("none", a.c_str(), "tmpfs", 0, "size=16m,mode=755") != 0 ||
                                     symlink("../b/launcher", (a + "/.quorvane").c_str()) != 0) {
                                   return std::string("cannot lay out the mounts: ") + std::strerror(errno);
                                 }
                                 if (c.other_file) {
                                   write_file(AT_FDCWD, a + "/launcher", fixture, 0755);
                                 }
                               } catch (const std::exception& e) {
                                 return e.what();
                               }
                               return "";
                             }));
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, 127,
                   start_failure(root.path() + "/" + c.refused_in, "Too many levels of symbolic links"));
  }
}

// --- Another file system -------------------------------------------------------

// In the child: a private mount namespace, with a fresh tmpfs on each of
// `root`/a and `root`/b. The launcher goes to a, and `app` into the file of b
// whose inode number is the launcher's (a fresh tmpfs numbers its files
// from 2 up); a/.quorvane leads to it.
std::string equal_inode_numbers(const std::string& root, const std::string& app) {
  if (std::string why = private_mounts(true); !why.empty()) {
    return why;
  }
  const std::string a = root + "/a";
  const std::string b = root + "/b";
  if (mount("none", a.c_str(), "tmpfs", 0, "size=16m,mode=755") != 0 ||
      mount("none", b.c_str(), "tmpfs", 0, "size=16m,mode=755") != 0) {
    return kUnavailable + "cannot mount a tmpfs: " + std::strerror(errno);
  }
  try {
    const int afd = open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int bfd = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    copy_file(kLauncher, afd, "launcher", 0755);
    struct stat me {};
    struct stat st {};
    if (fstatat(afd, "launcher", &me, 0) != 0) {
      return std::string("stat: ") + std::strerror(errno);
    }
    for (int i = 0; i < 1000; ++i) {
      std::string name = "f";  // built in two steps: GCC 12 misjudges a literal + to_string here
      name += std::to_string(i);
      write_file(bfd, name, "", 0644);
      if (fstatat(bfd, name.c_str(), &st, 0) != 0) {
        return std::string("stat: ") + std::strerror(errno);
      }
      if (st.st_ino == me.st_ino) {
        write_file(bfd, name, app, 0755);
        if (fstatat(bfd, name.c_str(), &st, 0) != 0 || st.st_ino != me.st_ino || st.st_dev == me.st_dev ||
            symlinkat(("../b/" + name).c_str(), afd, ".quorvane") != 0) {
          return "the application's file is not what it must be";
        }
        return "";
      }
    }
    return kUnavailable + "no file of a fresh tmpfs got the launcher's inode number " +
           std::to_string(me.st_ino) + " (this kernel's tmpfs does not number its files from 2)";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(SelfCheck, AnApplicationOnAnotherMountWithTheLaunchersInodeNumberStarts) {
  SKIP_IF_EMULATED("the emulator's own file is what /proc/self/exe names for the kernel");
  // Equal inode numbers on two devices are two files: a check of the inode
  // number alone would refuse this application as the launcher itself.
  TempDir root;
  ASSERT_EQ(mkdirat(root.fd(), "a", 0755), 0);
  ASSERT_EQ(mkdirat(root.fd(), "b", 0755), 0);
  const std::string dir = root.path() + "/a";
  const std::string fixture = read_file(kFixture);
  const Result run = launch(dir + "/launcher", {"launcher", "a"}, {},
                            both(bounded, [&] { return equal_inode_numbers(root.path(), fixture); }));
  SKIP_IF_UNAVAILABLE(run);
  expect_started(run, expected_argv(dir, {"a"}));
#if FILTER_ROWS
  {
    // With no C library starting up, the same comparison, device included.
    const std::string bare = read_file(kBare);
    const Result road = launch(dir + "/launcher", {"launcher", "a"}, {}, [&] {
      const std::string why = equal_inode_numbers(root.path(), bare);
      return why.empty() ? filter({kNoCLibraryStartUp}) : why;
    });
    SKIP_IF_UNAVAILABLE(road);
    expect_bare_start(road, dir, {"a"});
  }
#endif
}

// --- Loops the check cannot see -------------------------------------------------

// Under the emulator every round starts the emulator again, which takes
// more processor time than the bound allows; natively a thousand rounds
// take a fraction of a second.
Setup loop_bound() { return kEmulated ? Setup{} : Setup{bounded}; }

TEST(SelfCheck, LoopsTheCheckCannotSeeEndAtTheBound) {
  // Two copies of the launcher whose .quorvane lead to each other, and a
  // .quorvane that is a script run by the launcher itself: each round puts
  // the switches in front once more, and the launcher refuses once a
  // thousand rounds stand in front of the caller's arguments.
  TempDir root;
  ASSERT_EQ(mkdirat(root.fd(), "a", 0755), 0);
  ASSERT_EQ(mkdirat(root.fd(), "b", 0755), 0);
  copy_file(kLauncher, root.fd(), "a/launcher", 0755);
  copy_file(kLauncher, root.fd(), "b/launcher", 0755);
  ASSERT_EQ(symlinkat("../b/launcher", root.fd(), "a/.quorvane"), 0);
  ASSERT_EQ(symlinkat("../a/launcher", root.fd(), "b/.quorvane"), 0);
  const std::string a = root.path() + "/a";
  const Result pair = launch(a + "/launcher", {"launcher", "x"}, {}, loop_bound());
  ASSERT_EQ(pair.setup_error, "");
  // Round 1,000 is a's again.
  expect_failure(pair, 127, start_failure(a, "Too many levels of symbolic links"));

  ASSERT_EQ(mkdirat(root.fd(), "s", 0755), 0);
  const std::string dir = root.path() + "/s";
  copy_file(kLauncher, root.fd(), "s/launcher", 0755);
  write_file(root.fd(), "s/.quorvane", "#!" + dir + "/launcher\n", 0755);
  const Result script = launch(dir + "/launcher", {"launcher", "x"}, {}, loop_bound());
  ASSERT_EQ(script.setup_error, "");
  expect_failure(script, 127, start_failure(dir, "Too many levels of symbolic links"));
}

TEST(SelfCheck, TheLoopBoundLiesAtAThousandRounds) {
  // 999 rounds in front of the caller's own argument still start; 1,000 do
  // not, with the script's path in front of each, or without it.
  Install in;
  const std::string target = in.tmp.path() + "/.quorvane";
  for (const bool with_path : {false, true}) {
    for (const int rounds : {999, 1000}) {
      SCOPED_TRACE(std::to_string(rounds) + (with_path ? " rounds with the script's path" : " rounds"));
      Strings args;
      for (int i = 0; i < rounds; ++i) {
        if (with_path) {
          args.push_back(target);
        }
        args.insert(args.end(), {"--no-sandbox", "--class=quorvane"});
      }
      args.push_back("x");
      Strings argv = {"launcher"};
      argv.insert(argv.end(), args.begin(), args.end());
      const Result run = launch(in.launcher, argv);
      ASSERT_EQ(run.setup_error, "");
      if (rounds < 1000) {
        expect_started(run, expected_argv(in.tmp.path(), args));
      } else {
        expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
      }
    }
  }
}

TEST(SelfCheck, AReadlinkThatGivesNoAbsoluteTextStartsNothing) {
  SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // A filter that answers readlink with 0, "success" with nothing written:
  // taken as it stands, ./.quorvane would be started from the working
  // directory, another file than the launcher's.
#if defined(SYS_readlink)
  const long nr = SYS_readlink;
#else
  const long nr = SYS_readlinkat;
#endif
  Install in;
  const Result run = launch(in.launcher, {"launcher", "a"}, {}, [&] { return filter({deny(nr, 0)}); });
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 1, readlink_failure("Invalid argument"));
#endif
}

}  // namespace
