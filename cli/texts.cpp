/*
 * Holds the fixed texts that cli_main prints for help and version requests, and the banner, which
 * -v also puts before a run. They are passed as %s arguments and must stay so: the extended
 * options contain percent signs, as in "about 4%", which a format string would take for
 * conversions. Columns are set with tabs and line up at tab stops of eight.
 */
#include "cli/texts.h"

// TERSIFY_VERSION must be a string literal, as it is joined to its neighbours at compile time. The
// driver adds one more newline, which leaves a blank line after the banner.
const char* const cli_banner_text =
    "Tersify version " TERSIFY_VERSION "\n"
    "Copyright (C) 2026 The Tersify developers.\n";

// Printed in version mode only, between the banner and the line with the libpng and zlib versions.
const char* const cli_credits_text =
    "Tersify is open-source software; see the LICENSE file for the terms of use.\n"
    "\n"
    "Portions of this software are based in part on the work of:\n"
    "    Jean-loup Gailly and Mark Adler (zlib)\n"
    "    Glenn Randers-Pehrson and the PNG Development Group (libpng)\n"
    "    The Tersify developers (BMP support)\n"
    "    The Tersify developers (GIF support)\n";

// Opens both forms of the help. The driver puts nothing between the help texts, so each must end
// with its own newline.
const char* const cli_synopsis_text =
    "Synopsis:\n"
    "    tersify [options] files ...\n"
    "Files:\n"
    "    Image files of type: PNG, BMP, GIF, PNM or TIFF\n";

// Shown when the program is started without files or a help option. The extended text repeats
// these options, partly in other words, so a change to one of them has to be made in both places.
const char* const cli_short_options_text =
    "Basic options:\n"
    "    -?, -h, -help\tshow the extended help\n"
    "    -o <level>\t\toptimization level (0-7)\t\t[default: 2]\n"
    "    -j <threads>\ttrial and file threads (1-256)\t\t[default: all processors]\n"
    "    -v\t\t\trun in verbose mode / show copyright and version info\n"
    "    -mem <size>\t\tmemory for decoded images (e.g. 512M, 2G)\n"
    "    -zopfli\t\tcompress new image data much harder with zopfli (slow)\n"
    "    -smallest\t\tmeasure the lossless representations, keep the smallest (1.1-1.4x time)\n";

