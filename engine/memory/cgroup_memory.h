// The memory limit that the control groups holding this process set: inside
// a container or a service with a memory limit, more than that cannot be
// had, whatever the machine has free.
#pragma once

#include <cstdint>

// The smallest memory limit on this process's control group path, the group
// itself and every parent (cgroup v2's memory.max, v1's
// memory.limit_in_bytes), or UINT64_MAX when none is set or none can be
// read. `proc_cgroup` is the process's cgroup file and `mount` where the
// hierarchies are mounted; tests give others.
uint64_t trsf_cgroup_memory_limit(const char* proc_cgroup = "/proc/self/cgroup", const char* mount = "/sys/fs/cgroup");
