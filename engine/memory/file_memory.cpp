/*
 * Binds leases to a file's budget and account, and picks what follows when a reservation does not
 * fit.
 */
#include "engine/memory/file_memory.h"

#include "engine/file.h"

trsf_budget_lease trsf_file_lease(trsf_file& file) { return trsf_budget_lease(file.budget, &file.leased); }

bool trsf_lease_file_memory(trsf_file& file, trsf_budget_lease& lease, uint64_t bytes) {
  if (lease.budget() == nullptr) lease.bind(file.budget, &file.leased);
  if (lease.reserve(bytes)) return true;
  // Thrown before make_room or any wait, so a read ahead never blocks here.
  if (file.ahead) throw trsf_not_now{};
  if (file.make_room && file.make_room(bytes) && lease.reserve(bytes)) return true;
  return lease.reserve_waiting(bytes);
}

void trsf_print_memory_fallback(trsf_file& file, const char* what) {
  if (file.settings.verbose) file.ui.print_message("Memory budget: %s\n", what);
}
