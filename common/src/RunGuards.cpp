#include "common/RunGuards.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace view_synthesis {

namespace {

// The signal that stopped the run; the run driver's only process-wide state
// besides the signal dispositions.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void recordStopSignal(int signal) { g_stopSignal = signal; }

extern "C" void* probeThread(void* argument) {
  auto* gate = static_cast<std::mutex*>(argument);
  // A worker's first allocation gives its thread an allocator arena of its
  // own, which reserves address space: the probe takes it as a worker would.
  void* block = std::malloc(64);
  std::free(block);
  std::lock_guard<std::mutex> wait(*gate);
  return nullptr;
}

// A number from the first line of a file ("max" and unreadable give -1).
int64_t numberInFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text == "max") return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0' && value >= 0 ? value : -1;
}

// The process's own cgroup (v2) folder under /sys/fs/cgroup, or empty.
std::string cgroupFolder() {
  std::ifstream file("/proc/self/cgroup");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
  }
  return "";
}

// Bytes of "Key: N kB" in a /proc file, or -1.
int64_t kilobytesField(const char* path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  }
  return -1;
}

// A number field "Key: N" of /proc/self/status, or -1.
int64_t statusNumber(const std::string& key) {
  std::ifstream file("/proc/self/status");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

void keepSmaller(int64_t* limit, int64_t candidate) {
  if (candidate < 0) return;
  if (*limit < 0 || candidate < *limit) *limit = candidate;
}

}  // namespace

int ProbeThreads(int wanted, size_t stackBytes) {
  if (wanted <= 1) return std::max(wanted, 1);
  const int64_t threadsBefore = statusNumber("Threads");
  std::mutex gate;
  std::vector<pthread_t> threads;
  threads.reserve(size_t(wanted - 1));
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 1;
  if (stackBytes > 0) pthread_attr_setstacksize(&attributes, stackBytes);
  {
    std::lock_guard<std::mutex> hold(gate);
    for (int i = 1; i < wanted; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &probeThread, &gate) != 0) break;
      threads.push_back(thread);
    }
  }
  pthread_attr_destroy(&attributes);
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  // A joined thread still counts against the process limit until the kernel
  // has released it: the workers started next must find its place free.
  for (int wait = 0; wait < 1000 && threadsBefore > 0 && statusNumber("Threads") > threadsBefore; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1 + int(threads.size());
}

bool AddressSpaceLimited() {
  struct rlimit as;
  return getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
}

int64_t UsableMemoryBytes() {
  int64_t usable = -1;
  const std::string cgroup = cgroupFolder();
  if (!cgroup.empty()) {
    const int64_t max = numberInFile(cgroup + "/memory.max");
    const int64_t current = numberInFile(cgroup + "/memory.current");
    if (max >= 0) keepSmaller(&usable, std::max<int64_t>(0, max - std::max<int64_t>(current, 0)));
  }
  struct rlimit as;
  if (AddressSpaceLimited() && getrlimit(RLIMIT_AS, &as) == 0) {
    const int64_t mapped = kilobytesField("/proc/self/status", "VmSize");
    keepSmaller(&usable, std::max<int64_t>(0, int64_t(as.rlim_cur) - std::max<int64_t>(mapped, 0)));
  }
  keepSmaller(&usable, kilobytesField("/proc/meminfo", "MemAvailable"));
  return usable;
}

void InstallRunSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  g_stopSignal = 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &recordStopSignal;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return g_stopSignal; }

}  // namespace view_synthesis
