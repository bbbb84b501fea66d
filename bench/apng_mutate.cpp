// Damaged animations for the mutation sweep (bench/apng_mutate.sh), and
// the check of what a run wrote for one.
//
//   apng_mutate mutate IN.png SEED OUT.png   one damage, chosen by SEED, to
//                                            an animated PNG: a broken CRC,
//                                            a chunk dropped, doubled or
//                                            moved, sequence numbers swapped,
//                                            the acTL count off by one, a
//                                            control changed, data or the
//                                            file cut short
//   apng_mutate check MUTANT.png OUT.png     prints what OUT is: "untouched"
//                                            (the mutant itself), "still" (a
//                                            PNG without animation chunks),
//                                            "kept" (the mutant's animation
//                                            chunks and header, frames kept as
//                                            they are), "valid" (an animation
//                                            the independent compositor reads:
//                                            acTL counting its fcTLs, numbers
//                                            in order, every frame decoding),
//                                            or "invalid: why" (exit 1)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/apng.h"
#include "support/pixels.h"
#include "support/scratch.h"
#include "support/png_builder.h"

namespace {

struct chunk {
  std::string type, data;
  bool bad_crc = false;
};

std::vector<chunk> chunks_of(const std::string& file) {
  std::vector<chunk> out;
  for (const png_chunk_view& c : png_chunks(file)) out.push_back({c.type, c.data, !c.crc_ok});
  return out;
}

std::string file_of(const std::vector<chunk>& chunks) {
  std::string out = png_signature();
  for (const chunk& c : chunks) out += png_chunk(c.type, c.data, c.bad_crc);
  return out;
}

bool animated(const std::string& type) { return type == "acTL" || type == "fcTL" || type == "fdAT"; }

int mutate(const char* in, unsigned seed, const char* out_name) {
  const std::string input = read_file(in);
  std::vector<chunk> chunks = chunks_of(input);
  std::mt19937 random(seed);
  const auto pick = [&](const std::vector<size_t>& from) { return from[random() % from.size()]; };
  std::vector<size_t> anim, sequenced, controls, data, idat;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const std::string& t = chunks[i].type;
    if (animated(t)) anim.push_back(i);
    if (t == "fcTL" || t == "fdAT") sequenced.push_back(i);
    if (t == "fcTL") controls.push_back(i);
    if (t == "fdAT") data.push_back(i);
    if (t == "IDAT") idat.push_back(i);
  }
  if (anim.empty() || controls.size() < 2 || data.empty() || idat.empty()) {
    std::fprintf(stderr, "%s: not an animation with frames after the default image\n", in);
    return 2;
  }
  std::string output;
  switch (random() % 12) {
    case 0: chunks[pick(anim)].bad_crc = true; break;
    case 1: chunks[idat[0]].bad_crc = true; break;
    case 2: chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(pick(anim))); break;
    case 3: {
      const size_t a = pick(sequenced), b = pick(sequenced);
      const std::string number = chunks[a].data.substr(0, 4);
      chunks[a].data.replace(0, 4, chunks[b].data.substr(0, 4));
      chunks[b].data.replace(0, 4, number);
      break;
    }
    case 4:
    case 5:
      for (chunk& c : chunks)
        if (c.type == "acTL") {
          const uint32_t n = (uint32_t(uint8_t(c.data[0])) << 24) | (uint32_t(uint8_t(c.data[1])) << 16) |
                             (uint32_t(uint8_t(c.data[2])) << 8) | uint8_t(c.data[3]);
          c.data.replace(0, 4, be32(seed % 2 ? n + 1 : n - 1));
        }
      break;
    case 6: {
      chunk& c = chunks[pick(controls)];
      c.data[4 + random() % 22] = char(random());
      break;
    }
    case 7: {
      chunk& c = chunks[pick(data)];
      c.data.resize(4 + (c.data.size() - 4) / 2);
      break;
    }
    case 8: chunks[idat[0]].data.resize(chunks[idat[0]].data.size() / 2); break;
    case 9: {
      const std::string whole = file_of(chunks);
      const size_t start = input.find("IDAT");
      output = whole.substr(0, start + (random() % (whole.size() - start)));
      break;
    }
    case 10: {
      const size_t at = pick(anim);
      chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(at), chunks[at]);
      break;
    }
    default: {
      const size_t at = pick(data);  // an fdAT moved past the chunk after it
      if (at + 1 < chunks.size() && chunks[at + 1].type != "IEND") std::swap(chunks[at], chunks[at + 1]);
      break;
    }
  }
  if (output.empty()) output = file_of(chunks);
  std::ofstream(out_name, std::ios::binary) << output;
  return 0;
}

std::string header_and_animation(const std::string& file) {
  std::string out;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "IHDR" || c.type == "PLTE" || c.type == "tRNS" || animated(c.type)) out += c.type + c.data;
  return out;
}

int check(const char* mutant_name, const char* out_name) {
  const std::string mutant = read_file(mutant_name), output = read_file(out_name);
  std::string result;
  if (output == mutant) {
    result = "untouched";
  } else {
    bool any_animation = false;
    for (const png_chunk_view& c : png_chunks(output)) any_animation |= animated(c.type);
    std::string error;
    rgba_image still;
    apng_decoded decoded;
    if (!any_animation) {
      result = decode_png(output, &still, &error) ? "still" : "invalid: " + error;
    } else if (header_and_animation(output) == header_and_animation(mutant)) {
      result = "kept";
    } else if (!decode_apng(output, &decoded, &error)) {
      result = "invalid: " + error;
    } else {
      result = decoded.sequence_ok ? "valid" : "invalid: sequence numbers out of order";
    }
  }
  std::printf("%s\n", result.c_str());
  return result.compare(0, 7, "invalid") == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mutate" && argc == 5) return mutate(argv[2], static_cast<unsigned>(std::atol(argv[3])), argv[4]);
  if (mode == "check" && argc == 4) return check(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: apng_mutate mutate IN.png SEED OUT.png\n"
               "       apng_mutate check MUTANT.png OUT.png\n");
  return 2;
}
