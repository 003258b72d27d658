// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Start-up cost of the application: started directly, through the least
// launcher there can be (the floor), through the same floor built in the
// launcher's layout, through the launcher, through the launcher without its
// early start, and through the usual shell wrapper, each with a growing
// argument list and the environment of a desktop session. Single starts
// are interleaved, each way once in every cycle in a shuffled order, so
// that the machine's drift touches all alike; each round's median is kept,
// and the rounds' medians are reported with their spread. Last, the
// user-space instructions each launcher runs before it hands over, counted
// by single-stepping it.
//
// Usage: startup_bench [--rounds=N] [--round-ms=MS] [--extra=N]... [--way=NAME=FILE]...
// --extra measures only these numbers of extra arguments (by default 0,
// 1,000 and 100,000); --way adds a launcher to compare, installed beside
// the others as NAME.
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
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Way {
  std::string name;
  std::string file;  // as installed in the directory of the run
  std::string from;  // the built file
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

void install(const fs::path& from, const std::string& name) {
  fs::copy_file(from, g_dir / name);
  fs::permissions(g_dir / name, fs::perms(0755));
}

// The user-space instructions `file` runs from its start until it starts
// .quorvane, by single-stepping it under ptrace; -1 where that fails.
long instructions_before_handover(const std::string& file) {
  std::string path = (g_dir / file).string();
  char* argv[] = {path.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execve(argv[0], argv, g_envp.data());
    _exit(127);
  }
  auto exec_event = [](int status) {
    return WIFSTOPPED(status) && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXEC << 8);
  };
  int status = 0;
  long count = -1;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) == 0 &&
      ptrace(PTRACE_CONT, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid &&
      exec_event(status)) {
    // Stopped at the start of the launcher: step until its own execve.
    for (count = 0; ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, 0) == pid;
         ++count) {
      if (exec_event(status)) {
        break;
      }
      if (!WIFSTOPPED(status)) {
        count = -1;
        break;
      }
    }
  }
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return count;
}

