// The read step on crafted PNG datastreams: what it records about the file
// and what the held image holds afterwards.
#include "engine/read/read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/file.h"
#include "engine/memory/budget.h"
#include "engine/trap.h"
#include "support/engine_capture.h"
#include "support/png_builder.h"
#include "support/scratch.h"

namespace {

// Copies of what one read reported, so a test can keep them while the next read replaces the
// shared capture. The held image is not part of it and has to be checked through image() before
// the next read.
struct read_outcome {
  bool ok = false;
  std::string error;
  std::string output;
  trsf_file_stats stats{};
};

// Reads `bytes` as a file with the given settings. The held image stays in
// engine_capture::file().image until the next call (or the fixture's clean-up).
class ReadStep : public ::testing::Test {
 protected:
  // Builds a fresh capture, writes the bytes to disk and runs the read step on them. A trsf_error
  // is turned into ok == false plus its message, so a test can check a refusal like any other
  // result; output and stats are filled in either way.
  read_outcome read(const std::string& bytes, trsf_settings settings = default_settings()) {
    // The old image goes first, while the capture it was read under still exists. On the first
    // call there is no such capture and the shared record is simply released as it stands.
    trsf_release_image(&engine_capture::file().image);
    // Emptied in a step of its own: a lone reset(new ...) would construct the new capture before
    // destroying the old one, and both work through the same static accessors.
    capture_.reset();
    capture_.reset(new engine_capture(settings));
    const std::string path = dir_.file("input");
    write_file(path, bytes);
    std::FILE* input = std::fopen(path.c_str(), "rb");
    read_outcome outcome;
    // Cleared right before the read, so that the status bits and sizes a failed read leaves behind
    // are its own.
    engine_capture::file().stats = trsf_file_stats{};
    try {
      trsf_read_file(engine_capture::file(), input);
      outcome.ok = true;
    } catch (const trsf_error& error) {
      outcome.error = error.message;
    }
    std::fclose(input);
    outcome.output = engine_capture::output();
    outcome.stats = engine_capture::file().stats;
    return outcome;
  }
  // Runs before the fixture's members are destroyed, so the last image is released while capture_
  // is still alive.
  void TearDown() override { trsf_release_image(&engine_capture::file().image); }

  // Declared before capture_ and therefore destroyed after it. Each read overwrites the same
  // "input" file here.
  scratch_dir dir_;
  std::unique_ptr<engine_capture> capture_;
};

// A reference to the live shared record, not a copy: what it shows changes with the next read.
const trsf_image_record& image() { return engine_capture::file().image; }

// Byte x of row y is (7x + 13y) mod 256, so neighbouring pixels and rows differ and a misplaced
// row shows up. For example, x = 10 in row 63 gives 70 + 819 = 889, which wraps to 121.
std::vector<std::string> gray_rows(uint32_t width, uint32_t height) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) row += static_cast<char>((x * 7 + y * 13) & 0xFF);
    rows.push_back(row);
  }
  return rows;
}

// Takes exactly four bytes, so the name needs no terminator; a name starting with a zero byte
// comes back as an empty string. The index is not checked, which is why the tests assert
// num_unknowns first.
std::string unknown_name(int i) {
  return image().unknowns[i].name[0] ? std::string(reinterpret_cast<const char*>(image().unknowns[i].name), 4) : "";
}
// Built from the stored size, so zero bytes inside the data, as in a tEXt chunk, survive the
// comparison.
std::string unknown_data(int i) {
  return std::string(reinterpret_cast<const char*>(image().unknowns[i].data), image().unknowns[i].size);
}

// The status of a complete PNG file that starts with its signature. Most tests compare the whole
// status with this value plus the bits they expect, so an unexpected extra bit fails them too.
constexpr uint32_t png_bits = TRSF_STATUS_PNG_FILE | TRSF_STATUS_PNG_STREAM | TRSF_STATUS_PNG_SIGNATURE;

