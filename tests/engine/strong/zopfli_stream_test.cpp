#include "engine/strong/zopfli_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "engine/run/pool.h"

namespace {

// Runs of repeated and of noisy bytes, so the data compresses but not to
// nothing.
std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = (i / 300) % 3 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>(i / 7);
  }
  return data;
}

// Inflates with zlib alone, independently of the checks of the code under test.
std::vector<uint8_t> inflate_stream(const std::vector<uint8_t>& stream, size_t expected) {
  std::vector<uint8_t> out(expected + 16);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

TEST(ZopfliStream, SegmentsGiveTheSameStreamOnEveryThreadCount) {
  const std::vector<uint8_t> data = mixed_bytes(12000, 1);
  const size_t segment = 2500;  // five segments of 2400 bytes
  std::vector<uint8_t> one;
  ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 1, nullptr, nullptr, &one, segment));
  EXPECT_EQ(inflate_stream(one, data.size()), data);
  for (unsigned workers : {1u, 7u}) {
    trsf_pool pool(workers);
    std::vector<uint8_t> many;
    ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 1, &pool, &data, &many, segment));
    EXPECT_EQ(many, one) << workers << " workers";
  }
}

TEST(ZopfliStream, EachSegmentMatchesIntoTheOneBefore) {
  // Eight copies of one block of noise, a segment each: every copy after
  // the first is found in the window that the previous segment left, and
  // costs a few dozen bytes instead of the block's size.
  std::vector<uint8_t> block(4096);
  uint32_t state = 7;
  for (uint8_t& byte : block) byte = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  std::vector<uint8_t> data;
  for (int i = 0; i < 8; ++i) data.insert(data.end(), block.begin(), block.end());
  std::vector<uint8_t> stream;
  trsf_pool pool(3);
  ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 1, &pool, &data, &stream, block.size()));
  EXPECT_EQ(inflate_stream(stream, data.size()), data);
  std::vector<uint8_t> alone;
  ASSERT_TRUE(trsf_zopfli_zlib(block.data(), block.size(), 1, nullptr, nullptr, &alone));
  ASSERT_GT(alone.size(), block.size());
  EXPECT_LT(stream.size(), alone.size() + 7 * 100) << "later segments did not reach back";
}

TEST(ZopfliStream, StoredBlocksInLaterSegmentsStayAligned) {
  // Noise that zopfli stores as it is, after segments that end inside a byte.
  std::vector<uint8_t> data = mixed_bytes(6000, 2);
  uint32_t state = 11;
  for (int i = 0; i < 12000; ++i) data.push_back(static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24));
  std::vector<uint8_t> stream;
  trsf_pool pool(2);
  ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 1, &pool, &data, &stream, 3000));
  EXPECT_EQ(inflate_stream(stream, data.size()), data);
}

TEST(ZopfliStream, TinyInputs) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
    const std::vector<uint8_t> data = mixed_bytes(size, 3);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 15, nullptr, nullptr, &stream)) << size;
    EXPECT_EQ(inflate_stream(stream, size), data) << size;
  }
}

TEST(ZopfliStream, CheckRefusesAStreamThatDoesNotReproduceTheData) {
  const std::vector<uint8_t> data = mixed_bytes(5000, 5);
  std::vector<uint8_t> good;
  ASSERT_TRUE(trsf_zopfli_zlib(data.data(), data.size(), 1, nullptr, nullptr, &good));
  EXPECT_TRUE(trsf_zlib_reproduces(good, data.data(), data.size()));

  std::vector<uint8_t> other = data;
  other[4000] ^= 1;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> bad_adler = good;
  bad_adler.back() ^= 1;
  EXPECT_FALSE(trsf_zlib_reproduces(good, other.data(), other.size())) << "other data";
  EXPECT_FALSE(trsf_zlib_reproduces(good, data.data(), data.size() - 1)) << "data shorter";
  EXPECT_FALSE(trsf_zlib_reproduces(truncated, data.data(), data.size())) << "truncated";
  EXPECT_FALSE(trsf_zlib_reproduces(trailing, data.data(), data.size())) << "trailing byte";
  EXPECT_FALSE(trsf_zlib_reproduces(bad_adler, data.data(), data.size())) << "checksum";
}

}  // namespace
