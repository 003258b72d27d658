// SPDX-FileCopyrightText: The quorvane launcher authors
// SPDX-License-Identifier: MIT
// A fuzz target without libFuzzer: runs LLVMFuzzerTestOneInput on each file
// named (each file of a directory named), then on --random=N inputs made by
// a fixed generator (--seed=S), so that a build with the sanitizers alone,
// with any compiler, goes over the seeds and a deterministic spread of
// worlds. A finding stops the run, as under libFuzzer, and the input that
// made it is written to the file named by --keep=FILE, where given.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string g_keep;
const std::vector<uint8_t>* g_input = nullptr;

// Where a finding ends the run: by abort() (the fuzz targets' own checks)
// or through a sanitizer's report. Only calls a signal handler may make.
void keep_input() {
  if (g_keep.empty() || g_input == nullptr) {
    return;
  }
  const int fd = open(g_keep.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const bool whole = write(fd, g_input->data(), g_input->size()) == static_cast<ssize_t>(g_input->size());
    close(fd);
    static const char kSaid[] = "replay: the input is kept in the file --keep names\n";
    static const char kCut[] = "replay: the input could not be kept whole\n";
    (void)!write(2, whole ? kSaid : kCut, whole ? sizeof kSaid - 1 : sizeof kCut - 1);
  }
}

void on_abort(int sig) {
  keep_input();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void one(const std::vector<uint8_t>& input) {
  g_input = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_input = nullptr;
}

int file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  one(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  return 1;
}

int path(const std::string& p) {
  DIR* dir = opendir(p.c_str());
  if (dir == nullptr) {
    return file(p);
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name[0] != '.' && (name.size() < 8 || name.compare(name.size() - 8, 8, ".license") != 0)) {
      names.push_back(p + "/" + name);
    }
  }
  closedir(dir);
  int n = 0;
  for (const std::string& name : names) {
    n += file(name);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long random = 0;
  unsigned long long state = 0x9e3779b97f4a7c15ULL;
  int files = 0;
  std::signal(SIGABRT, on_abort);
  __sanitizer_set_death_callback(keep_input);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--random=", 9) == 0) {
      random = std::strtoull(argv[i] + 9, nullptr, 10);
    } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
      state ^= std::strtoull(argv[i] + 7, nullptr, 10);
    } else if (std::strncmp(argv[i], "--keep=", 7) == 0) {
      g_keep = argv[i] + 7;
    } else {
      files += path(argv[i]);
    }
  }
  // xorshift64*: inputs of 0 to 300 bytes, most of them short, whose
  // bytes lean to the small values that choose the unusual.
  const auto next = [&state] {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545f4914f6cdd1dULL;
  };
  std::vector<uint8_t> input;
  for (unsigned long long n = 0; n < random; ++n) {
    input.resize(next() % (n % 8 == 0 ? 301 : 48));
    for (uint8_t& b : input) {
      const unsigned long long r = next();
      b = static_cast<uint8_t>(r % 4 == 0 ? r >> 8 : (r >> 8) % 20);
    }
    one(input);
  }
  std::printf("replay: %d files and %llu generated inputs, no finding\n", files, random);
  return 0;
}