TEST_F(ReadStep, PlainFileRecordsSizesAndRows) {
  const auto rows = gray_rows(16, 8);
  const std::string file = make_png(16, 8, 8, 0, rows);
  const read_outcome r = read(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, "16x8 pixels, 8 bits/pixel, grayscale\n");
  EXPECT_EQ(r.stats.status, png_bits);
  EXPECT_EQ(r.stats.in_file_size, file.size());
  EXPECT_EQ(r.stats.datastream_offset, 0);
  // Chunk 1 is the IDAT because nothing was placed between it and the IHDR. Only the chunk's data
  // counts, not its length, type and CRC fields.
  EXPECT_EQ(r.stats.in_idat_size, png_chunks(file)[1].data.size());
  // Asserted before the loop, which compares 16 bytes in each row.
  ASSERT_EQ(image().width, 16u);
  for (uint32_t y = 0; y < 8; ++y)
    EXPECT_EQ(std::memcmp(image().row_pointers[y], rows[y].data(), 16), 0) << "row " << y;
}

TEST_F(ReadStep, SplitImageDataIsCountedWholeAndMarksDroppedData) {
  // The last argument caps the size of each IDAT chunk, here at 100 bytes, so the compressed rows
  // spread over several chunks.
  const std::string file = make_png(64, 64, 8, 0, gray_rows(64, 64), "", "", 100);
  uint64_t idat_total = 0;
  size_t idat_chunks = 0;
  for (const auto& c : png_chunks(file))
    if (c.type == "IDAT") idat_total += c.data.size(), ++idat_chunks;
  // Makes sure the file really is split; with a single IDAT the checks below would prove nothing
  // about adding up.
  ASSERT_GT(idat_chunks, 2u);
  const read_outcome r = read(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.in_idat_size, idat_total);
  // Splitting alone sets the dropped-data bit, although no pixel data is lost: the single-IDAT
  // file in the test above reports png_bits and nothing more.
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_DROPPED_DATA);
}

TEST_F(ReadStep, AncillaryChunksBecomeRawChunksInOrderWithTheirPlace) {
  // The explicit length keeps the zero byte that separates keyword from text: 5 + 1 + 3 = 9 bytes
  // for "Title", the separator and "one". A plain literal would end at the separator.
  const std::string before = png_chunk("tEXt", std::string("Title\0one", 9)) + png_chunk("gAMA", be32(45455)) +
                             png_chunk("prVT", "unsafe to copy") + png_chunk("tEXt", std::string("Title\0two", 9));
  const std::string after = png_chunk("tEXt", std::string("Comment\0end", 11));
  const read_outcome r = read(make_png(4, 4, 8, 0, gray_rows(4, 4), before, after));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status, png_bits);
  // Four chunks before the image data and one after it. The two Title texts are both kept, and
  // gAMA is held as a raw chunk like the rest.
  ASSERT_EQ(image().num_unknowns, 5);
  const char* names[] = {"tEXt", "gAMA", "prVT", "tEXt", "tEXt"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(unknown_name(i), names[i]);
  EXPECT_EQ(unknown_data(0), std::string("Title\0one", 9));
  EXPECT_EQ(unknown_data(3), std::string("Title\0two", 9));
  EXPECT_EQ(unknown_data(2), "unsafe to copy");
  // The location tells on which side of the image data a chunk stood, so the first chunk must lack
  // the flag and the last must have it.
  EXPECT_EQ(image().unknowns[0].location & PNG_AFTER_IDAT, 0);
  EXPECT_NE(image().unknowns[4].location & PNG_AFTER_IDAT, 0);
}

// The image a read keeps holds its share of the memory budget until the
// file lets go of it, so that files read ahead never hold more than the
// budget between them; a read that fails gives its share back at once.
TEST_F(ReadStep, KeptImageHoldsItsBudgetUntilReleased) {
  ASSERT_TRUE(read(make_png(64, 32, 8, 0, gray_rows(64, 32))).ok);
  trsf_file& file = engine_capture::file();
  const trsf_budget& budget = engine_capture::engine()->budget;
  const uint64_t idle = 0;
  // 64 x 32 one-byte samples need 2048 bytes for the pixels alone; the reservation may be larger,
  // so this is only a lower bound.
  EXPECT_GE(file.image_memory.bytes(), 64u * 32u);
  // The image is the sole holder of budget at this point, so the engine's total and the file's
  // share must agree exactly.
  EXPECT_EQ(budget.reserved(), idle + file.image_memory.bytes());
  trsf_release_file_data(file);
  EXPECT_EQ(file.image_memory.bytes(), 0u);
  EXPECT_EQ(budget.reserved(), idle);

  // The rows are allocated and decoded before the chunk that refuses the file.
  const read_outcome refused = read(make_png(64, 32, 8, 0, gray_rows(64, 32), "", png_chunk("ABCD", "x")));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Unknown critical chunk ABCD");
  EXPECT_EQ(engine_capture::file().image_memory.bytes(), 0u);
  // The budget is looked up again instead of using the reference above, because read() has
  // replaced the capture that reference was taken from.
  EXPECT_EQ(engine_capture::engine()->budget.reserved(), idle);
}

