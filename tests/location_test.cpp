// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Finding the application: D/.quorvane beside the launcher's real file,
// however it was started, up to the kernel's limit on a path.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(Location, TheApplicationIsLookedForBesideTheRealFile) {
  TempDir root;
  const int app = make_dir(root, "app");
  const int elsewhere = make_dir(root, "elsewhere");
  put_launcher(app);
  // A decoy beside the links: starting it would show in argument 0.
  copy_file(kFixture, elsewhere, ".quorvane", 0755);
  ASSERT_EQ(symlinkat("../app/launcher", elsewhere, "link"), 0);
  ASSERT_EQ(symlinkat("link", elsewhere, "link-to-link"), 0);
  close(app);
  close(elsewhere);

  const std::string dir = root.path() + "/app";
  struct Case {
    const char* how;
    std::string cwd;
    std::string path;
  } cases[] = {
      {"absolute path", "/", dir + "/launcher"},
      {"relative path", root.path(), "app/launcher"},
      {"symbolic link in another directory", "/", root.path() + "/elsewhere/link"},
      {"chain of links, relative", root.path() + "/elsewhere", "./link-to-link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const Result run = launch(c.path, {"/usr/bin/a-lie", "x"}, {}, [&]() -> std::string {
      return chdir(c.cwd.c_str()) == 0 ? "" : "chdir failed";
    });
    ASSERT_EQ(run.setup_error, "");
    expect_started(run, expected_argv(dir, {"x"}));
  }
}

TEST(Location, ALauncherInTheRootDirectoryNeedsNoLibrary) {
  SKIP_IF_EMULATED("the emulator is itself a program with shared libraries");
  // The new root holds the launcher, the application and a view of /proc:
  // no loader and no library, so a dynamic file could not start here. Root
  // may change the root directory, and so may anyone inside a user namespace.
  TempDir root;
  put_launcher(root.fd());
  ASSERT_EQ(mkdirat(root.fd(), "proc", 0555), 0);
  const std::string proc = root.path() + "/proc";
  const Result run = launch("/launcher", {"launcher", "arg"}, {}, [&]() -> std::string {
    if (std::string why = private_mounts(); !why.empty()) {
      return why;
    }
    if (mount("/proc", proc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return kUnavailable + "cannot bind /proc: " + std::strerror(errno);
    }
    if (chroot(root.path().c_str()) != 0) {
      return kUnavailable + "cannot change the root directory: " + std::strerror(errno);
    }
    return chdir("/") == 0 ? "" : "chdir failed";
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_started(run, {"//.quorvane", "--no-sandbox", "--class=quorvane", "arg"});
}

TEST(Location, ALongLauncherNameLeavesNoTailInTheTargetsName) {
  // A name copied over the launcher's without its closing null would keep
  // the rest of a name longer than nine bytes: .quorvane followed by it.
  Install in;
  const std::string name = "launcher-with-a-long-name";
  copy_file(kLauncher, in.tmp.fd(), name, 0755);
  copy_file(kFixture, in.tmp.fd(), ".quorvane" + name.substr(9), 0755);
  expect_started(launch(in.tmp.path() + "/" + name, {name, "x"}), expected_argv(in.tmp.path(), {"x"}));
}

TEST(Location, PathsNearTheKernelsLimit) {
  SKIP_IF_EMULATED(
      "qemu-user answers /proc/self/exe itself, and cannot be started through a "
      "directory descriptor closed at exec");
  struct Case {
    const char* what;
    size_t dir_length;
    const char* launcher_name;
    const char* decoy;  // a file at the place a cut target path would name
    int status;
    const char* error;
  } cases[] = {
      {"target of 4095 bytes starts", 4085, "l", nullptr, 0, nullptr},
      {"own path of 4095 bytes, target one byte too long", 4086, "launcher", ".quorvan", 127,
       "File name too long"},
      {"target far too long", 4090, "l", ".quo", 127, "File name too long"},
      {"own path longer than the kernel reports", 4090, "launcher", nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    auto [fd, dir] = launcher_below(root, c.dir_length, 'd', c.launcher_name);
    ASSERT_GE(fd, 0);
    copy_file(kFixture, fd, c.decoy != nullptr ? c.decoy : ".quorvane", 0755);
    const Result run = launch_at(fd, c.launcher_name, {"launcher", "arg"});
    close(fd);
    ASSERT_EQ(run.setup_error, "");
    if (c.status == 0) {
      expect_started(run, expected_argv(dir, {"arg"}));
    } else if (c.status == 127) {
      expect_failure(run, 127, start_failure(dir, c.error));
    } else {
      expect_failure(run, 1, readlink_failure("File name too long"));
    }
  }
}

}  // namespace
