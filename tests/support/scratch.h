// A scratch directory for one test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

struct scratch_dir {
  std::string path;
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // empty when missing
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // names, sorted; no "." or ".."