TEST_F(ReadStep, StripAllDiscardsMetadataButKeepsCoreChunks) {
  trsf_settings settings = default_settings();
  settings.strip_all = 1;
  const std::string before = png_chunk("tEXt", std::string("a\0b", 3)) + png_chunk("dSIG", "sig");
  const read_outcome r = read(make_png(4, 4, 8, 0, gray_rows(4, 4), before), settings);
  ASSERT_TRUE(r.ok) << r.error;
  // The stripped dSIG chunk leaves no TRSF_STATUS_DSIG behind, so a signature that is thrown away
  // does not count as one. Compare the next test, where it is kept.
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_STRIPPED | TRSF_STATUS_DROPPED_DATA);  // no dsig
  EXPECT_EQ(image().num_unknowns, 0);
}

TEST_F(ReadStep, DigitalSignatureIsNotedAndDisablesReductions) {
  // 16-bit samples with equal bytes would otherwise be reduced.
  std::vector<std::string> rows(2, std::string("\x11\x11\x22\x22", 4));
  const read_outcome r = read(make_png(2, 2, 16, 0, rows, "", png_chunk("dSIG", "sig")));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_DSIG);
  ASSERT_EQ(image().num_unknowns, 1);
  EXPECT_EQ(unknown_name(0), "dSIG");
  // The samples are 0x1111 and 0x2222, whose high and low bytes match; the depth staying at 16 is
  // what shows that the signature stopped the reduction.
  EXPECT_EQ(image().bit_depth, 16);
}

// An acTL announcing two frames, played without end, and a 26-byte fcTL, the length that chunk
// requires. All its fields are zero, including the frame's width and height.
std::string animation_chunks_before() {
  return png_chunk("acTL", be32(2) + be32(0)) + png_chunk("fcTL", std::string(26, '\0'));
}
// The second fcTL is filled with 0x01 bytes, so its four-byte fields read 0x01010101. The fdAT
// begins with sequence number 2, followed by dummy frame data.
std::string animation_chunks_after() {
  return png_chunk("fcTL", std::string(26, '\1')) + png_chunk("fdAT", be32(2) + "frame");
}

TEST_F(ReadStep, AnimatedPngKeepsItsAnimationChunksWithoutSnip) {
  const read_outcome r =
      read(make_png(4, 4, 8, 0, gray_rows(4, 4), animation_chunks_before(), animation_chunks_after()));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_APNG | TRSF_STATUS_MULTI_IMAGE);
  EXPECT_EQ(r.output,
            "Importing APNG\n"
            "4x4 pixels, 8 bits/pixel, grayscale\n"
            // A default frame of 0x0 pixels: an animation this reader does not take apart.
            "<11>Warning: Unexpected fcTL in the animation; its frames are kept as they are\n"
            "Can't reliably reduce APNG file; disabling reductions.\n"
            "(Did you want to -snip and optimize the first frame?)\n");
  // Two animation chunks from before the image data and two from after it, so indexes 0 and 3
  // below are the outermost ones.
  ASSERT_EQ(image().num_unknowns, 4);
  EXPECT_EQ(unknown_name(0), "acTL");
  EXPECT_EQ(unknown_name(3), "fdAT");
}

