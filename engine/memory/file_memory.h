// Leases for what a file's steps allocate beside its held image that grows
// with the image: copies of it (representation candidates, cleanings),
// filterings, compressors' state. Each is taken the way the held image is:
// a file read ahead of its turn stops (trsf_not_now) and runs again in its
// turn; in its turn the file first lets the files read ahead go, then waits
// while others hold what it needs, and is refused when nothing it could
// wait for would make room.
//
// Threading: called on the thread that runs the file, like its other steps.
#pragma once

#include <cstdint>

#include "engine/memory/budget.h"

struct trsf_file;

// Binds `lease` to the file's budget and account when it is bound to none,
// then leases `bytes` as above. False when they cannot be had: the caller
// falls back to less work or refuses the file. With no budget, true.
bool trsf_lease_file_memory(trsf_file& file, trsf_budget_lease& lease, uint64_t bytes);

// A lease of the file's budget and account that holds nothing yet.
trsf_budget_lease trsf_file_lease(trsf_file& file);

// Under -v: says that a step does less than it would have, for want of
// memory ("Memory budget: ...").
void trsf_print_memory_fallback(trsf_file& file, const char* what);
