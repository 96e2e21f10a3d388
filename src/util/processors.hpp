// How many processors this process may keep busy, for code that picks a
// number of threads.
#pragma once

namespace kesu::util {

// Processors this process may run on: its affinity mask, and no more than
// the cgroup's CPU quota (cpu.max) allows, rounded up; at least 1.
unsigned UsableProcessors();

}  // namespace kesu::util
