#include "engine/apng/repair.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/chunks.h"
#include "engine/file.h"
#include "engine/read/read.h"

namespace {

// A raw chunk with its own copy of the data, for the list that replaces the
// held one.
struct owned_chunk {
  png_unknown_chunk chunk;
  std::vector<png_byte> data;
};

owned_chunk copy_of(const png_unknown_chunk& chunk) {
  owned_chunk out{chunk, std::vector<png_byte>(chunk.data, chunk.data + chunk.size)};
  return out;
}

bool is_sequenced(const png_byte* type) { return trsf_chunk_is(type, "fcTL") || trsf_chunk_is(type, "fdAT"); }

// Gives the read structures `chunks` as their raw chunks and captures the
// held image again. libpng copies what it is given.
void replace_chunks(trsf_file& file, png_structp reader, std::vector<owned_chunk>& chunks) {
  std::vector<png_unknown_chunk> list;
  for (owned_chunk& c : chunks) {
    c.chunk.data = c.data.data();
    c.chunk.size = c.data.size();
    list.push_back(c.chunk);
  }
  png_infop info = file.read.reader_info;
  png_free_data(reader, info, PNG_FREE_UNKN, -1);
  if (!list.empty()) png_set_unknown_chunks(reader, info, list.data(), static_cast<int>(list.size()));
  trsf_capture_image(reader, info, &file.image);
}

// A warning on the reader: the file counts as damaged, and is written anew.
void warn(png_structp reader, const std::string& message) { png_warning(reader, message.c_str()); }

// The frame being walked through.
struct open_frame {
  bool open = false;
  bool dropped = false;        // its fcTL is lost or invalid: its fdATs go too
  bool default_image = false;  // its fcTL precedes the image data
  bool has_data = false;       // an fdAT is kept for it
  bool lost_data = false;      // an fdAT of it failed its CRC
  size_t control = 0;          // its fcTL in the new list
  uint32_t number = 0;         // among every fcTL of the input, lost ones included
};

}  // namespace

void trsf_snip_animation(trsf_file& file, png_structp reader, const char* why) {
  warn(reader, std::string("Can't repair the animation (") + why + "); snipping to the default image");
  std::vector<owned_chunk> kept;
  for (int i = 0; i < file.image.num_unknowns; ++i)
    if (!trsf_is_anim_chunk(file.image.unknowns[i].name)) kept.push_back(copy_of(file.image.unknowns[i]));
  replace_chunks(file, reader, kept);
  uint32_t& status = file.stats.status;
  status &= ~uint32_t{TRSF_STATUS_APNG | TRSF_STATUS_MULTI_IMAGE};
  status |= TRSF_STATUS_DROPPED_DATA;
}

