"""Tests of the Python module `tersify` over the shared library.

The library is the one TERSIFY_LIBRARY names (ctest sets it to the build's).
Every output is decoded here, independently of Tersify, and compared pixel
by pixel with its input.
"""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pngimage  # noqa: E402
import tersify  # noqa: E402


# --- fixtures ------------------------------------------------------------

def grey_in_rgba():
    """RGBA whose pixels are all grey and opaque: reduces to grey."""
    w, h = 40, 24
    return pngimage.encode(w, h, 8, 6, [[((x * 5 + y * 3) % 256,) * 3 + (255,) for x in range(w)]
                                        for y in range(h)], level=1)


def few_colours_rgb():
    """Truecolour with five colours: becomes a palette image."""
    colours = [(200, 10, 10), (10, 200, 10), (10, 10, 200), (250, 250, 0), (0, 0, 0)]
    w, h = 30, 30
    return pngimage.encode(w, h, 8, 2, [[colours[(x // 3 + y // 5) % 5] for x in range(w)] for y in range(h)],
                           level=1)


def grey16_of_8bit_values():
    """16-bit grey whose samples are all multiples of 257: 8 bits hold them."""
    w, h = 33, 17
    return pngimage.encode(w, h, 16, 0, [[(((x * 7 + y) % 256) * 257,) for x in range(w)] for y in range(h)],
                           level=1)


def translucent_rgba():
    """Real RGBA: colours and alpha vary, nothing to reduce but the encoding."""
    w, h = 24, 20
    return pngimage.encode(w, h, 8, 6, [[(x * 10 % 256, y * 12 % 256, (x * y) % 256, (x + y) * 6 % 256)
                                         for x in range(w)] for y in range(h)], level=1)


def palette_with_transparency():
    """A 4-bit palette image with tRNS and text metadata."""
    w, h = 21, 13
    palette = bytes(c for i in range(16) for c in (i * 16, 255 - i * 16, (i * 40) % 256))
    trns = bytes([0, 128] + [255] * 14)
    return pngimage.encode(w, h, 4, 3, [[((x + 2 * y) % 16,) for x in range(w)] for y in range(h)],
                           before=[(b"PLTE", palette), (b"tRNS", trns),
                                   (b"tEXt", b"Title\0palette fixture")], level=1)


FIXTURES = {
    "grey_in_rgba": grey_in_rgba(),
    "few_colours_rgb": few_colours_rgb(),
    "grey16_of_8bit_values": grey16_of_8bit_values(),
    "translucent_rgba": translucent_rgba(),
    "palette_with_transparency": palette_with_transparency(),
}

# Option sets, each with what it must do to a loosely compressed fixture:
# "shrinks"; "no larger" (level 0 does not recode the image data); "any
# size" (a change of interlacing that was asked for is made even when larger).
OPTION_SETS = [
    ({}, "shrinks"),
    ({"level": 0}, "no larger"),
    ({"level": 4, "filters": "0-5", "strategies": [0, 1, 2, 3]}, "shrinks"),
    ({"interlace": 1}, "any size"),
    ({"smallest": True}, "shrinks"),
    ({"zopfli": True, "zopfli_iterations": 1}, "shrinks"),
    ({"no_bit_depth_reduction": True, "no_color_type_reduction": True, "no_palette_reduction": True}, "shrinks"),
    ({"strip": "all", "full": True, "threads": 3}, "shrinks"),
]


def idat_size(png):
    return sum(len(body) for kind, body in pngimage.chunks(png) if kind == b"IDAT")


def chunk_types(png):
    return [kind for kind, _ in pngimage.chunks(png)]


class Case(unittest.TestCase):
    def assert_same_pixels(self, before, after):
        w0, h0, p0 = pngimage.decode(before)
        w1, h1, p1 = pngimage.decode(after)
        self.assertEqual((w0, h0), (w1, h1))
        for i, (a, b) in enumerate(zip(p0, p1)):
            if a != b:
                self.fail(f"pixel ({i % w0}, {i // w0}) changed from {a} to {b}")

    def assert_report_matches(self, data, result, may_grow=False):
        """The result's fields describe the output that came back."""
        out = result.output
        self.assertEqual(result.output_size, len(out))
        self.assertEqual(result.input_size, len(data))
        if not may_grow:
            self.assertLessEqual(result.output_size, result.input_size, "the output grew")
        if result.input_kept:
            self.assertEqual(out, data)
        head = pngimage.header(out)
        for name in ("width", "height", "bit_depth", "color_type", "interlace"):
            self.assertEqual(getattr(result, name), head[name], name)
        plte = [body for kind, body in pngimage.chunks(out) if kind == b"PLTE"]
        self.assertEqual(result.palette_entries, len(plte[0]) // 3 if plte else 0)
        self.assertEqual(result.input_idat_size, idat_size(data))
        self.assertEqual(result.output_idat_size, idat_size(out))
        self.assertEqual(result.format, "PNG")


# --- losslessness and the report -----------------------------------------

class Lossless(Case):
    def test_every_fixture_under_every_option_set(self):
        for name, data in FIXTURES.items():
            for options, size in OPTION_SETS:
                with self.subTest(fixture=name, options=options):
                    result = tersify.optimize_result(data, **options)
                    self.assert_same_pixels(data, result.output)
                    self.assert_report_matches(data, result, may_grow=size == "any size")
                    if size == "shrinks":
                        self.assertLess(result.output_size, len(data), "a loosely compressed fixture did not shrink")
                    self.assertEqual(tersify.optimize(data, **options), result.output)

    def test_reductions_follow_the_options(self):
        cases = [  # fixture, options, (colour type, bit depth) of the output or None where it must be the input's
            ("grey_in_rgba", {}, (0, 8)),
            ("grey16_of_8bit_values", {}, (0, 8)),
            ("grey_in_rgba", {"no_bit_depth_reduction": True, "no_color_type_reduction": True,
                              "no_palette_reduction": True}, None),
            ("grey16_of_8bit_values", {"no_bit_depth_reduction": True}, None),
        ]
        for name, options, expected in cases:
            with self.subTest(fixture=name, options=options):
                data = FIXTURES[name]
                head = pngimage.header(tersify.optimize(data, **options))
                source = pngimage.header(data)
                wanted = expected or (source["color_type"], source["bit_depth"])
                self.assertEqual((head["color_type"], head["bit_depth"]), wanted)

    def test_few_colours_become_a_palette(self):
        result = tersify.optimize_result(FIXTURES["few_colours_rgb"])
        self.assertEqual(result.color_type, 3)
        self.assertEqual(result.palette_entries, 5)
        result = tersify.optimize_result(FIXTURES["few_colours_rgb"], no_palette_reduction=True,
                                         no_color_type_reduction=True)
        self.assertNotEqual(result.color_type, 3)

    def test_interlace_is_set_both_ways(self):
        interlaced = tersify.optimize(FIXTURES["translucent_rgba"], interlace=1)
        self.assertEqual(pngimage.header(interlaced)["interlace"], 1)
        kept = tersify.optimize_result(interlaced, force=True)
        self.assertEqual(kept.interlace, 1, "interlace=-1 (the default) keeps the input's")
        plain = tersify.optimize_result(interlaced, interlace=0)
        self.assertEqual(plain.interlace, 0)
        self.assert_same_pixels(FIXTURES["translucent_rgba"], plain.output)

    def test_metadata_is_kept_unless_stripped(self):
        data = FIXTURES["palette_with_transparency"]
        text = [body for kind, body in pngimage.chunks(data) if kind == b"tEXt"]
        kept = tersify.optimize(data)
        self.assertEqual([body for kind, body in pngimage.chunks(kept) if kind == b"tEXt"], text)
        self.assertNotIn(b"tEXt", chunk_types(tersify.optimize(data, strip="all")))

    def test_sets_limit_the_winning_trial(self):
        data = FIXTURES["translucent_rgba"]
        for option, value, field, wanted in [("strategies", [2], "strategy", 2), ("filters", [1], "filter", 1),
                                             ("compression_levels", "4", "compression_level", 4),
                                             ("memory_levels", 1 << 5, "memory_level", 5)]:
            with self.subTest(option=option):
                result = tersify.optimize_result(data, **{option: value})
                self.assertFalse(result.input_kept)
                self.assertEqual(getattr(result, field), wanted)
                self.assert_same_pixels(data, result.output)

    def test_the_three_forms_of_a_set_are_one_set(self):
        data = FIXTURES["grey_in_rgba"]
        outputs = {tersify.optimize(data, filters=form, strategies="1-2")
                   for form in ("0-2,4", "0,1,2,4", [0, 1, 2, 4], {4, 2, 1, 0}, 0b10111)}
        self.assertEqual(len(outputs), 1)

    def test_zopfli_never_loses_to_zlib(self):
        for name, data in FIXTURES.items():
            with self.subTest(fixture=name):
                plain = tersify.optimize_result(data)
                strong = tersify.optimize_result(data, zopfli=True, zopfli_iterations=2)
                self.assertFalse(plain.zopfli_used)
                self.assertLessEqual(strong.output_size, plain.output_size)
                if strong.zopfli_used:
                    self.assertLess(strong.output_idat_size, plain.output_idat_size)
                self.assert_same_pixels(data, strong.output)

    def test_other_formats_become_png(self):
        w, h = 7, 5
        pixels = bytes((x * 30 + y * 7 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3))
        ppm = b"P6\n%d %d\n255\n" % (w, h) + pixels
        result = tersify.optimize_result(ppm)
        # The format is the family's member that was read.
        self.assertEqual(result.format, "PPM")
        self.assertFalse(result.input_kept)
        self.assertEqual((result.width, result.height), (w, h))
        self.assertEqual(result.input_idat_size, 0, "the input is no PNG")
        self.assertEqual(result.output_idat_size, idat_size(result.output))
        _, _, decoded = pngimage.decode(result.output)
        expected = [tuple(v * 257 for v in pixels[i:i + 3]) + (65535,) for i in range(0, len(pixels), 3)]
        self.assertEqual(decoded, expected)


class Kept(Case):
    def test_an_optimized_input_comes_back_kept(self):
        for name, data in FIXTURES.items():
            with self.subTest(fixture=name):
                optimized = tersify.optimize(data)
                again = tersify.optimize_result(optimized)
                self.assertTrue(again.input_kept)
                self.assertEqual(again.output, optimized)
                self.assertEqual((again.compression_level, again.memory_level, again.strategy, again.filter),
                                 (-1, -1, -1, -1), "no trial won, yet one is reported")
                self.assert_report_matches(optimized, again)

    def test_force_encodes_anew(self):
        optimized = tersify.optimize(FIXTURES["few_colours_rgb"])
        forced = tersify.optimize_result(optimized, force=True)
        self.assertFalse(forced.input_kept)
        self.assert_same_pixels(optimized, forced.output)


# --- errors --------------------------------------------------------------

def with_bad_text_crc(png):
    """The fixture with a tEXt chunk whose CRC is wrong, before IDAT."""
    at = png.index(b"IDAT") - 4
    bad = bytearray(pngimage.chunk(b"tEXt", b"Comment\0damaged"))
    bad[-1] ^= 0xFF
    return png[:at] + bytes(bad) + png[at:]


def with_signature(png):
    """The fixture with a dSIG chunk after its image data."""
    at = png.index(b"IEND") - 4
    return png[:at] + pngimage.chunk(b"dSIG", b"signature") + png[at:]


class Errors(Case):
    def assert_fails(self, data, status, **options):
        with self.assertRaises(tersify.Error) as caught:
            tersify.optimize(data, **options)
        error = caught.exception
        if status is not None:
            self.assertEqual(error.status, status, error.message)
            self.assertIs(type(error), tersify._ERRORS[status])
        else:
            self.assertNotEqual(error.status, tersify.OK)
        self.assertIsInstance(error.message, str)
        self.assertTrue(error.message.strip(), "no message")
        self.assertEqual(str(error), error.message)
        return error

    def test_bad_inputs(self):
        png = FIXTURES["translucent_rgba"]
        idat = png.index(b"IDAT")
        cases = [
            ("garbage", b"this is not an image, only some text" * 3, tersify.ERROR_UNRECOGNIZED),
            ("empty", b"", None),
            ("jpeg", b"\xff\xd8\xff\xe0" + bytes(60), tersify.ERROR_UNSUPPORTED),
            ("truncated in IDAT", png[:idat + 40], None),
            ("signature only", png[:8], None),
            ("bytes after IEND", png + b"trailing bytes", tersify.ERROR_DAMAGED),
            ("bad CRC in tEXt", with_bad_text_crc(png), tersify.ERROR_DAMAGED),
            ("signed", with_signature(png), tersify.ERROR_SIGNED),
        ]
        for name, data, status in cases:
            with self.subTest(name):
                self.assert_fails(data, status)

    def test_fix_repairs_and_warns(self):
        png = FIXTURES["translucent_rgba"]
        for damaged in (with_bad_text_crc(png), png + b"trailing bytes"):
            result = tersify.optimize_result(damaged, fix=True)
            self.assertTrue(result.warnings, "a repair without a warning")
            self.assertTrue(all(isinstance(w, str) and w and not w.startswith("Warning: ")
                                for w in result.warnings), result.warnings)
            self.assertNotIn(b"Comment\0damaged", result.output)
            self.assert_same_pixels(png, result.output)

    def test_force_erases_a_signature(self):
        png = FIXTURES["translucent_rgba"]
        result = tersify.optimize_result(with_signature(png), force=True)
        self.assertNotIn(b"dSIG", chunk_types(result.output))
        self.assert_same_pixels(png, result.output)

    def test_memory_budget_is_enforced(self):
        self.assert_fails(FIXTURES["translucent_rgba"], tersify.ERROR_MEMORY, memory_budget=64)
        self.assert_same_pixels(FIXTURES["translucent_rgba"],
                                tersify.optimize(FIXTURES["translucent_rgba"], memory_budget=1 << 24))

    def test_bad_option_values(self):
        cases = [  # rejected by the library
            {"level": -2}, {"compression_levels": [0]}, {"compression_levels": "1-10"},
            {"memory_levels": [10]}, {"strategies": [4]}, {"filters": [6]}, {"window_bits": 7},
            {"window_bits": 16}, {"zopfli_iterations": -1}, {"interlace": 2}, {"threads": -1},
            {"strip": "some"},
            # rejected before the library sees them
            {"filters": "5-"}, {"filters": "0-x"}, {"filters": "3-1"}, {"filters": [32]},
            {"compression_levels": 1 << 32}, {"strategies": -1}, {"level": 1 << 31},
            {"memory_budget": -1}, {"strip": "a\0b"},
        ]
        for options in cases:
            with self.subTest(options=options):
                for make in (lambda: tersify.Engine(**options),
                             lambda: tersify.optimize(FIXTURES["grey_in_rgba"], **options)):
                    with self.assertRaises(tersify.ArgumentError) as caught:
                        make()
                    self.assertEqual(caught.exception.status, tersify.ERROR_ARGUMENT)
                    self.assertIsInstance(caught.exception, ValueError)
                    self.assertTrue(caught.exception.message.strip())

    def test_wrong_keywords_and_types(self):
        cases = [{"levl": 3}, {"level": "3"}, {"level": 2.0}, {"strip": True}, {"filters": 1.5},
                 {"filters": [0, "5"]}, {"threads": None}, {"message": "not callable"}]
        for options in cases:
            with self.subTest(options=options):
                with self.assertRaises(TypeError):
                    tersify.Engine(**options)
        with self.assertRaises(TypeError):
            tersify.optimize("a str is not bytes")


# --- engines, threads and callbacks --------------------------------------

class Engines(Case):
    def test_an_engine_is_reusable_and_closes(self):
        with tersify.Engine(level=3) as engine:
            for name, data in FIXTURES.items():
                with self.subTest(fixture=name):
                    self.assertEqual(engine.optimize(data), tersify.optimize(data, level=3))
                    self.assertEqual(engine.optimize(bytearray(data)), engine.optimize(memoryview(data)))
            self.assertFalse(engine.closed)
        self.assertTrue(engine.closed)
        with self.assertRaises(ValueError):
            engine.optimize(FIXTURES["grey_in_rgba"])
        engine.close()  # twice is harmless

    def test_an_error_leaves_the_engine_usable(self):
        with tersify.Engine() as engine:
            with self.assertRaises(tersify.UnrecognizedError):
                engine.optimize(b"garbage" * 10)
            self.assert_same_pixels(FIXTURES["grey_in_rgba"], engine.optimize(FIXTURES["grey_in_rgba"]))

    def test_threads_on_one_engine_give_the_sequential_bytes_and_transcripts(self):
        local = threading.local()

        def message(text):
            local.pieces.append(text)

        def run(engine, data):
            local.pieces = []
            output = engine.optimize(data)
            return output, "".join(local.pieces)

        names = sorted(FIXTURES)
        with tersify.Engine(threads=3, verbose=True, message=message) as engine:
            sequential = {name: run(engine, FIXTURES[name]) for name in names}
            for output, transcript in sequential.values():
                self.assertTrue(transcript.endswith("\n"), transcript)
            found, failures = {}, []

            def worker(k):
                try:
                    for rounds in range(3):
                        for name in names[k % len(names):] + names[:k % len(names)]:
                            found.setdefault((k, name), []).append(run(engine, FIXTURES[name]))
                except BaseException as error:  # reported by the main thread
                    failures.append(error)

            threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            self.assertEqual(len(found), 6 * len(names))
            for (k, name), runs in found.items():
                for output, transcript in runs:
                    self.assertEqual(output, sequential[name][0], f"thread {k}, {name}: other bytes")
                    self.assertEqual(transcript, sequential[name][1], f"thread {k}, {name}: other transcript")

    def test_close_waits_for_calls_in_progress(self):
        entered, release, results = threading.Event(), threading.Event(), []

        def progress(done, total):  # holds the call until released
            entered.set()
            release.wait(60)

        engine = tersify.Engine(progress=progress)
        data = FIXTURES["translucent_rgba"]
        caller = threading.Thread(target=lambda: results.append(engine.optimize(data)))
        caller.start()
        self.assertTrue(entered.wait(60), "no progress reported")
        closer = threading.Thread(target=engine.close)
        closer.start()
        closer.join(0.2)
        alive = closer.is_alive()
        release.set()
        caller.join()
        closer.join()
        self.assertTrue(alive, "close() returned while a call was in progress")
        self.assertTrue(engine.closed)
        self.assertEqual(len(results), 1)
        self.assert_same_pixels(data, results[0])

    def test_progress_counts_up_to_the_plan(self):
        seen = []
        with tersify.Engine(level=3, progress=lambda done, total: seen.append((done, total))) as engine:
            engine.optimize(FIXTURES["translucent_rgba"])
        self.assertTrue(seen, "no progress reported")
        for done, total in seen:
            self.assertLessEqual(done, total)
        dones = [done for done, _ in seen]
        self.assertEqual(dones, sorted(dones))

    def test_a_failing_callback_raises_from_the_call(self):
        calls = []

        def message(text):
            calls.append(text)
            raise RuntimeError("callback failed")

        with tersify.Engine(message=message) as engine:
            with self.assertRaisesRegex(RuntimeError, "callback failed"):
                engine.optimize(FIXTURES["grey_in_rgba"])
            self.assertEqual(len(calls), 1, "pieces after the failure reached the callback")
            with self.assertRaises(RuntimeError):
                engine.optimize(FIXTURES["grey_in_rgba"])

    def test_verbose_transcript_lists_more(self):
        transcripts = []
        for verbose in (False, True):
            pieces = []
            with tersify.Engine(verbose=verbose, level=3, message=pieces.append) as engine:
                engine.optimize(FIXTURES["translucent_rgba"])
            self.assertTrue(all(isinstance(p, str) for p in pieces))
            transcripts.append("".join(pieces))
        # Verbose mode completes the trial lines that the console would
        # overwrite; every line of the plain transcript begins its verbose line.
        plain, verbose = (t.split("\n") for t in transcripts)
        self.assertTrue(transcripts[0], "no transcript")
        self.assertGreater(len(transcripts[1]), len(transcripts[0]))
        self.assertEqual(len(plain), len(verbose))
        for short, full in zip(plain, verbose):
            self.assertTrue(full.startswith(short), (short, full))


class Library(unittest.TestCase):
    def test_version_and_status_texts(self):
        expected = os.environ.get("TERSIFY_EXPECTED_VERSION")
        if expected:
            self.assertEqual(tersify.version(), expected)
        self.assertRegex(tersify.version(), r"^\d+\.\d+\.\d+")
        texts = {tersify.strerror(status) for status in range(tersify.ERROR_INTERNAL + 1)}
        self.assertEqual(len(texts), tersify.ERROR_INTERNAL + 1, "two statuses share a text")
        self.assertEqual(tersify.strerror(1000), "unknown status")


if __name__ == "__main__":
    unittest.main(verbosity=2)
