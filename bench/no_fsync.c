/* Preloaded by bench/sync_cost: fsync and fdatasync do nothing, so that one
 * binary can be timed with and without its syncs. Never for real use. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