// The ranges repeat limits set in the parser: 256 threads is CLI_MAX_THREADS and 1000000
// iterations is the cap in set_iterations, so they must change together. Without -o the parser
// leaves the level at -1; the default of 2 is not set there. Up to -o5 the trial counts are plain
// products: -o5 has 1 * 2 * 4 * 6 = 48. From -o6 on they are smaller: 120 is (9 + 9 + 1 + 1) * 6,
// nine levels for two of the strategies and one for the other two.
const char* const cli_extended_options_text =
    "Basic options:\n"
    "    -?, -h, -help\tshow this help\n"
    "    -o <level>\t\toptimization level (0-7)\t\t[default: 2]\n"
    "    -j <threads>\ttrial and file threads (1-256)\t\t[default: all processors]\n"
    "    -v\t\t\trun in verbose mode / show copyright and version info\n"
    "General options:\n"
    "    -backup, -keep\tkeep a backup of the modified files\n"
    "    -clobber\t\toverwrite existing files\n"
    "    -fix\t\tenable error recovery\n"
    "    -force\t\tenforce writing of a new output file\n"
    "    -preserve\t\tpreserve file attributes if possible\n"
    "    -quiet, -silent\trun in quiet mode\n"
    "    -simulate\t\trun in simulation mode\n"
    "    -out <file>\t\twrite output file to <file>\n"
    "    -out -\t\twrite output file to standard output\n"
    "    -dir <directory>\twrite output file(s) to <directory>\n"
    "    -log <file>\t\tlog messages to <file>\n"
    "    -mem <size>\t\tmemory for decoded images (e.g. 512M, 2G)\n"
    "    -verbose\t\trun in verbose mode\n"
    "    -version\t\tshow copyright and version info\n"
    "    -debug\t\tabort on an internal error\n"
    "    --\t\t\tstop option switch parsing\n"
    "    -\t\t\tas a file: read the image from standard input\n"
    "Optimization options:\n"
    "    -f <filters>\tPNG delta filters (0-5)\t\t\t[default: 0,5]\n"
    "    -i <type>\t\tPNG interlace type (0-1)\n"
    "    -zc <levels>\tzlib compression levels (1-9)\t\t[default: 9]\n"
    "    -zm <levels>\tzlib memory levels (1-9)\t\t[default: 8]\n"
    "    -zs <strategies>\tzlib compression strategies (0-3)\t[default: 0-3]\n"
    "    -zw <size>\t\tzlib window size (256,512,1k,2k,4k,8k,16k,32k)\n"
    "    -full\t\tproduce a full report on IDAT (might reduce speed)\n"
    "    -nb\t\t\tno bit depth reduction\n"
    "    -nc\t\t\tno color type reduction\n"
    "    -np\t\t\tno palette reduction\n"
    "    -nx\t\t\tno reductions\n"
    "    -nz\t\t\tno IDAT recoding\n"
    "    -zopfli\t\trecompress new image data with zopfli, kept if smaller\n"
    "    -zi <iterations>\tzopfli iterations (1-1000000)\t\t[default: 15]\n"
    "    -smallest\t\tmeasure the lossless representations, keep the smallest (1.1-1.4x time);\n"
    "    \t\t\tan interlaced image is measured non-interlaced unless -i is given\n"
    "    -alpha\t\tvisually lossless: the colour values of fully transparent pixels\n"
    "    \t\t\t(alpha 0) are set to what compresses best; decoded values change\n"
    "Editing options:\n"
    "    -snip\t\tcut one image out of multi-image or animation files\n"
    "    -strip <objects>\tstrip metadata objects (e.g. \"all\")\n"
    "Optimization levels:\n"
    "    -o0\t\t<=>\t-o1 -nx -nz\t\t\t\t(0 or 1 trials)\n"
    "    -o1\t\t<=>\t-zc9 -zm8 -zs0 -f0\t\t\t(1 trial)\n"
    "    \t\t(or...)\t-zc9 -zm8 -zs1 -f5\t\t\t(1 trial)\n"
    "    -o2\t\t<=>\t-zc9 -zm8 -zs0-3 -f0,5\t\t\t(8 trials)\n"
    "    -o3\t\t<=>\t-zc9 -zm8-9 -zs0-3 -f0,5\t\t(16 trials)\n"
    "    -o4\t\t<=>\t-zc9 -zm8 -zs0-3 -f0-5\t\t\t(24 trials)\n"
    "    -o5\t\t<=>\t-zc9 -zm8-9 -zs0-3 -f0-5\t\t(48 trials)\n"
    "    -o6\t\t<=>\t-zc1-9 -zm8 -zs0-3 -f0-5\t\t(120 trials)\n"
    "    -o7\t\t<=>\t-zc1-9 -zm8-9 -zs0-3 -f0-5\t\t(240 trials)\n"
    "    -o7 -zm1-9\t<=>\t-zc1-9 -zm1-9 -zs0-3 -f0-5\t\t(1080 trials)\n"
    "Notes:\n"
    "    The combination for -o1 is chosen heuristically.\n"
    "    Exhaustive combinations such as \"-o7 -zm1-9\" are not generally recommended.\n"
    "    -zopfli takes about 5 to 8 seconds per megabyte of image data and core at\n"
    "    15 iterations, and 20 to 40 MB of memory per core. Each further iteration\n"
    "    adds about 4% to the time and saves ever fewer bytes (50 iterations\n"
    "    instead of 15: 0.1-0.4% smaller).\n";

const char* const cli_examples_text =
    "Examples:\n"
    "    tersify file.png\t\t\t\t\t\t(default speed)\n"
    "    tersify -o5 file.png\t\t\t\t\t(slow)\n"
    "    tersify -o7 file.png\t\t\t\t\t(very slow)\n";

// Ends the short help only. The "-h" named here works because the parser accepts "help" shortened
// to one letter.
const char* const cli_hint_text = "Type \"tersify -h\" for extended help.\n";
