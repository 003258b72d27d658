// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A start that fails: the line names the target and the system's error, and
// the status is 127 where the application could not be started, 1 where the
// launcher could not work out the target.
#include <dirent.h>
#include <elf.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "skips.h"

using namespace harness;

namespace {

TEST(Failures, AFailedStartNamesTheTargetAndExits127) {
  struct Case {
    const char* what;
    std::function<void(int)> make;
    const char* error;
  } cases[] = {
      {"missing", [](int) {}, "No such file or directory"},
      {"not executable", [](int d) { copy_file(kFixture, d, ".quorvane", 0644); }, "Permission denied"},
      {"not an executable format",
       [](int d) { write_file(d, ".quorvane", "plain text, no interpreter line\n", 0755); },
       "Exec format error"},
      {"a directory", [](int d) { ASSERT_EQ(mkdirat(d, ".quorvane", 0755), 0); }, "Permission denied"},
      {"a dangling link", [](int d) { ASSERT_EQ(symlinkat("gone", d, ".quorvane"), 0); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in(kNoApp);
    c.make(in.tmp.fd());
    const Result run = launch(in.launcher, {"launcher", "a"});
    ASSERT_EQ(run.setup_error, "");
    expect_failure(run, 127, start_failure(in.tmp.path(), c.error));
  }
}

// The ELF machine of a file no machine here can run: IA-64, for which
// qemu-user has no emulator, so that even machine-wide rules for every
// emulator (Debian's qemu-user-binfmt) leave it to the kernel to refuse.
constexpr unsigned kForeignMachine = EM_IA_64;

// Whether a binfmt_misc rule hands ELF files of `machine` to an emulator.
bool emulator_runs(unsigned machine) {
  // e_type and e_machine as the rule's magic holds them, in either byte order.
  char little[16];
  char big[16];
  std::snprintf(little, sizeof little, "%02x%02x%02x%02x", ET_EXEC, 0, machine & 0xff, machine >> 8);
  std::snprintf(big, sizeof big, "%02x%02x%02x%02x", 0, ET_EXEC, machine >> 8, machine & 0xff);
  DIR* d = opendir("/proc/sys/fs/binfmt_misc");
  bool found = false;
  while (d != nullptr && !found) {
    const dirent* e = readdir(d);
    if (e == nullptr) {
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == "register" || name == "status") {
      continue;
    }
    const std::string rule = read_file("/proc/sys/fs/binfmt_misc/" + name);
    found = rule.rfind("enabled\n", 0) == 0 && rule.find("magic 7f454c46") != std::string::npos &&
            (rule.find(little) != std::string::npos || rule.find(big) != std::string::npos);
  }
  if (d != nullptr) {
    closedir(d);
  }
  return found;
}

TEST(Failures, AnApplicationForAnotherMachineIsNotStarted) {
  if (emulator_runs(kForeignMachine)) {
    SKIP_OR_FAIL("this machine hands ELF files of machine " + std::to_string(kForeignMachine) +
                 " to an emulator (binfmt_misc), so it can run them");
  }
  Install in(kNoApp);
  std::string app = read_file(kFixture);
  ASSERT_GT(app.size(), 20U);
  const bool big = app[EI_DATA] == ELFDATA2MSB;  // e_machine in the file's byte order
  app[big ? 19 : 18] = static_cast<char>(kForeignMachine & 0xff);
  app[big ? 18 : 19] = static_cast<char>(kForeignMachine >> 8);
  write_file(in.tmp.fd(), ".quorvane", app, 0755);
  expect_failure(launch(in.launcher, {"launcher", "a"}), 127,
                 start_failure(in.tmp.path(), "Exec format error"));
}

TEST(Failures, AnArgumentListTooLongForTheApplicationExits127) {
  Install in;
  // Padding in strings below the kernel's limit for one argument.
  auto start_with = [&](size_t padding) {
    Strings argv = {"launcher"};
    for (; padding > 0; padding -= std::min<size_t>(padding, 60000)) {
      argv.emplace_back(std::min<size_t>(padding, 60000) - 1, 'x');
    }
    // With this stack limit the kernel allows its floor of 128 KiB of arguments.
    return launch(in.launcher, argv, {}, [] { return set_limit(RLIMIT_STACK, 512 << 10); });
  };
  // The most padding with which the launcher itself still starts leaves no
  // room for the switches it adds.
  size_t fits = 0;
  size_t too_much = 256 << 10;
  ASSERT_FALSE(start_with(too_much).setup_error.empty());
  while (too_much - fits > 1) {
    const size_t mid = (fits + too_much) / 2;
    (start_with(mid).setup_error.empty() ? fits : too_much) = mid;
  }
  const Result run = start_with(fits);
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 127, start_failure(in.tmp.path(), "Argument list too long"));
}

TEST(Failures, WithoutProcTheLauncherExits1) {
  SKIP_IF_EMULATED("qemu-user answers /proc/self/exe itself");
  Install in;
  const Result run = launch(in.launcher, {"launcher"}, {}, []() -> std::string {
    if (std::string why = private_mounts(); !why.empty()) {
      return why;
    }
    if (mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) {
      return kUnavailable + "cannot cover /proc: " + std::strerror(errno);
    }
    return "";
  });
  SKIP_IF_UNAVAILABLE(run);
  expect_failure(run, 1, readlink_failure("No such file or directory"));
}

}  // namespace
