// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Start-up cost of the application: started directly, through the least
// launcher there can be (the floor), through the same floor built in the
// launcher's file, through the launcher, through the usual shell wrapper,
// and through any other launcher file named on the command line, each with
// a growing argument list and the environment of a desktop session. Single
// starts are interleaved, each way once in every cycle in a shuffled order,
// so that the machine's drift touches all alike; each round's median is
// kept, and the rounds' medians are reported with their spread. Beside
// them, the figures that do not drift: the user-space instructions each
// launcher runs before it hands over, counted by single-stepping it, and
// the system calls it makes, seen under ptrace.
//
// Usage: startup_bench [--rounds=N] [--round-ms=MS] [--extra=N]... [--way=NAME=FILE]...
// --extra measures only these numbers of extra arguments (by default 0, 10,
// 1,000 and 100,000); --way adds a launcher file to compare, shown as NAME,
// its starts interleaved with the others'.
//
// Each way is installed in a directory of its own, as `launcher` beside a
// link to the one application: every file starts under a path of the same
// length, since the length of the launcher's path, which moves the strings
// on the stack the kernel builds, changed the cost of a start with 100,000
// arguments by a millisecond here.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Way {
  std::string name;
  std::string from;  // the built file
  bool launcher;     // a file that hands over with one execve of its own
  std::string file;  // as installed, relative to the directory of the run
};

fs::path g_dir;
std::vector<std::string> g_env;
std::vector<char*> g_envp;

