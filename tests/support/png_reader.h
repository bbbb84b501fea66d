// A libpng read structure for unit tests of readers and reductions: errors
// throw trsf_error (as the engine's hook does), warnings are collected.
// Its destructor has libpng release everything the info holds, rows included.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

struct test_png_reader {
  png_structp png_ptr = nullptr;
  png_infop info_ptr = nullptr;
  std::vector<std::string> warnings;

  test_png_reader();
  ~test_png_reader();
  test_png_reader(const test_png_reader&) = delete;
  test_png_reader& operator=(const test_png_reader&) = delete;
};

// A temporary file holding `bytes`, positioned at its start.
struct memory_stream {
  std::FILE* file;
  explicit memory_stream(const std::string& bytes);
  ~memory_stream();
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;
};
