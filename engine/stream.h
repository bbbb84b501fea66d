// Ownership of an open stdio stream.
#pragma once

#include <cstdio>
#include <memory>

struct trsf_stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

typedef std::unique_ptr<std::FILE, trsf_stream_closer> trsf_stream;
