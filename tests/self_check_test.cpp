// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Black-box tests of the edges: how each class of byte is shown in the
// failure line, how the self check answers calls that lie, fail or get odd
// descriptors, and which road a start takes where only the road differs.
#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <exception>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "launcher_cases.h"

using namespace harness;

namespace {

const std::string kLauncher = LAUNCHER_PATH;
const std::string kFixture = FIXTURE_PATH;
const std::string kBare = BARE_APP_PATH;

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
    ASSERT_EQ(mkdirat(root.fd(), name.c_str(), 0755), 0) << std::strerror(errno);
    const int dir = openat(root.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    copy_file(kLauncher, dir, "launcher", 0755);
    close(dir);
    const std::string shown = root.path() + "/" + name.substr(0, name.size() - c.name.size()) + c.shown;
    expect_failure(launch(root.path() + "/" + name + "/launcher", {"launcher"}), 127,
                   start_failure(shown, "No such file or directory"));
  }
}

// --- Filters -------------------------------------------------------------------

#if FILTER_ROWS
// The call `nr` fails with `err`; with `arg` of 0 to 5, only where the low 32
// bits of that argument are `value`.
Rule deny(long nr, int err, int arg = -1, long value = 0) {
  return {nr, arg, value, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)};
}

// The probe of the road: the C library's start-up always makes
// set_tid_address, the early start and the stand-in without a C library
// never do, so with it fatal only a start on the early road gets through.
const Rule kOnlyTheEarlyRoad = {SYS_set_tid_address, -1, 0, SECCOMP_RET_KILL_PROCESS};

enum class Road { kEarly, kMain };

// A start under the probe, with the stand-in without a C library as the
// application: the early road starts it, main()'s dies at the probe. A
// launcher built without the early start always takes main()'s.
void expect_road(const Result& run, Road road, const std::string& dir, const Strings& args) {
  if (FAST_START && road == Road::kEarly) {
    EXPECT_TRUE(run.exited_with(0)) << "status " << run.status << ", stderr: " << run.err
                                    << "; the early road was not taken";
    EXPECT_EQ(run.out, bare_output(dir, args));
  } else {
    EXPECT_TRUE(run.killed_by(SIGSYS))
        << "status " << run.status << ", stderr: " << run.err << "; main()'s road was not taken";
    EXPECT_EQ(run.out, "");
  }
}

#endif
#define EDGE_SKIP_WITHOUT_FILTERS()                                                                \
  if (!FILTER_ROWS) {                                                                              \
    GTEST_SKIP() << "the filter rows and the stand-in without a C library are written for x86-64 " \
                    "and arm64 only";                                                              \
  }                                                                                                \
  SKIP_IF_EMULATED("a filter of this machine's would see the emulator's calls, not the launcher's")

// A launcher in a fresh directory with `app` (a path to copy, a symbolic
// link to the launcher when "itself", or nothing when empty) as .quorvane.
struct Install {
  TempDir tmp;
  std::string launcher = tmp.path() + "/launcher";
  explicit Install(const std::string& app) {
    copy_file(kLauncher, tmp.fd(), "launcher", 0755);
    if (app == "itself") {
      EXPECT_EQ(symlinkat("launcher", tmp.fd(), ".quorvane"), 0);
    } else if (app == "hard link") {
      EXPECT_EQ(linkat(tmp.fd(), "launcher", tmp.fd(), ".quorvane", 0), 0);
    } else if (!app.empty()) {
      copy_file(app, tmp.fd(), ".quorvane", 0755);
    }
  }
};

