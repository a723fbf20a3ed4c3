#pragma once

#include <cstddef>
#include <cstdint>

// What the run driver checks of the machine around a run: the threads the
// process can really start, the memory it may use, and the signals that stop a
// run between frames.
namespace view_synthesis {

// Starts up to wanted - 1 threads with the thread library's stack size, each
// touching the allocator as a worker would, holds them until all are up and
// joins them. Returns how many threads the run can have (the calling thread
// included): wanted, or fewer when the system refused a thread. Never throws.
int ProbeThreads(int wanted, size_t stackBytes);

// True when the process runs under an address-space limit (ulimit -v).
bool AddressSpaceLimited();

// The memory the process may use in bytes: the smallest of the cgroup's limit
// (less what the cgroup uses), the address-space limit (less what the process
// has mapped) and the machine's available memory; -1 when none is known.
int64_t UsableMemoryBytes();

// SIGINT and SIGTERM stop a run between frames: the handler only records the
// signal (and restores the default action, so a second one ends the process
// at once). SIGPIPE and SIGXFSZ are ignored: the write fails instead and the
// run ends as a write failure.
void InstallRunSignals();
// The signal that asked the run to stop, or 0.
int StopSignal();

}  // namespace view_synthesis
