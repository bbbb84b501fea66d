// Format detection: the signature tests and what the driver does with them.
#include "import/imgport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/trap.h"
#include "support/png_builder.h"
#include "support/png_reader.h"

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error. Padding only
// lengthens: a pad_to below the number of values changes nothing.
std::string bytes(std::initializer_list<int> values, size_t pad_to = 0) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  if (s.size() < pad_to) s.resize(pad_to, '\0');
  return s;
}

const std::string png_sig = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
// The start of a valid first chunk: its length, 13, in big-endian order, and then its type.
const std::string ihdr_head = bytes({0, 0, 0, 13, 'I', 'H', 'D', 'R'});

struct signature_case {
  const char* what;
  std::string data;
  // Positive means a match, 0 no match and -1 too few bytes to decide. The JPEG test has three
  // positive results: 1 for JPEG, 2 for JPEG-2000 and 3 for JNG.
  int png, bmp, gif, jpeg, pnm, tiff;  // expected results of the six tests
  const char* name;                    // the name set by the matching test
};

// Each input goes through all six tests, so a signature that a second format also claimed would be
// caught. The -1 results depend on length alone: an 18-byte BMP is too short for the PNG test,
// which needs 44 bytes, but long enough for the others.
TEST(Signatures, EachTestWithItsMinimumLength) {
  std::string bm_header = bytes({'B', 'M'}, 18);
  // Writes the header size as a little-endian number at offset 14, right after the 14-byte file
  // header. These are the last four of the 18 bytes the BMP test needs.
  auto bmp_with_header_size = [&](uint32_t size) {
    std::string s = bm_header;
    s[14] = char(size), s[15] = char(size >> 8), s[16] = char(size >> 16), s[17] = char(size >> 24);
    return s;
  };
  // Most formats appear at exactly their minimum length and again one byte shorter. The shorter
  // one must give -1 rather than 0, so that too little data is not mistaken for a different
  // format.
  const signature_case cases[] = {
      {"PNG", (png_sig + ihdr_head).append(28, '\0'), 1, 0, 0, 0, 0, 0, "PNG"},
      {"PNG datastream", ihdr_head + std::string(36, '\0'), 1, 0, 0, 0, 0, 0, "PNG datastream"},
      {"PNG of 43 bytes", (png_sig + ihdr_head).append(27, '\0'), -1, 0, 0, 0, 0, 0, nullptr},
      {"BMP, 40-byte header", bmp_with_header_size(40), -1, 1, 0, 0, 0, 0, "BMP"},
      {"BMP, OS/2 header", bmp_with_header_size(12), -1, 1, 0, 0, 0, 0, "BMP"},
      {"BM with header size 13", bmp_with_header_size(13), -1, 0, 0, 0, 0, 0, nullptr},
      {"BM with header size 39", bmp_with_header_size(39), -1, 0, 0, 0, 0, 0, nullptr},
      {"BM with header size above 7FFFFFFF", bmp_with_header_size(0x80000000u), -1, 0, 0, 0, 0, 0, nullptr},
      {"BMP of 17 bytes", std::string("BM").append(15, '\0'), -1, -1, 0, 0, 0, 0, nullptr},
      {"GIF87a", std::string("GIF87a").append(7, '\0'), -1, -1, 1, 0, 0, 0, "GIF"},
      {"GIF89a", std::string("GIF89a").append(7, '\0'), -1, -1, 1, 0, 0, 0, "GIF"},
      {"GIF of 12 bytes", std::string("GIF89a").append(6, '\0'), -1, -1, -1, 0, 0, 0, nullptr},
      {"JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0}, 12), -1, -1, -1, 1, 0, 0, "JPEG"},
      {"JPEG, marker DA", bytes({0xFF, 0xD8, 0xFF, 0xDA}, 12), -1, -1, -1, 1, 0, 0, "JPEG"},
      {"FF D8 FF D8 is nothing", bytes({0xFF, 0xD8, 0xFF, 0xD8}, 12), -1, -1, -1, 0, 0, 0, nullptr},
      {"JPEG 2000 box", bytes({0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}), -1, -1, -1, 2, 0, 0,
       "JPEG-2000"},
      {"JPEG 2000 codestream", bytes({0xFF, 0x4F, 0xFF, 0x51}, 12), -1, -1, -1, 2, 0, 0, "JPEG-2000"},
      {"JNG", bytes({0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 12), -1, -1, -1, 3, 0, 0, "JNG"},
      {"JHDR", bytes({0, 0, 0, 0x1A, 'J', 'H', 'D', 'R'}, 12), -1, -1, -1, 3, 0, 0, "JNG"},
      {"JPEG of 11 bytes", bytes({0xFF, 0xD8, 0xFF, 0xE0}, 11), -1, -1, -1, -1, 0, 0, nullptr},
      {"P1", "P1\n1 1\n0\n", -1, -1, -1, -1, 1, 0, "PBM"},
      {"P5 with a comment", "P5#c\n", -1, -1, -1, -1, 1, -1, "PGM"},
      {"P6", "P6 1 1 255 ", -1, -1, -1, -1, 1, 0, "PPM"},
      {"P7", "P7\nWIDTH 1\n", -1, -1, -1, -1, 1, 0, "PAM"},
      {"P8 is nothing", "P8\n1 1\n", -1, -1, -1, -1, 0, -1, nullptr},
      {"P6 followed by a letter", "P6x 1 1", -1, -1, -1, -1, 0, -1, nullptr},
      {"PNM of 3 bytes", "P5\n", -1, -1, -1, -1, -1, -1, nullptr},
      {"TIFF big-endian", bytes({'M', 'M', 0, 0x2A}, 8), -1, -1, -1, -1, 0, 1, "TIFF"},
      {"TIFF little-endian", bytes({'I', 'I', 0x2A, 0}, 8), -1, -1, -1, -1, 0, 1, "TIFF"},
      {"TIFF of 7 bytes", bytes({'I', 'I', 0x2A, 0}, 7), -1, -1, -1, -1, 0, -1, nullptr},
  };
  test_png_reader reader;
  for (const signature_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto* buf = reinterpret_cast<const png_byte*>(c.data.data());
    const size_t n = c.data.size();
    const char* name = nullptr;
    const char* matched = nullptr;
    auto check = [&](int result, int expected) {
      EXPECT_EQ(result, expected);
      // Keeps the name only from a test that matched, then clears it so that it cannot be credited
      // to the next one.
      if (result > 0) matched = name;
      name = nullptr;
    };
    check(imgport_is_png(reader.png_ptr, buf, n, &name), c.png);
    check(imgport_is_bmp(buf, n, &name), c.bmp);
    check(imgport_is_gif(buf, n, &name), c.gif);
    check(imgport_is_jpeg_family(buf, n, &name), c.jpeg);
    check(imgport_is_pnm(buf, n, &name), c.pnm);
    check(imgport_is_tiff(buf, n, &name), c.tiff);
    // EXPECT_STREQ is kept for real names; a null name means that no test may have matched.
    if (c.name == nullptr) EXPECT_EQ(matched, nullptr);
    else EXPECT_STREQ(matched, c.name);
  }
}

// Returns the error the PNG test raises, or an empty string if it returns normally, whatever its
// result. The reader turns libpng errors into a thrown trsf_error, which is caught here.
std::string png_look_alike_error(const std::string& data) {
  test_png_reader reader;
  const char* name = nullptr;
  try {
    imgport_is_png(reader.png_ptr, reinterpret_cast<const png_byte*>(data.data()), data.size(), &name);
  } catch (const trsf_error& error) {
    return error.message;
  }
  return "";
}

TEST(Signatures, PngLookAlikesAreRefused) {
  std::string lf_only = png_sig + ihdr_head + std::string(28, '\0');
  // Removes the 0x0D at offset 4, leaving 43 bytes. The resize that follows restores 44, since a
  // shorter buffer would only count as too short and never reach the check for damage.
  lf_only.erase(4, 1);  // CR LF became LF
  lf_only.resize(44, '\0');
  EXPECT_EQ(png_look_alike_error(lf_only), "PNG file appears to be corrupted by text file conversions");
  // An intact signature whose first chunk is not a 13-byte IHDR.
  EXPECT_EQ(png_look_alike_error(png_sig + png_chunk("tEXt", std::string(40, 'x'))),
            "PNG file appears to be corrupted by text file conversions");
  const std::string mng = bytes({0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  // 8 + 36 bytes make the 44 that the PNG test requires; with one fewer below, the same signature
  // raises no error.
  EXPECT_EQ(png_look_alike_error(mng + std::string(36, '\0')), "MNG decoding is not supported");
  EXPECT_EQ(png_look_alike_error(mng + std::string(35, '\0')), "");  // too short to be looked at
}

// What a run of the driver leaves behind, whether it returned or failed. The name and position are
// kept in both cases.
struct driver_outcome {
  int count;
  std::string error;
  const char* name;
  long position;
};

// Runs the driver over a stream made from the given bytes. A short read is raised as a PNG error,
// so running out of data ends up in the error field and not as garbage in the buffer.
driver_outcome drive(const std::string& data) {
  test_png_reader reader;
  memory_stream stream(data);
  std::fseek(stream.file, 0, SEEK_SET);
  png_set_read_fn(reader.png_ptr, stream.file, [](png_structp png_ptr, png_bytep out, size_t length) {
    if (std::fread(out, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png_ptr))) != length)
      png_error(png_ptr, "short read");
  });
  driver_outcome outcome{0, "", nullptr, 0};
  try {
    // The name is written through the pointer straight into the outcome, so one set before an
    // error is thrown is not lost.
    outcome.count = imgport_read(reader.png_ptr, reader.info_ptr, &outcome.name);
  } catch (const trsf_error& error) {
    outcome.error = error.message;
  }
  // Taken after the catch, so that the position is recorded for failed runs too.
  outcome.position = std::ftell(stream.file);
  return outcome;
}

// These formats are recognised only in order to be refused. The name must be set before the error
// is raised, so that a caller can still say what the file was.
TEST(ImportDriver, RefusesTheJpegFamilyWithTheirNames) {
  const struct {
    std::string data;
    const char* message;
    const char* name;
  } cases[] = {
      {bytes({0xFF, 0xD8, 0xFF, 0xE1}, 64), "JPEG decoding is not supported", "JPEG"},
      {bytes({0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, 64), "JPEG-2000 decoding is not supported",
       "JPEG-2000"},
      {bytes({0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 64), "JNG (JPEG) decoding is not supported", "JNG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const driver_outcome r = drive(c.data);
    EXPECT_EQ(r.error, c.message);
    EXPECT_STREQ(r.name, c.name);
  }
}

// A count of 0 without an error means that the driver did not take the file. The stream must then
// be back at 0, so that whoever tries next sees the whole input. The three inputs are a PAM, which
// is recognised but declined, plain text, and a PNG start of 36 bytes, short of the 44 needed.
TEST(ImportDriver, UnrecognisedAndDeclinedInputLeavesTheStreamAtItsStart) {
  for (const std::string& data :
       {std::string("P7\nWIDTH 1\nHEIGHT 1\nENDHDR\n") + std::string(8, 'x'),
        std::string("plain text that no test recognises"), (png_sig + ihdr_head).append(20, '\0')}) {
    SCOPED_TRACE(data.substr(0, 8));
    const driver_outcome r = drive(data);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.position, 0);
  }
  // Declining a PAM still reports its name, which sets it apart from input that nothing
  // recognised.
  EXPECT_STREQ(drive("P7\nWIDTH 1\n").name, "PAM");
}

TEST(ImportDriver, PngWithTrailingBytesIsReadToTheEnd) {
  std::vector<std::string> rows(2, std::string(2, '\x10'));
  // Five bytes follow a complete PNG. They cause a warning and not an error, and the image still
  // counts.
  const std::string file = make_png(2, 2, 8, 0, rows) + "extra";
  test_png_reader reader;
  memory_stream stream(file);
  png_set_read_fn(reader.png_ptr, stream.file, [](png_structp png_ptr, png_bytep out, size_t length) {
    if (std::fread(out, 1, length, static_cast<std::FILE*>(png_get_io_ptr(png_ptr))) != length)
      png_error(png_ptr, "short read");
  });
  const char* name = nullptr;
  EXPECT_EQ(imgport_read(reader.png_ptr, reader.info_ptr, &name), 1);
  EXPECT_STREQ(name, "PNG");
  EXPECT_EQ(reader.warnings, std::vector<std::string>{"Extraneous data found after IEND"});
  // The extra bytes must be consumed as well: the stream ends at the end of the file, not just
  // behind IEND.
  EXPECT_EQ(std::ftell(stream.file), static_cast<long>(file.size()));
}

}  // namespace