// The system calls the launcher's early start makes beyond the floor's
// readlink and execve (three resource limits, a stat of its own name and
// one of the target), timed in a loop in this process: µs for one set, as
// the median of 50 batches, with their lowest and highest. Wall times of
// whole starts swing by more than these calls cost.
std::string calls_beyond_floor() {
  const std::string self = (g_dir / "launcher").string();
  const std::string target = (g_dir / ".quorvane").string();
  std::vector<double> batches;
  for (int b = 0; b < 50; ++b) {
    constexpr int kSets = 1000;
    const double t0 = now_us();
    for (int i = 0; i < kSets; ++i) {
      rlimit64 limit{};
      struct stat st {};
      syscall(SYS_prlimit64, 0, RLIMIT_DATA, nullptr, &limit);
      syscall(SYS_prlimit64, 0, RLIMIT_AS, nullptr, &limit);
      syscall(SYS_prlimit64, 0, RLIMIT_STACK, nullptr, &limit);
      syscall(SYS_newfstatat, AT_FDCWD, self.c_str(), &st, 0);
      syscall(SYS_newfstatat, AT_FDCWD, target.c_str(), &st, 0);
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
      {"direct", ".quorvane", TRIVIAL_APP_PATH},
      {"floor", "floor", FLOOR_LAUNCHER_PATH},
      {"floor in layout", "floor_in_layout", FLOOR_IN_LAYOUT_PATH},
      {"launcher", "launcher", LAUNCHER_PATH},
      {"libc_start", "libc_start", LIBC_START_LAUNCHER_PATH},
      {"shell", "quorvane-wrapper.sh", WRAPPER_PATH},
  };
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (option(argv[i], "--rounds", value) && std::atoi(value.c_str()) > 0) {
      rounds = std::atoi(value.c_str());
    } else if (option(argv[i], "--round-ms", value) && std::atof(value.c_str()) > 0) {
      round_ms = std::atof(value.c_str());
    } else if (option(argv[i], "--extra", value) && std::atoi(value.c_str()) >= 0) {
      extras.push_back(std::atoi(value.c_str()));
    } else if (option(argv[i], "--way", value) && value.find('=') != std::string::npos &&
               value.find('=') > 0 && value.find('/') > value.find('=')) {
      const std::string name = value.substr(0, value.find('='));
      ways.push_back({name, name, value.substr(value.find('=') + 1)});
    } else {
      std::fprintf(stderr,
                   "usage: startup_bench [--rounds=N] [--round-ms=MS] [--extra=N]... [--way=NAME=FILE]...\n");
      return 2;
    }
  }

  if (extras.empty()) {
    extras = {0, 1000, 100000};
  }
  // The floors have no C library: where the compiler flags put calls into
  // such code, they are not built, and the rows that need them say why.
  const bool floor_built = sizeof FLOOR_LAUNCHER_PATH > 1;
  if (!floor_built) {
    ways.erase(
        std::remove_if(ways.begin(), ways.end(), [](const Way& w) { return w.name.rfind("floor", 0) == 0; }),
        ways.end());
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
  for (const Way& w : ways) {
    install(w.from, w.file);
  }
  make_environment();

  const size_t n = ways.size();
  std::mt19937 shuffle(12345);  // the same orders in every run
  bool failed = false;
  std::printf(
      "%d rounds of single starts, each way once per cycle in a shuffled order, cycles for at least "
      "%.0f ms per round; µs per start as the median of the rounds' medians (lowest to highest)\n",
      rounds, round_ms);
  for (const int extra : extras) {
    std::vector<Command> commands;
    for (size_t w = 0; w < n; ++w) {
      commands.emplace_back(ways[w], w == 0, extra);
    }
    // Per way, each round's median wall time, processor time and faults;
    // per pair of ways, each round's median of the differences between
    // their starts in one cycle, which shared the machine's state.
    std::vector<std::vector<double>> wall(n);
    std::vector<std::vector<double>> cpu(n);
    std::vector<std::vector<double>> faults(n);
    const std::pair<size_t, size_t> pairs[] = {{layout_at, floor_at}, {launcher_at, layout_at}};
    std::vector<double> pair_wall[2];
    std::vector<double> pair_cpu[2];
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
        faults[w].push_back(median(of(w, &Sample::faults)));
      }
      for (size_t p = 0; p < 2 && floor_built; ++p) {
        std::vector<double> dw;
        std::vector<double> dc;
        for (size_t i = 0; i < round[0].size(); ++i) {
          dw.push_back(round[pairs[p].first][i].wall - round[pairs[p].second][i].wall);
          dc.push_back(round[pairs[p].first][i].cpu - round[pairs[p].second][i].cpu);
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
    std::printf("\n%d extra arguments\n%-20s %-26s %-26s %-24s %s\n", extra, "way", "wall µs",
                "adds to direct", "processor µs", "minor faults");
    for (size_t w = 0; w < n; ++w) {
      std::printf("%-20s %-26s %-26s %-24s %s\n", ways[w].name.c_str(), spread(wall[w]).c_str(),
                  w == 0 ? "" : spread(added(w)).c_str(), spread(cpu[w]).c_str(),
                  spread(faults[w], "%.0f").c_str());
    }
    const char* const pair_names[2] = {"the file's layout (floor in layout - floor)",
                                       "the launcher's work (launcher - floor in layout)"};
    if (!floor_built) {
      std::printf("floor, floor in layout and the rows beside them: left out, %s\n", FLOOR_LEFT_OUT);
      continue;
    }
    for (size_t p = 0; p < 2; ++p) {
      std::printf("%s: wall %s, processor %s\n", pair_names[p], spread(pair_wall[p]).c_str(),
                  spread(pair_cpu[p]).c_str());
    }
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) {
      ratio.push_back((wall[launcher_at][r] - wall[0][r]) / (wall[floor_at][r] - wall[0][r]));
    }
    std::printf("launcher / floor, added wall time: %s\n", spread(ratio, "%.2f").c_str());
  }

  std::printf("\nthe early start's calls beyond the floor's, timed in a loop: %s µs\n",
              calls_beyond_floor().c_str());
  bool counted = true;
  std::printf("user-space instructions before the hand-over, no extra arguments:");
  for (size_t w = 1; w < n; ++w) {
    if (ways[w].name == "shell") {
      continue;
    }
    const long count = instructions_before_handover(ways[w].file);
    counted = counted && count > 0;
    std::printf(" %s %ld;", ways[w].name.c_str(), count);
  }
  std::printf("\n");
  fs::remove_all(g_dir);
  if (!counted) {
    std::fprintf(stderr, "startup_bench: could not count the instructions (ptrace)\n");
  }
  if (failed) {
    std::fprintf(stderr, "startup_bench: a start failed; see the error above\n");
    return 1;
  }
  return 0;
}