void trsf_repair_animation(trsf_file& file, png_structp reader) {
  const trsf_image_record& image = file.image;
  const size_t count = image.num_unknowns > 0 ? static_cast<size_t>(image.num_unknowns) : 0;
  const std::vector<trsf_lost_chunk>& lost = file.read.lost_animation_chunks;

  // The first acTL in its place counts; any other goes.
  size_t actl = count;
  for (size_t i = 0; i < count && actl == count; ++i) {
    const png_unknown_chunk& chunk = image.unknowns[i];
    if (trsf_chunk_is(chunk.name, "acTL") && chunk.size == 8 && !(chunk.location & PNG_AFTER_IDAT)) actl = i;
  }
  if (actl == count) {
    trsf_snip_animation(file, reader, "no acTL");
    return;
  }

  std::vector<owned_chunk> out;
  bool changed = false;
  bool out_of_order = false;
  uint32_t sequence = 0;     // the number the next fcTL or fdAT should carry
  uint32_t next_number = 0;  // of the next frame
  size_t actl_out = 0;
  uint32_t kept_frames = 0;  // fcTL chunks kept so far
  open_frame frame;
  const auto drop_frame = [&](const char* why) {
    warn(reader, "Animation frame " + std::to_string(frame.number) + ": " + why + "; the frame is dropped");
    changed = true;
  };
  // A frame with no data at all, and none lost, has nothing to show.
  const auto close_frame = [&] {
    if (frame.open && !frame.dropped && !frame.default_image && !frame.has_data && !frame.lost_data) {
      drop_frame("no fdAT");
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(frame.control));
    }
    frame = open_frame{};
  };
  const auto start_frame = [&] {
    close_frame();
    frame.open = true;
    frame.number = next_number++;
  };
  const auto walk_lost = [&](size_t position, size_t& next) {
    for (; next < lost.size() && lost[next].position == position; ++next) {
      if (!is_sequenced(lost[next].type)) continue;  // a lost acTL: the first one in place counts
      ++sequence;
      if (trsf_chunk_is(lost[next].type, "fdAT")) {
        if (frame.open) frame.lost_data = true;
        continue;
      }
      start_frame();
      frame.dropped = true;
      drop_frame("damaged fcTL");
    }
  };

  size_t next_lost = 0;
  for (size_t i = 0; i < count; ++i) {
    walk_lost(i, next_lost);
    const png_unknown_chunk& chunk = image.unknowns[i];
    const bool after_idat = (chunk.location & PNG_AFTER_IDAT) != 0;
    if (trsf_chunk_is(chunk.name, "acTL")) {
      if (i == actl) {
        actl_out = out.size();
        out.push_back(copy_of(chunk));
      } else {
        warn(reader, "Animation: a second acTL is dropped");
        changed = true;
      }
      continue;
    }
    if (!is_sequenced(chunk.name)) {
      out.push_back(copy_of(chunk));
      continue;
    }
    if (chunk.size < 4 || png_get_uint_32(chunk.data) != sequence) out_of_order = true;
    ++sequence;
    if (trsf_chunk_is(chunk.name, "fcTL")) {
      start_frame();
      trsf_frame_control control;
      if (!trsf_read_control(chunk, image.width, image.height, kept_frames == 0, &control)) {
        frame.dropped = true;
        drop_frame("invalid fcTL");
        continue;
      }
      ++kept_frames;
      frame.default_image = !after_idat;
      frame.control = out.size();
      out.push_back(copy_of(chunk));
      continue;
    }
    if (frame.dropped) {
      changed = true;  // with its frame
      continue;
    }
    if (!frame.open || frame.default_image || !after_idat || chunk.size < 4) {
      warn(reader, "Animation: an fdAT outside any frame is dropped");
      changed = true;
      continue;
    }
    frame.has_data = true;
    out.push_back(copy_of(chunk));
  }
  walk_lost(count, next_lost);
  close_frame();

  uint32_t frames = 0, later_frames = 0;
  for (const owned_chunk& c : out) {
    if (!trsf_chunk_is(c.chunk.name, "fcTL")) continue;
    ++frames;
    if (c.chunk.location & PNG_AFTER_IDAT) ++later_frames;
  }
  std::vector<png_byte>& actl_data = out[actl_out].data;
  const uint32_t counted = png_get_uint_32(actl_data.data());
  if (later_frames == 0) {
    // An animation of one frame, the default image, is valid as it is.
    if (frames == 1 && counted == 1 && !changed && !out_of_order) return;
    trsf_snip_animation(file, reader, "no frame after the default image is left");
    return;
  }
  if (out_of_order) {
    warn(reader, "Animation: sequence numbers out of order; renumbered");
    changed = true;
  }
  if (counted != frames) {
    warn(reader,
         "Animation: acTL corrected from " + std::to_string(counted) + " to " + std::to_string(frames) + " frames");
    png_save_uint_32(actl_data.data(), frames);
    changed = true;
  }
  if (!changed) return;
  uint32_t number = 0;
  for (owned_chunk& c : out)
    if (is_sequenced(c.chunk.name)) png_save_uint_32(c.data.data(), number++);
  replace_chunks(file, reader, out);
}
