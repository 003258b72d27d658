// Start-up cost of the application: started directly, through the launcher,
// and through the usual shell wrapper, each with a growing argument list.
// The runs are interleaved so that the machine's drift touches all alike.
#include <benchmark/benchmark.h>
#include <spawn.h>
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

enum class Way { direct, launcher, shell };
const char* const kWayNames[] = {"direct", "launcher", "shell"};
const int kExtraArgs[] = {0, 1000, 100000};

fs::path g_dir;

void start(benchmark::State& state, Way way, int extra) {
  std::vector<std::string> argv;
  switch (way) {
    case Way::direct:
      argv = {(g_dir / ".quorvane").string(), "--no-sandbox", "--class=quorvane"};
      break;
    case Way::launcher:
      argv = {(g_dir / "launcher").string()};
      break;
    case Way::shell:
      argv = {(g_dir / "quorvane-wrapper.sh").string()};
      break;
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
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 ||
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

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Prints Google Benchmark's own table, then the launcher's added cost over a
// direct start as a ratio to the shell wrapper's, from the medians of the
// repetitions.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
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
                 "\nmedian per start | direct us | launcher us | shell us | launcher adds us | shell adds us "
                 "| launcher/shell added | minor faults direct / launcher / shell\n");
    for (const int extra : kExtraArgs) {
      double us[3];
      double faults[3];
      bool complete = true;
      for (int w = 0; w < 3; ++w) {
        const auto it = samples_.find(name_of(static_cast<Way>(w), extra));
        complete = complete && it != samples_.end();
        if (complete) {
          const Samples& s = it->second;
          us[w] = s.has_median ? s.median_micros : median(s.micros);
          faults[w] = s.has_median ? s.median_faults : median(s.faults);
        }
      }
      if (!complete) {
        continue;
      }
      const double launcher_adds = us[1] - us[0];
      const double shell_adds = us[2] - us[0];
      std::fprintf(out, "%6d extra args | %9.1f | %11.1f | %8.1f | %16.1f | %13.1f | %20.3f | %.0f / %.0f / %.0f\n",
                   extra, us[0], us[1], us[2], launcher_adds, shell_adds, launcher_adds / shell_adds,
                   faults[0], faults[1], faults[2]);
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

  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/startup-bench.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  g_dir = templ;
  install(TRIVIAL_APP_PATH, ".quorvane");
  install(LAUNCHER_PATH, "launcher");
  install(WRAPPER_PATH, "quorvane-wrapper.sh");

  for (const int extra : kExtraArgs) {
    for (const Way way : {Way::direct, Way::launcher, Way::shell}) {
      benchmark::RegisterBenchmark(name_of(way, extra).c_str(), start, way, extra)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  if (reporter.failed()) {
    std::fprintf(stderr, "startup_bench: a start failed; see the error above\n");
    return 1;
  }
  return 0;
}
