// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// The decision to start: the early start and main() run one after the
// other under the same kernel, made of the input, as they do in one start
// (the model's execve always fails, so the early start hands over to
// main()). Wherever the early start calls execve, main() must start the
// same file with the same vector: the early start never starts what main()
// would refuse, nor a secure start, whose environment the C library cleans
// first; and neither road starts what the model's kernel knows must be
// refused. The early start must also hand over the stack as the kernel left
// it, and leave no descriptor of its own open, at its execve or after.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel_model.h"

extern "C" void quorvane_early_start(long* sp);
int quorvane_main(int argc, char* argv[]);

namespace {

[[noreturn]] void fail(const char* why) {
  const model::Kernel& k = model::k;
  std::fprintf(stderr, "decision_fuzz: %s\nthe link's text has %zu bytes, argc %zu\n", why, k.exe_text.size(),
               k.args.size());
  model::describe();
  std::abort();
}

void require(bool ok, const char* why) {
  if (!ok) {
    fail(why);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  model::from_input(data, size);
  model::Kernel& k = model::k;

  // The stack as the kernel leaves it (see src/early_start.cpp), with the two
  // free words below it.
  std::vector<std::string> strings = k.args;
  std::vector<std::string> env = {"HOME=/", "LANG=C.UTF-8"};
  std::vector<long> stack = {0x5a5a, 0x5a5a, static_cast<long>(strings.size())};
  for (std::string& s : strings) {
    stack.push_back(reinterpret_cast<long>(s.data()));
  }
  stack.push_back(0);
  for (std::string& s : env) {
    stack.push_back(reinterpret_cast<long>(s.data()));
  }
  stack.push_back(0);
  const long aux[] = {AT_PAGESZ, 4096,
                      AT_UID,    static_cast<long>(k.ids[0]),
                      AT_EUID,   static_cast<long>(k.ids[1]),
                      AT_GID,    static_cast<long>(k.ids[2]),
                      AT_EGID,   static_cast<long>(k.ids[3]),
                      AT_SECURE, static_cast<long>(k.secure),
                      AT_NULL,   0};
  stack.insert(stack.end(), std::begin(aux), std::end(aux));
  const std::vector<long> kernel_left = stack;
  long* const sp = stack.data() + 2;

  quorvane_early_start(sp);
  const model::Kernel::Exec early = k.exec;
  for (size_t i = 2; i < stack.size(); ++i) {
    require(stack[i] == kernel_left[i], "the early start hands over a stack other than the kernel's");
  }
  require(k.open_descriptors == 0, "the early start leaves a descriptor open");
  require(!early.made || early.open_descriptors == 0, "the early start calls execve with a descriptor open");
  require(k.stderr_text.empty(), "the early start writes");
  // In a secure start the C library cleans the environment before main().
  require(!early.made || k.secure == 0,
          "the early start starts a secure start with the environment uncleaned");

  // Whatever the road, the start fails closed: nothing is started with
  // changed ids (setuid or setgid), nor a target whose stat fails, nor where
  // no means is left to tell which file the launcher is, nor a target that
  // is the launcher as that means tells it. The launcher is what the path
  // the kernel gave leads to, unless the kernel marks that path deleted or
  // its stat fails; then it is the running file, where /proc/self/exe can be
  // opened and its descriptor stat'ed (main() alone asks so).
  //
  // Given up on purpose: where the path leads to a file other than the
  // running one (renamed since the start, or a name from outside this
  // process's root), that file is taken as the launcher, and the running
  // file itself may be started once more. The check trusts one stat of the
  // path to keep the start cheap on both roads; such a start cannot loop,
  // since the next start's own path leads to itself, and whoever can change
  // the directory so can as well put anything at .quorvane before the exec.
  const bool same_ids = k.ids[0] == k.ids[1] && k.ids[2] == k.ids[3];
  const std::string mark = " (deleted)";
  const bool marked = k.exe_text.size() >= mark.size() &&
                      k.exe_text.compare(k.exe_text.size() - mark.size(), mark.size(), mark) == 0;
  const model::File named = model::answer(k.exe_text.c_str());
  unsigned long self = 0;  // 0: no means to tell
  if (!marked && named.err == 0) {
    self = named.ino;
  } else if (k.open_err == 0 && k.fstat_err == 0) {
    self = 1;
  }
  const auto fails_closed = [&](const model::Kernel::Exec& e) {
    return !e.made || (same_ids && e.target.err == 0 && self != 0 && e.target.ino != self);
  };
  require(fails_closed(early), "the early start starts what it must refuse");

  k.exec = {};
  char** const argv = reinterpret_cast<char**>(sp + 1);
  quorvane_main(static_cast<int>(sp[0]), argv);
  if (early.made) {
    require(k.exec.made, "the early start starts what main() refuses");
    require(k.exec.path == early.path, "the early start starts another file than main() would");
    require(k.exec.argv == early.argv, "the early start hands another vector than main() would");
  }
  require(!k.exec.made || k.exec.open_descriptors == 0, "main() calls execve with a descriptor open");
  require(fails_closed(k.exec), "main() starts what it must refuse");
  return 0;
}

// main(), its calls on the system answered by the model; the early start is
// compiled on its own, beside the stand-in of its raw system calls.
#include "model_calls.h"

#include "../../src/launcher.cpp"
