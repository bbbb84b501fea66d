// The strong mode (-zopfli): after the trial search, the image's data is
// filtered again with the best few candidate filterings and compressed with
// zopfli (on large data only when the ranking expects a smaller stream);
// the smallest stream replaces zlib's new one, or the input's image data
// when zlib could not beat it, only when it is smaller.
//
// Threading: runs on the thread that runs the file; the filtering and
// zopfli start up to file.threads worker threads of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct trsf_file;

// zopfli's iterations when -zi is not given.
constexpr int TRSF_ZOPFLI_DEFAULT_ITERATIONS = 15;

// zopfli compresses the filtering that the predictor ranks first, and the
// second as well when its predicted size is within this fraction of the
// first's and the filtered data is at most TRSF_ZOPFLI_SECOND_MAX_BYTES. On
// the benchmark images the first alone held zopfli's best in 91 of 95
// files, 248 bytes from the best of all candidates in total; the second
// within 0.1 % ran in 39 files and saved 180 bytes, 155 of them in files of
// at most 64 KiB of filtered data, which took a tenth of the second
// candidates' time (on larger data the second took 12 % of all of zopfli's
// time to save 25 bytes).
constexpr double TRSF_ZOPFLI_SECOND_WITHIN = 0.001;
constexpr size_t TRSF_ZOPFLI_SECOND_MAX_BYTES = 65536;

// On filtered data of at least this many bytes zopfli runs only when the
// predictor's stream of the first filtering is smaller than the stream to
// beat. On large data zopfli comes within a few per mille of libdeflate's
// level 12 (small data gains up to 6 %): on the benchmark images the nine
// large files where the predictor did not beat zlib took a fifth of all of
// zopfli's time, and zopfli beat zlib in five of them by 119 bytes in all.
constexpr size_t TRSF_ZOPFLI_PREDICTED_FROM_BYTES = 131072;

// With -zopfli, after trsf_select_params: prints the recompression lines
// and, when zopfli's stream is smaller than zlib's chosen one (new_idat
// set) or than the input's image data (new_idat clear: compared as the
// selection compares, with the PLTE and tRNS bytes), returns true with the
// stream in `idat`, new_idat set and best_idat_size the stream's size.
// Otherwise (nothing smaller, zopfli failing or out of memory) returns
// false with `idat` empty and the trial search's results untouched.
bool trsf_zopfli_recompress(trsf_file& file, std::vector<uint8_t>* idat);
