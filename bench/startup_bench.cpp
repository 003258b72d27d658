// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// Start-up cost of the application: started directly, through the least
// launcher there can be (the floor), through the launcher, through the
// launcher without its early start, and through the usual shell wrapper,
// each with a growing argument list and the environment of a desktop
// session. The runs are interleaved so that the machine's drift touches all
// alike. Last, the user-space instructions each launcher runs before it
// hands over, counted by single-stepping it.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

enum class Way { direct, floor, launcher, plain, shell };
constexpr int kWays = 5;
const char* const kWayNames[kWays] = {"direct", "floor", "launcher", "plain", "shell"};
const char* const kFiles[kWays] = {".quorvane", "floor", "launcher", "plain", "quorvane-wrapper.sh"};
const int kExtraArgs[] = {0, 1000, 100000};
// The floor has no C library: where the compiler flags put calls into such
// code, it is not built, and its rows say why (FLOOR_LEFT_OUT).
constexpr bool kFloorBuilt = sizeof FLOOR_LAUNCHER_PATH > 1;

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

void start(benchmark::State& state, Way way, int extra) {
  if (way == Way::floor && !kFloorBuilt) {
    state.SkipWithError(FLOOR_LEFT_OUT);
    return;
  }
  std::vector<std::string> argv = {(g_dir / kFiles[static_cast<int>(way)]).string()};
  if (way == Way::direct) {
    argv.insert(argv.end(), {"--no-sandbox", "--class=quorvane"});
  }
  argv.insert(argv.end(), static_cast<size_t>(extra), "x");
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);

  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), g_envp.data()) != 0 ||
        waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("could not start");
      break;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the application did not end with status 0");
      break;
    }
  }
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  state.counters["minflt"] = benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt),
                                                benchmark::Counter::kAvgIterations);
}

std::string name_of(Way way, int extra) {
  return std::string("start/") + kWayNames[static_cast<int>(way)] + "/" + std::to_string(extra);
}

// Whether a run ended with an error: Google Benchmark 1.8 replaced the flag
// error_occurred with the field skipped (Debian 12 has 1.7, Debian 13 1.9).
template <typename Run>
bool run_failed(const Run& run) {
  if constexpr (requires { run.skipped; }) {
    return static_cast<int>(run.skipped) != 0;
  } else {
    return run.error_occurred;
  }
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Prints Google Benchmark's own table, then each way's added cost over a
// direct start and the launcher's as a ratio to the floor's, from the
// medians of the repetitions.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run_failed(run)) {
        failed_ = failed_ || kFloorBuilt || run.run_name.function_name.rfind("start/floor/", 0) != 0;
        continue;
      }
      Samples& s = samples_[run.run_name.function_name];
      const auto faults = run.counters.find("minflt");
      const double f = faults != run.counters.end() ? faults->second.value : 0;
      // Repetitions arrive one by one, or only as aggregates when the
      // individual runs are not reported; a median aggregate is used as is.
      if (run.run_type == Run::RT_Iteration) {
        s.micros.push_back(run.GetAdjustedRealTime());
        s.faults.push_back(f);
      } else if (run.aggregate_name == "median") {
        s.median_micros = run.GetAdjustedRealTime();
        s.median_faults = f;
        s.has_median = true;
      }
    }
  }

  void Finalize() override {
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nmedian us per start   | direct | floor adds | launcher adds | plain adds | shell adds "
                 "| launcher/floor | plain/floor | minor faults direct/floor/launcher/plain/shell\n");
    for (const int extra : kExtraArgs) {
      double us[kWays];
      double faults[kWays];
      bool complete = true;
      for (int w = 0; w < kWays && complete; ++w) {
        const auto it = samples_.find(name_of(static_cast<Way>(w), extra));
        complete = it != samples_.end();
        if (complete) {
          const Samples& s = it->second;
          us[w] = s.has_median ? s.median_micros : median(s.micros);
          faults[w] = s.has_median ? s.median_faults : median(s.faults);
        }
      }
      if (!complete) {
        continue;
      }
      double adds[kWays];
      for (int w = 0; w < kWays; ++w) {
        adds[w] = us[w] - us[0];
      }
      std::fprintf(out,
                   "%6d extra args      | %6.1f | %10.1f | %13.1f | %10.1f | %10.1f | %14.2f | %11.2f | "
                   "%.0f/%.0f/%.0f/%.0f/%.0f\n",
                   extra, us[0], adds[1], adds[2], adds[3], adds[4], adds[2] / adds[1], adds[3] / adds[1],
                   faults[0], faults[1], faults[2], faults[3], faults[4]);
    }
    ConsoleReporter::Finalize();
  }

  // Whether any start failed: the figures would then mean nothing.
  bool failed() const { return failed_; }

 private:
  struct Samples {
    std::vector<double> micros;
    std::vector<double> faults;
    bool has_median = false;
    double median_micros = 0;
    double median_faults = 0;
  };
  std::map<std::string, Samples> samples_;
  bool failed_ = false;
};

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

}  // namespace

int main(int argc, char** argv) {
  // Interleaved and repeated unless the command line says otherwise: flags
  // given later win over these.
  std::vector<char*> args = {argv[0]};
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=10";
  static char min_time[] = "--benchmark_min_time=0.2";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {interleave, repetitions, min_time, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 1;
  }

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
  install(TRIVIAL_APP_PATH, ".quorvane");
  if (kFloorBuilt) {
    install(FLOOR_LAUNCHER_PATH, "floor");
  }
  install(LAUNCHER_PATH, "launcher");
  install(PLAIN_LAUNCHER_PATH, "plain");
  install(WRAPPER_PATH, "quorvane-wrapper.sh");
  make_environment();

  for (const int extra : kExtraArgs) {
    for (const Way way : {Way::direct, Way::floor, Way::launcher, Way::plain, Way::shell}) {
      benchmark::RegisterBenchmark(name_of(way, extra).c_str(), start, way, extra)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool counted = true;
  std::printf("\nuser-space instructions before the hand-over, no extra arguments:");
  for (const char* file : {"floor", "launcher", "plain"}) {
    if (!kFloorBuilt && std::string(file) == "floor") {
      std::printf(" floor: %s;", FLOOR_LEFT_OUT);
      continue;
    }
    const long n = instructions_before_handover(file);
    counted = counted && n > 0;
    std::printf(" %s %ld", file, n);
  }
  std::printf("\n");
  fs::remove_all(g_dir);
  if (!counted) {
    std::fprintf(stderr, "startup_bench: could not count the instructions (ptrace)\n");
  }
  if (reporter.failed()) {
    std::fprintf(stderr, "startup_bench: a start failed; see the error above\n");
    return 1;
  }
  return 0;
}
