// zopfli's deflate on several cores: the data is cut into segments of
// equal size, each segment is compressed on its own with the bytes before
// it as its window (so matches reach back across the cut), and the bit
// streams are joined into one zlib stream.
//
// Threading: the function keeps no state and starts no thread: the
// segments are compressed on the calling thread and on the idle workers of
// the pool it is given (engine/run/pool.h). It may be called from several
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class trsf_pool;

// The most bytes per segment: the data is cut into the fewest segments of
// at most this size, all equally long. Segment boundaries depend on the
// data's size only, so the stream is the same for every thread count.
// Each cut costs the block headers of a fresh segment (on large images
// 1 MiB segments came out 0.1-0.2 % larger than one segment, 256 KiB ones
// 0.15-0.3 %); zopfli's memory grows with the segment, about 40 bytes per
// byte per busy thread. On the two benchmark images of 0.9 and 1.2 MB of
// filtered rows, 512 KiB instead of 1 MiB cost 250 bytes (0.03 %) and took
// their time from 10.1 to 6.4 s on 15 processors. On the 95 benchmark
// images as one batch (15 processors), 256 KiB instead of 512 KiB cost
// 1,566 bytes (0.024 %) and took 0.94 of the wall time, the batch's end
// waiting on the last segment of its largest image; 128 KiB cost 2,881
// bytes more and was no faster.
constexpr size_t TRSF_ZOPFLI_SEGMENT_BYTES = 256 * 1024;

// Compresses `size` bytes at `data` into a zlib stream with zopfli
// (`iterations` rounds per block, at least 1) on the calling thread and the
// idle workers of `pool` (null: none) as spare work of `owner`, cutting
// the data into the fewest equal segments of at most `segment_bytes` bytes.
// A thread beyond the calling one joins only when `admit` (if given) lets
// it, each with zopfli's state for one segment. Before returning, the
// stream is inflated and compared with the data. Returns true with the
// stream in `out`, or false (with `out` empty) when compression ran out of
// memory or the check failed.
bool trsf_zopfli_zlib(const uint8_t* data, size_t size, int iterations, trsf_pool* pool, const void* owner,
                      std::vector<uint8_t>* out, size_t segment_bytes = TRSF_ZOPFLI_SEGMENT_BYTES,
                      const std::function<bool()>& admit = nullptr);

// Whether `stream` is one zlib stream that inflates to exactly the `size`
// bytes at `data`, with nothing after it.
bool trsf_zlib_reproduces(const std::vector<uint8_t>& stream, const uint8_t* data, size_t size);
