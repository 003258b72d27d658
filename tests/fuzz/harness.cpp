// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
#include "harness.h"

#include <linux/auxvec.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "../../src/launch.h"

namespace harness {

namespace {

// Runs the launcher once in a given world and turns a difference from the rules into a one-line
// reason. check calls run, has the rules work out what was due in the same world, and hands both
// to judge; a reason that is not empty is printed with the world before the process aborts. run
// fills the global model::run that the model's calls read and write, so one run must end before
// the next begins.
std::string list(const std::vector<std::string>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 12; ++i) {
    s += (i > 0 ? " " : "") + model::quoted(v[i]);
  }
  return s + (v.size() > 12 ? " ... (" + std::to_string(v.size()) + ")" : "");
}

// The calls that may follow the expected ones while a line is being written. How many there are
// depends on how standard error takes the text, so judge lets them come in any number and order.
bool is_tail_call(const model::Call& c) {
  return (c.name == "write" && c.fd == 2) || c.name == "clock_gettime" || c.name == "poll";
}

}  // namespace

model::Outcome run(const model::World& w) {
  model::Run& r = model::run;
  r.world = &w;
  r.descriptors = w.descriptors;
  r.blocked = 0;
  r.clock_ns = w.clock_start_ns;
  r.pipe_next = 0;
  r.failed_writes = 0;
  r.first_full_ns = -1;
  r.last_reading_ns = -1;
  r.outcome = model::Outcome{};

  // The strings, then the stack: two free words, argc, the arguments, a
  // null, the environment, a null, the auxiliary vector and AT_NULL.
  std::vector<std::string> args = w.args;
  std::vector<std::string> env = w.env;
  std::vector<long> stack = {0x5a5a, 0x5a5a, static_cast<long>(args.size())};
  // The stack keeps bare pointers into these copies, so neither vector may grow or move its
  // strings from here on. The copies leave w untouched for the comparison below.
  for (std::string& s : args) {
    stack.push_back(reinterpret_cast<long>(s.data()));
  }
  stack.push_back(0);
  // An index, because push_back may move the stack and a pointer would then dangle. With two
  // arguments the slots are 0 and 1 free, 2 argc, 3 and 4 the arguments, 5 the null, so env_at is
  // 6.
  const size_t env_at = stack.size();
  for (std::string& s : env) {
    stack.push_back(reinterpret_cast<long>(s.data()));
  }
  stack.push_back(0);
  for (const auto& [type, value] : w.aux) {
    stack.push_back(static_cast<long>(type));
    stack.push_back(static_cast<long>(value));
  }
  stack.push_back(AT_NULL);
  stack.push_back(0);
  long* const sp = stack.data() + 2;

  // longjmp arrives here a second time with 1, after the model has put the end and status in
  // r.outcome, so the branch for a plain return is skipped. The outcome sits in a global and so
  // keeps what was written before the jump.
  if (setjmp(r.ended) == 0) {
    r.outcome.status = quorvane::launch(sp);
    r.outcome.end = model::Outcome::kReturned;
  }
  model::Outcome got = r.outcome;
  r.world = nullptr;
  // The caller's strings are read, never written.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != w.args[i]) {
      // judge accepts no run that ends in kKilled, so the change is reported whatever the launcher
      // did after it.
      got.end = model::Outcome::kKilled;
      got.status = -1;
      got.stderr_text = "(the launcher changed argument " + std::to_string(i) + ")";
    }
  }
  for (size_t i = 0; i < env.size(); ++i) {
    if (env[i] != w.env[i]) {
      got.end = model::Outcome::kKilled;
      got.status = -1;
      got.stderr_text = "(the launcher changed an environment string)";
    }
  }
  // The vector is the kernel's own, turned in place one slot below argc,
  // the environment cleaned where it lies.
  if (got.exec_made && !args.empty() && got.exec.argv_at != stack.data() + 1) {
    // The extra first entry makes the comparison with want.argv fail and names the cause. From
    // slot 1 to the null after the arguments there is room for argc + 2 strings, two more than the
    // caller passed.
    got.exec.argv.insert(got.exec.argv.begin(), "(a vector other than the kernel's)");
  }
  if (got.exec_made && got.exec.env_at != stack.data() + env_at) {
    got.exec.env.insert(got.exec.env.begin(), "(an environment other than the kernel's)");
  }
  return got;
}

std::string judge(const model::Outcome& got, const rules::Expected& want) {
  const std::vector<model::Call>& calls = got.calls;
  for (size_t i = 0; i < want.calls.size(); ++i) {
    if (i >= calls.size()) {
      return "call " + std::to_string(i) + " should be " + model::text_of(want.calls[i]) +
             ", and none was made";
    }
    if (!(calls[i] == want.calls[i])) {
      return "call " + std::to_string(i) + " should be " + model::text_of(want.calls[i]) + ", not " +
             model::text_of(calls[i]);
    }
  }
  const bool line_expected = !want.replaced;
  for (size_t i = want.calls.size(); i < calls.size(); ++i) {
    if (!line_expected || !is_tail_call(calls[i])) {
      return "call " + std::to_string(i) + " should not be made: " + model::text_of(calls[i]);
    }
  }
  if (want.starts) {
    if (!got.exec_made) {
      return "no execve";
    }
    if (got.exec.path != want.path) {
      return "execve of " + list({got.exec.path}) + ", not " + list({want.path});
    }
    if (got.exec.argv != want.argv) {
      return "the vector is " + list(got.exec.argv) + ", not " + list(want.argv);
    }
    if (got.exec.env != want.env) {
      return "the environment is " + list(got.exec.env) + ", not " + list(want.env);
    }
    if (got.exec.descriptors != want.descriptors) {
      return "the descriptors open at the execve are not those the caller left and a secure start opened";
    }
  }
  if (want.replaced) {
    if (got.end != model::Outcome::kReplaced) {
      return "the execve should replace the launcher";
    }
    return got.stderr_text.empty() ? "" : "a start with a line: " + list({got.stderr_text});
  }
  if (got.end == model::Outcome::kReplaced) {
    return "a start where the launcher must refuse with " + list({want.line});
  }
  if (got.end == model::Outcome::kKilled) {
    return "killed by signal " + std::to_string(got.status) + " " + got.stderr_text;
  }
  if (got.end != model::Outcome::kReturned) {
    return "the launcher exits instead of returning its status";
  }
  if (got.status != want.status) {
    return "status " + std::to_string(got.status) + ", not " + std::to_string(want.status);
  }
  // Where the line may be cut short, what was written must be a beginning of it: for "abc", "" and
  // "ab" pass, while "abcd" fails because compare sees the longer text.
  if (want.whole ? got.stderr_text != want.line
                 : want.line.compare(0, got.stderr_text.size(), got.stderr_text) != 0) {
    return "the line is " + list({got.stderr_text}) + ", not " + (want.whole ? "" : "a part of ") +
           list({want.line});
  }
  return "";
}

void check(const model::World& world, const char* who) {
  const model::Outcome got = run(world);
  const rules::Expected want = rules::expect(world);
  const std::string why = judge(got, want);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", who, why.c_str());
    model::describe(world);
    std::abort();
  }
}

}  // namespace harness