// Fifty variables of the lengths a desktop session has, and a command path
// for the shell wrapper's tools.
void make_environment() {
  g_env = {"PATH=/usr/local/bin:/usr/bin:/bin",
           "HOME=/home/someone",
           "LANG=en_GB.UTF-8",
           "XDG_SESSION_TYPE=wayland",
           "XDG_RUNTIME_DIR=/run/user/1000",
           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
  for (int i = static_cast<int>(g_env.size()); i < 50; ++i) {
    g_env.push_back("SESSION_VARIABLE_" + std::to_string(i) + "=" + std::string(20 + i % 30, 'v'));
  }
  for (std::string& e : g_env) {
    g_envp.push_back(e.data());
  }
  g_envp.push_back(nullptr);
}

double now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// One way's command line for `extra` arguments; a direct start gets the
// switches a launcher would add.
struct Command {
  std::vector<std::string> argv;
  std::vector<char*> args;
  Command(const Way& way, bool direct, int extra) {
    argv = {(g_dir / way.file).string()};
    if (direct) {
      argv.insert(argv.end(), {"--no-sandbox", "--class=quorvane"});
    }
    argv.insert(argv.end(), static_cast<size_t>(extra), "x");
    for (std::string& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
  }
};

// What one start cost: wall time and the child's processor time (user and
// system, the kernel's work for its execve and its exit included) in µs,
// and its minor page faults.
struct Sample {
  double wall = 0;
  double cpu = 0;
  double faults = 0;
};

double us_of(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

// Starts `c` once and waits for it; false where it could not start or did
// not end with status 0.
bool start_once(Command& c, Sample& sample) {
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const double t0 = now_us();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, c.args[0], nullptr, nullptr, c.args.data(), g_envp.data()) != 0 ||
      waitpid(pid, &status, 0) != pid) {
    return false;
  }
  sample.wall = now_us() - t0;
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  sample.cpu =
      us_of(after.ru_utime) + us_of(after.ru_stime) - us_of(before.ru_utime) - us_of(before.ru_stime);
  sample.faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (const double x : v) {
    sum += x;
  }
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// A figure as the median of the rounds' values, with their lowest and highest.
std::string spread(const std::vector<double>& rounds, const char* format = "%.1f") {
  if (rounds.empty()) {
    return "-";
  }
  char m[32];
  char lo[32];
  char hi[32];
  std::snprintf(m, sizeof m, format, median(rounds));
  std::snprintf(lo, sizeof lo, format, *std::min_element(rounds.begin(), rounds.end()));
  std::snprintf(hi, sizeof hi, format, *std::max_element(rounds.begin(), rounds.end()));
  return std::string(m) + " (" + lo + " to " + hi + ")";
}

// Installs way number `i` in its own directory, beside a link to the
// application (which the direct way starts); false, after a line, where it
// cannot.
bool install(Way& way, size_t i) {
  char dir[32];  // room for any number, which a compiler cannot rule out
  std::snprintf(dir, sizeof dir, "way%02zu", i);
  way.file = std::string(dir) + (i == 0 ? "/.quorvane" : "/launcher");
  std::error_code error;
  fs::create_directory(g_dir / dir, error);
  if (!error) {
    fs::create_hard_link(g_dir / "application", g_dir / dir / ".quorvane", error);
  }
  if (!error && i != 0) {
    fs::copy_file(way.from, g_dir / way.file, error);
  }
  if (!error) {
    fs::permissions(g_dir / way.file, fs::perms(0755), error);
  }
  if (error) {
    std::fprintf(stderr, "startup_bench: cannot install %s as %s: %s\n", way.from.c_str(), way.file.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

bool exec_event(int status) {
  return WIFSTOPPED(status) && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8);
}

// Starts `c` under ptrace, stopped at the first instruction of its file,
// with `options` set; 0 where that fails.
pid_t start_traced(Command& c, long options) {
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execve(c.args[0], c.args.data(), g_envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | options) == 0 &&
      ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
      exec_event(status)) {
    return pid;
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return 0;
}

void end_traced(pid_t pid) {
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// The user-space instructions `c` runs from its start until it starts
// .quorvane, by single-stepping it; -1 where that fails.
long instructions_before_handover(Command& c) {
  const pid_t pid = start_traced(c, 0);
  if (pid == 0) {
    return -1;
  }
  long count = 0;
  int status = 0;
  for (;; ++count) {
    if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFSTOPPED(status)) {
      count = -1;
      break;
    }
    if (exec_event(status)) {
      break;
    }
  }
  end_traced(pid);
  return count;
}

const char* call_name(unsigned long long nr) {
  struct Name {
    long nr;
    const char* name;
  };
  static const Name names[] = {
#if defined(SYS_readlink)
    {SYS_readlink, "readlink"},
#endif
#if defined(SYS_newfstatat)
    {SYS_newfstatat, "newfstatat"},
#endif
#if defined(SYS_fcntl)
    {SYS_fcntl, "fcntl"},
#endif
#if defined(SYS_arch_prctl)
    {SYS_arch_prctl, "arch_prctl"},
#endif
#if defined(SYS_poll)
    {SYS_poll, "poll"},
#endif
    {SYS_readlinkat, "readlinkat"},
    {SYS_statx, "statx"},
    {SYS_fstat, "fstat"},
    {SYS_openat, "openat"},
    {SYS_close, "close"},
    {SYS_prlimit64, "prlimit64"},
    {SYS_execve, "execve"},
    {SYS_write, "write"},
    {SYS_ppoll, "ppoll"},
    {SYS_clock_gettime, "clock_gettime"},
    {SYS_rt_sigprocmask, "rt_sigprocmask"},
    {SYS_brk, "brk"},
    {SYS_mmap, "mmap"},
    {SYS_mprotect, "mprotect"},
    {SYS_munmap, "munmap"},
    {SYS_set_tid_address, "set_tid_address"},
    {SYS_set_robust_list, "set_robust_list"},
    {SYS_rseq, "rseq"},
    {SYS_getrandom, "getrandom"},
    {SYS_uname, "uname"},
  };
  for (const Name& n : names) {
    if (static_cast<unsigned long long>(n.nr) == nr) {
      return n.name;
    }
  }
  return nullptr;
}

// The system calls `c` makes from its start until it starts .quorvane, its
// execve included, as "name ×count" in their order; empty where they could
// not be seen.
std::string calls_before_handover(Command& c, long& count) {
  count = -1;
  const pid_t pid = start_traced(c, PTRACE_O_TRACESYSGOOD);
  if (pid == 0) {
    return "";
  }
  std::vector<unsigned long long> calls;
  int status = 0;
  bool seen = false;
  while (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
         WIFSTOPPED(status)) {
    if (exec_event(status)) {
      seen = !calls.empty();
      break;
    }
    __ptrace_syscall_info info{};
    if (WSTOPSIG(status) == (SIGTRAP | 0x80) &&
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
        info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      calls.push_back(info.entry.nr);
    }
  }
  end_traced(pid);
  if (!seen) {
    return "";
  }
  count = static_cast<long>(calls.size());
  std::string text;
  for (size_t i = 0; i < calls.size();) {
    size_t same = 1;
    while (i + same < calls.size() && calls[i + same] == calls[i]) {
      ++same;
    }
    if (!text.empty()) {
      text.append(", ");
    }
    const char* name = call_name(calls[i]);
    text.append(name != nullptr ? name : "#").append(name != nullptr ? "" : std::to_string(calls[i]));
    if (same > 1) {
      text.append(" ×").append(std::to_string(same));
    }
    i += same;
  }
  return text;
}

// The system calls the launcher makes beyond the floor's readlink and
// execve (a stat of its own name and one of the target, as the C library's
// stat() makes them on this machine), timed in a loop in this process: µs
// for one pair, as the median of 50 batches, with their lowest and highest.
// Wall times of whole starts swing by more than these calls cost.
std::string calls_beyond_floor(const Way& launcher) {
  const std::string self = (g_dir / launcher.file).string();
  const std::string target = (g_dir / launcher.file).parent_path().append(".quorvane").string();
  std::vector<double> batches;
  for (int b = 0; b < 50; ++b) {
    constexpr int kSets = 1000;
    const double t0 = now_us();
    for (int i = 0; i < kSets; ++i) {
      struct stat st {};
      stat(self.c_str(), &st);
      stat(target.c_str(), &st);
    }
    batches.push_back((now_us() - t0) / kSets);
  }
  return spread(batches, "%.2f");
}

bool option(const char* arg, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') {
    return false;
  }
  value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  std::vector<int> extras;
  double round_ms = 60;
  std::vector<Way> ways = {
      {"direct", TRIVIAL_APP_PATH, false, ""},
      {"floor", FLOOR_LAUNCHER_PATH, true, ""},
      {"floor in layout", FLOOR_IN_LAYOUT_PATH, true, ""},
      {"launcher", LAUNCHER_PATH, true, ""},
      {"shell", WRAPPER_PATH, false, ""},
  };
  const size_t built_ways = ways.size();
  for (int i = 1; i < argc; ++i) {
    std::string value;
    size_t eq = 0;
    if (option(argv[i], "--rounds", value) && std::atoi(value.c_str()) > 0) {
      rounds = std::atoi(value.c_str());
    } else if (option(argv[i], "--round-ms", value) && std::atof(value.c_str()) > 0) {
      round_ms = std::atof(value.c_str());
    } else if (option(argv[i], "--extra", value) && std::atoi(value.c_str()) >= 0) {
      extras.push_back(std::atoi(value.c_str()));
    } else if (option(argv[i], "--way", value) && (eq = value.find('=')) != std::string::npos && eq > 0 &&
               eq + 1 < value.size() && std::none_of(ways.begin(), ways.end(), [&](const Way& w) {
                 return w.name == value.substr(0, eq);
               })) {
      ways.push_back({value.substr(0, eq), value.substr(eq + 1), true, ""});
    } else {
      std::fprintf(
          stderr,
          "usage: startup_bench [--rounds=N] [--round-ms=MS] [--extra=N]... [--way=NAME=FILE]...\n"
          "(each NAME another than the ways' own: direct, floor, floor in layout, launcher, shell)\n");
      return 2;
    }
  }

  if (extras.empty()) {
    extras = {0, 10, 1000, 100000};
  }
  auto index_of = [&](const char* name) {
    size_t i = 0;
    while (i < ways.size() && ways[i].name != name) {
      ++i;
    }
    return i;
  };
  const size_t floor_at = index_of("floor");
  const size_t layout_at = index_of("floor in layout");
  const size_t launcher_at = index_of("launcher");

  // On one core, the one that waits for them, the children start without
  // moving between processors: that movement is most of the noise here.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/startup-bench.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = templ;
  std::error_code error;
  fs::copy_file(TRIVIAL_APP_PATH, g_dir / "application", error);
  if (error) {
    std::fprintf(stderr, "startup_bench: cannot install %s: %s\n", TRIVIAL_APP_PATH, error.message().c_str());
  }
  for (size_t i = 0; i < ways.size() && !error; ++i) {
    if (!install(ways[i], i)) {
      error = std::make_error_code(std::errc::io_error);
    }
  }
  if (error) {
    fs::remove_all(g_dir);
    return 1;
  }
  make_environment();

  // The pairs of ways whose starts in one cycle are compared, start by
  // start: the two floors part the file's cost from the code's, and every
  // launcher named on the command line is set against this one.
  struct Pair {
    size_t a;
    size_t b;
    std::string name;
  };
  std::vector<Pair> pairs = {{layout_at, floor_at, "the file's layout (floor in layout - floor)"},
                             {launcher_at, layout_at, "the launcher's work (launcher - floor in layout)"}};
  for (size_t w = built_ways; w < ways.size(); ++w) {
    pairs.push_back({launcher_at, w, "launcher - " + ways[w].name});
  }

  const size_t n = ways.size();
  std::mt19937 shuffle(12345);  // the same orders in every run
  bool failed = false;
  bool counted = true;
  std::printf(
      "%d rounds of single starts, each way once per cycle in a shuffled order, cycles for at least "
      "%.0f ms per round; µs per start as the median of the rounds' medians (lowest to highest)\n",
      rounds, round_ms);
  for (const int extra : extras) {
    std::vector<Command> commands;
    for (size_t w = 0; w < n; ++w) {
      commands.emplace_back(ways[w], w == 0, extra);
    }
    // Per way, each round's median wall time and processor time, and its
    // mean of the faults, in which one page more shows through the stack's
    // random placement;
    // per pair of ways, each round's median of the differences between
    // their starts in one cycle, which shared the machine's state.
    std::vector<std::vector<double>> wall(n);
    std::vector<std::vector<double>> cpu(n);
    std::vector<std::vector<double>> faults(n);
    std::vector<std::vector<double>> pair_wall(pairs.size());
    std::vector<std::vector<double>> pair_cpu(pairs.size());
    std::vector<size_t> order(n);
    for (size_t w = 0; w < n; ++w) {
      order[w] = w;
    }
    for (int r = 0; r < rounds && !failed; ++r) {
      std::vector<std::vector<Sample>> round(n);
      const double end = now_us() + round_ms * 1000;
      for (int cycle = 0; (cycle < 5 || now_us() < end) && !failed; ++cycle) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const size_t w : order) {
          Sample sample;
          if (!start_once(commands[w], sample)) {
            std::fprintf(stderr, "startup_bench: %s with %d extra arguments did not start the application\n",
                         ways[w].name.c_str(), extra);
            failed = true;
            break;
          }
          round[w].push_back(sample);
        }
      }
      if (failed) {
        break;
      }
      auto of = [&](size_t w, double Sample::*field) {
        std::vector<double> v;
        for (const Sample& sample : round[w]) {
          v.push_back(sample.*field);
        }
        return v;
      };
      for (size_t w = 0; w < n; ++w) {
        wall[w].push_back(median(of(w, &Sample::wall)));
        cpu[w].push_back(median(of(w, &Sample::cpu)));
        faults[w].push_back(mean(of(w, &Sample::faults)));
      }
      for (size_t p = 0; p < pairs.size(); ++p) {
        std::vector<double> dw;
        std::vector<double> dc;
        for (size_t i = 0; i < round[0].size(); ++i) {
          dw.push_back(round[pairs[p].a][i].wall - round[pairs[p].b][i].wall);
          dc.push_back(round[pairs[p].a][i].cpu - round[pairs[p].b][i].cpu);
        }
        pair_wall[p].push_back(median(dw));
        pair_cpu[p].push_back(median(dc));
      }
    }
    if (failed) {
      break;
    }
    auto added = [&](size_t w) {
      std::vector<double> d;
      for (int r = 0; r < rounds; ++r) {
        d.push_back(wall[w][r] - wall[0][r]);
      }
      return d;
    };
    std::printf("\n%d extra arguments\n%-16s %-30s %-30s %-30s %-23s %-13s %s\n", extra, "way", "wall µs",
                "adds to direct", "processor µs", "minor faults", "instructions",
                "system calls before the hand-over");
    for (size_t w = 0; w < n; ++w) {
      std::string instructions = "-";
      std::string calls = "-";
      if (ways[w].launcher) {
        const long steps = instructions_before_handover(commands[w]);
        long made = 0;
        calls = calls_before_handover(commands[w], made);
        counted = counted && steps > 0 && made > 0;
        instructions = std::to_string(steps);
        calls = std::to_string(made) + (calls.empty() ? "" : ": " + calls);
      }
      std::printf("%-16s %-30s %-30s %-30s %-23s %-13s %s\n", ways[w].name.c_str(), spread(wall[w]).c_str(),
                  w == 0 ? "" : spread(added(w)).c_str(), spread(cpu[w]).c_str(),
                  spread(faults[w], "%.2f").c_str(), instructions.c_str(), calls.c_str());
    }
    for (size_t p = 0; p < pairs.size(); ++p) {
      std::printf("%s: wall %s, processor %s\n", pairs[p].name.c_str(), spread(pair_wall[p]).c_str(),
                  spread(pair_cpu[p]).c_str());
    }
    for (size_t w = launcher_at; w < n; ++w) {
      if (w != launcher_at && w < built_ways) {
        continue;
      }
      std::vector<double> ratio;
      for (int r = 0; r < rounds; ++r) {
        ratio.push_back((wall[w][r] - wall[0][r]) / (wall[floor_at][r] - wall[0][r]));
      }
      std::printf("%s / floor, added wall time: %s\n", ways[w].name.c_str(), spread(ratio, "%.2f").c_str());
    }
  }

  std::printf("\nthe launcher's calls beyond the floor's (two stats), timed in a loop: %s µs\n",
              calls_beyond_floor(ways[launcher_at]).c_str());
  fs::remove_all(g_dir);
  if (!counted) {
    std::fprintf(stderr, "startup_bench: could not count the instructions or the system calls (ptrace)\n");
  }
  if (failed) {
    std::fprintf(stderr, "startup_bench: a start failed; see the error above\n");
    return 1;
  }
  return 0;
}