TEST_F(ReadStep, AnimatedPngWithSnipDropsTheAnimation) {
  trsf_settings settings = default_settings();
  settings.snip = 1;
  const read_outcome r =
      read(make_png(4, 4, 8, 0, gray_rows(4, 4), animation_chunks_before(), animation_chunks_after()), settings);
  ASSERT_TRUE(r.ok) << r.error;
  // The file is still reported as an animation with several images; the dropped-data bit is what
  // tells that its extra frames did not make it into the held image.
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_APNG | TRSF_STATUS_MULTI_IMAGE | TRSF_STATUS_DROPPED_DATA);
  EXPECT_EQ(r.output, "Importing APNG; snipping...\n4x4 pixels, 8 bits/pixel, grayscale\n");
  EXPECT_EQ(image().num_unknowns, 0);
}

TEST_F(ReadStep, BytesAfterIendAreWarnedAboutAndCounted) {
  const std::string file = make_png(4, 4, 8, 0, gray_rows(4, 4));
  const read_outcome r = read(file + "trailing garbage");
  ASSERT_TRUE(r.ok) << r.error;
  // "trailing garbage" is 16 bytes long, and those bytes count towards the input size even though
  // they lie outside the datastream.
  EXPECT_EQ(r.stats.in_file_size, file.size() + 16);
  EXPECT_EQ(r.stats.status, png_bits | TRSF_STATUS_DAMAGED | TRSF_STATUS_NEW_IDAT);
  EXPECT_EQ(r.output, "<11>Warning: Extraneous data found after IEND\n4x4 pixels, 8 bits/pixel, grayscale\n");
}

TEST_F(ReadStep, TruncatedInsideTheImageDataIsRecoverable) {
  const auto rows = gray_rows(64, 64);
  // Small IDAT chunks let libpng decode the early rows before the data ends.
  const std::string file = make_png(64, 64, 8, 0, rows, "", "", 256);
  // Half of the file ends among the IDAT chunks, after enough of them for the first rows to be
  // decoded.
  const read_outcome r = read(file.substr(0, file.size() / 2));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.stats.status & TRSF_STATUS_DAMAGED);
  EXPECT_TRUE(r.stats.status & TRSF_STATUS_NEW_IDAT);
  EXPECT_NE(r.output.find("Warning: Can't read the input file or unexpected end of file\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(std::memcmp(image().row_pointers[0], rows[0].data(), 64), 0);
  // The source pixel here is 121, so a zero shows that the row was never filled and that undecoded
  // rows read as zero.
  EXPECT_EQ(image().row_pointers[63][10], 0);  // never decoded
}

TEST_F(ReadStep, TruncatedBeforeTheImageDataFails) {
  const std::string file =
      make_png(4, 4, 8, 0, gray_rows(4, 4), png_chunk("tEXt", std::string("Comment\0", 8) + std::string(100, 'c')));
  // The signature and IHDR chunk take 8 + 25 = 33 bytes. A length of 60 stops inside the tEXt
  // data; 33 + 8 + 108 + 2 = 151 passes its header and its 108 data bytes and stops halfway
  // through the four CRC bytes.
  for (size_t length : {size_t(60), size_t(33 + 8 + 108 + 2)}) {
    SCOPED_TRACE(length);
    const read_outcome r = read(file.substr(0, length));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Can't read the input file or unexpected end of file");
    EXPECT_EQ(image().row_pointers, nullptr);
  }
}

TEST_F(ReadStep, LibpngErrorsUnwindThroughItsReader) {
  // An undecodable IDAT fails inside png_read_png after the rows exist: the
  // error is caught and demoted to a warning.
  const std::string bad_data =
      png_signature() + png_ihdr(8, 8, 8, 0) + png_chunk("IDAT", "not a zlib stream") + png_chunk("IEND", "");
  const read_outcome r = read(bad_data);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.stats.status & TRSF_STATUS_DAMAGED);
  EXPECT_NE(r.output.find("<11>Warning: "), std::string::npos);

  // A bad header fails before there are rows: the error ends the read.
  std::string bad_header = make_png(8, 8, 8, 0, gray_rows(8, 8));
  // Offset 24 is 8 signature bytes, 4 of length, 4 of type, 4 of width and 4 of height. The
  // chunk's CRC is left as it was, so the check below asks only that the message names IHDR.
  bad_header[24] = 3;  // bit depth 3
  const read_outcome bad = read(bad_header);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("IHDR"), std::string::npos) << bad.error;
}