TEST(SelfCheck, AnErrorWithoutADescriptionIsNamedByItsNumber) {
  EDGE_SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  SKIP_IF_SANITIZED("the loader and its run-time make these calls themselves before main()");
  constexpr int kNoText = 600;  // an error number the C library has no text for
  Install in(kFixture);
  struct Case {
    const char* what;
    long nr;
    int status;
    std::string line;
  } cases[] = {
#if defined(SYS_readlink)
    {"readlink", SYS_readlink, 1, "[launcher] readlink /proc/self/exe: Unknown error 600\n"},
#else
    {"readlinkat", SYS_readlinkat, 1, "[launcher] readlink /proc/self/exe: Unknown error 600\n"},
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
  EDGE_SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The filter answers every stat of a path (flags 0; fstat, with
  // AT_EMPTY_PATH, still works) as a missing file would be answered. Taken
  // on trust, it would let a .quorvane that is the launcher start itself
  // until the processor limit; and nothing else may start either.
  for (const int err : {ENOENT, ENOTDIR}) {
    for (const std::string& app : {std::string("itself"), std::string("hard link"), kFixture}) {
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

TEST(SelfCheck, TheOrdinaryStartOpensNoDescriptor) {
  EDGE_SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  SKIP_IF_SANITIZED("the loader opens and closes its libraries before main()");
  // Both roads ask what the launcher's own name leads to: an open (or a
  // close) of /proc/self/exe kills the start under this filter, which the
  // stand-in without a C library never meets itself.
  const std::vector<Rule> no_descriptor = {{SYS_openat, -1, 0, SECCOMP_RET_KILL_PROCESS},
                                           {SYS_close, -1, 0, SECCOMP_RET_KILL_PROCESS}};
  {
    Install in(kBare);
    std::vector<Rule> rules = no_descriptor;
    rules.push_back(kOnlyTheEarlyRoad);
    const Result run = launch(in.launcher, {"launcher", "a"}, {}, [&] { return filter(rules); });
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, Road::kEarly, in.tmp.path(), {"a"});
  }
  for (const char* app : {"hard link", "itself"}) {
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
  EDGE_SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  // The launcher's name is gone, so main() asks by descriptor, which is 3;
  // its close is denied, the answer of its fstat still holds, and the
  // descriptor (close-on-exec) reaches nothing. The early start hands a
  // launcher whose name is gone to main().
  const Rule no_close = deny(SYS_close, EPERM, 0, 3);
  {
    Install in(kFixture);
    const Result run = start_deleted(in.launcher, false, [&] { return filter({no_close}); });
    SKIP_IF_UNAVAILABLE(run);
    expect_started(run, expected_argv(in.tmp.path(), {"a"}), " 0 1 2");
  }
  {
    Install in("hard link");
    const Result run = start_deleted(in.launcher, false, both(bounded, [&] { return filter({no_close}); }));
    SKIP_IF_UNAVAILABLE(run);
    expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
  SKIP_WITHOUT_BARE_APP(kBare, ": the road was not checked, all the rest was");
  {
    Install in(kBare);
    const Result run = start_deleted(in.launcher, false, [&] {
      return filter({kOnlyTheEarlyRoad, no_close});
    });
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, Road::kMain, in.tmp.path(), {"a"});
  }
#endif
}

TEST(SelfCheck, WhereNeitherThePathNorTheDescriptorTellsNothingStarts) {
  EDGE_SKIP_WITHOUT_FILTERS();
#if FILTER_ROWS
  SKIP_IF_SANITIZED("the loader stats its libraries by descriptor, 3 among them, before main()");
  // The launcher's name is gone, and the fstat of the descriptor is denied:
  // no means is left, and the refusal names the path's error. The C library
  // makes fstat() as newfstatat with an empty path (glibc 2.36) or as fstat
  // itself (2.39 and later): both are denied.
  const Rule no_fstat = deny(SYS_newfstatat, EPERM, 3, AT_EMPTY_PATH);
  const Rule no_plain_fstat = deny(SYS_fstat, EPERM);
  for (const std::string& app : {std::string("hard link"), kFixture}) {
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
    Install in("hard link");
    const Result run = start_deleted(in.launcher, true, bounded);
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, start_failure(in.tmp.path(), "Too many levels of symbolic links"));
  }
#if FILTER_ROWS
  SKIP_WITHOUT_BARE_APP(kBare, ": the road was not checked, all the rest was");
  {
    // The early start hands a launcher whose name is gone to main().
    Install in(kBare);
    const Result run = start_deleted(in.launcher, true, [] { return filter({kOnlyTheEarlyRoad}); });
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, Road::kMain, in.tmp.path(), {"a"});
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
  SKIP_WITHOUT_BARE_APP(kBare, ": the road was not checked, all the rest was");
  {
    // The early start makes its own comparison, device included.
    const std::string bare = read_file(kBare);
    const Result road = launch(dir + "/launcher", {"launcher", "a"}, {}, [&] {
      const std::string why = equal_inode_numbers(root.path(), bare);
      return why.empty() ? filter({kOnlyTheEarlyRoad}) : why;
    });
    SKIP_IF_UNAVAILABLE(road);
    expect_road(road, Road::kEarly, dir, {"a"});
  }
#endif
}

// --- Limits --------------------------------------------------------------------

TEST(Limits, UnderAnAddressSpaceLimitBothRoadsGiveMainsAnswer) {
  SKIP_IF_EMULATED("the limit would bind the emulator itself");
  SKIP_IF_SANITIZED("its run-time cannot map its shadow memory under the limit");
  // 200,000 arguments need a vector of 1.6 MB. The smallest limit on address
  // space under which the launcher runs at all leaves no room for it: the
  // answer is main()'s "calloc" line, never a start that main() would not
  // have made.
  Install in(kFixture);
  const Strings argv(200000, "a");
  auto start = [&](rlim_t limit) {
    return launch(in.launcher, argv, {}, [limit] {
      const std::string why = set_limit(RLIMIT_STACK, 64 << 20);
      return why.empty() ? set_limit(RLIMIT_AS, limit) : why;
    });
  };
  // Limits too small to start a file with the C library end in a failed
  // execve (a setup error), death by a signal, or the C library's own fatal
  // error before main(), of the launcher or of the application (with
  // Debian 13's glibc 2.41 and unstable's also its loader's, whose search
  // paths a static file sets up too). The first limit above them all leaves
  // room for the launcher and the application alike, but not for the vector.
  for (rlim_t limit = 1 << 20; limit <= (64 << 20); limit += 64 << 10) {
    const Result run = start(limit);
    if (run.setup_error.rfind(kUnavailable, 0) == 0) {
      SKIP_OR_FAIL(reason(run.setup_error));
    }
    if (run.setup_error.empty() && WIFEXITED(run.status) && run.err.rfind("Fatal glibc error: ", 0) != 0 &&
        run.err.find(": error while loading shared libraries: ") != 0) {
      SCOPED_TRACE("address space limit " + std::to_string(limit));
      expect_failure(run, 1, "[launcher] calloc: Cannot allocate memory\n");
      return;
    }
  }
  FAIL() << "nothing started under any limit up to 64 MiB";
}

// --- Which road a start takes ---------------------------------------------------

TEST(Roads, EachStartTakesTheRoadItShould) {
  EDGE_SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  // The outcome is the same on either road; only the probe tells them apart.
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    Road road;
  } cases[] = {
      {"stack of 1 MiB, the least the early start takes", RLIMIT_STACK, 1 << 20, Road::kEarly},
      {"stack one page short of 1 MiB", RLIMIT_STACK, (1 << 20) - 4096, Road::kMain},
      {"a limit on address space", RLIMIT_AS, rlim_t{1} << 32, Road::kMain},
      {"a limit on data", RLIMIT_DATA, rlim_t{1} << 32, Road::kMain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(kBare);
    const Result run = launch(in.launcher, {"launcher", "a"}, {}, [&] {
      const std::string why = set_limit(c.resource, c.limit);
      return why.empty() ? filter({kOnlyTheEarlyRoad}) : why;
    });
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, c.road, in.tmp.path(), {"a"});
  }
#endif
}

TEST(Roads, TheEarlyStartTakesEveryTargetPathThatFits) {
  EDGE_SKIP_WITHOUT_FILTERS();
  SKIP_WITHOUT_BARE_APP(kBare, "");
#if FILTER_ROWS
  struct Case {
    const char* what;
    size_t dir_length;
    const char* launcher_name;
    Road road;
  } cases[] = {
      {"target of 4095 bytes, the longest that fits", 4085, "l", Road::kEarly},
      {"target of 4096 bytes, one too long", 4086, "l", Road::kMain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = deep_directory(root, c.dir_length);
    ASSERT_GE(fd, 0);
    copy_file(kLauncher, fd, c.launcher_name, 0755);
    copy_file(kBare, fd, ".quorvane", 0755);
    const Result run =
        launch_at(fd, c.launcher_name, {"launcher", "a"}, [] { return filter({kOnlyTheEarlyRoad}); });
    close(fd);
    SKIP_IF_UNAVAILABLE(run);
    expect_road(run, c.road, dir, {"a"});
  }
#endif
}

}  // namespace