TEST_F(ReadStep, DatastreamWithoutSignatureIsRead) {
  // Drops the eight signature bytes, so the data starts directly with the IHDR chunk. The status
  // then lacks the signature bit, and the input size is that of the shortened file.
  const std::string file = make_png(4, 4, 8, 0, gray_rows(4, 4)).substr(8);
  const read_outcome r = read(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status, TRSF_STATUS_PNG_FILE | TRSF_STATUS_PNG_STREAM);
  EXPECT_EQ(r.stats.in_file_size, file.size());
  EXPECT_EQ(r.output, "Importing PNG datastream\n4x4 pixels, 8 bits/pixel, grayscale\n");
}

TEST_F(ReadStep, MetadataBeyondLibpngsDefaultCapsIsKept) {
  std::string many;
  // The keyword's terminating zero is added as a one-character string, since a literal would end
  // there. 1500 chunks exceed libpng's default of 1000 cached chunks, and the 9,000,000-byte chunk
  // its default limit of 8,000,000 bytes.
  for (int i = 0; i < 1500; ++i) many += png_chunk("tEXt", "k" + std::string(1, '\0') + std::to_string(i));
  const std::string big(9 * 1000 * 1000, 'x');
  const read_outcome r = read(make_png(4, 4, 8, 0, gray_rows(4, 4), many + png_chunk("zzZz", big)));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status, png_bits);
  ASSERT_EQ(image().num_unknowns, 1501);
  EXPECT_EQ(image().unknowns[1500].size, big.size());
}

TEST_F(ReadStep, OversizedImagesFailPerFile) {
  // Beyond libpng's limit of 1,000,000 pixels a side.
  read_outcome r = read(png_signature() + png_ihdr(1000001, 1, 8, 0) + png_chunk("IDAT", "x") + png_chunk("IEND", ""));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  // Within the limits but more memory than any machine here has: with -fix
  // too, rows its few bytes of data could never fill are refused before
  // anything is allocated.
  const std::string huge =
      png_signature() + png_ihdr(1000000, 1000000, 16, 6) + png_chunk("IDAT", "x") + png_chunk("IEND", "");
  // Each pixel has four 16-bit channels, or 8 bytes, so the rows would take 8,000,000,000,000
  // bytes against one byte of IDAT data.
  trsf_settings fix = default_settings();
  fix.fix = 1;
  r = read(huge, fix);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Not enough image data");
  EXPECT_EQ(image().row_pointers, nullptr);
  // Without -fix its few bytes of data cannot fill it: refused undecoded.
  r = read(huge);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Previous error(s) not fixed");
  // Masked to these two bits, so the test does not depend on what else the status records about
  // the refused file.
  EXPECT_EQ(r.stats.status & (TRSF_STATUS_UNDECODED | TRSF_STATUS_DAMAGED),
            TRSF_STATUS_UNDECODED | TRSF_STATUS_DAMAGED);
  EXPECT_EQ(image().row_pointers, nullptr);
}

TEST_F(ReadStep, ImageDataThatCouldFillTheImageIsDecoded) {
  // 2000x2000 grey zeros compress about 1000:1: within what the file's bytes
  // can hold, so the short-data refusal must leave it alone.
  const read_outcome r = read(make_png(2000, 2000, 8, 0, std::vector<std::string>(2000, std::string(2000, '\0'))));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.status & TRSF_STATUS_DAMAGED, 0u);
}

TEST_F(ReadStep, InterlaceSettingChangesTheHeldImage) {
  trsf_settings settings = default_settings();
  settings.interlace = 1;
  const read_outcome r = read(make_png(4, 4, 8, 0, gray_rows(4, 4)), settings);
  ASSERT_TRUE(r.ok);
  // The source is not interlaced, so the held image takes its type from the setting. Its stored
  // image data no longer matches that layout, hence the new-IDAT bit.
  EXPECT_EQ(image().interlace_type, 1);
  EXPECT_TRUE(r.stats.status & TRSF_STATUS_NEW_IDAT);
}

TEST_F(ReadStep, UnrecognizedInput) {
  const read_outcome r = read("just some text, long enough to be looked at by every test of the import layer");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Unrecognized image file format");
  // Not even the PNG file bit may be set for input that no format claims.
  EXPECT_EQ(r.stats.status, 0u);
}

}  // namespace
