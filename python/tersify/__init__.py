"""Lossless PNG optimization: Python bindings of the Tersify library.

    import tersify
    smaller = tersify.optimize(png_bytes, level=3, strip="all")

    with tersify.Engine(zopfli=True, threads=4) as engine:
        result = engine.optimize_result(png_bytes)
        print(result.output_size, result.color_type, result.warnings)

The bindings are pure Python over ctypes. The library is the file named by
the environment variable TERSIFY_LIBRARY when it is set, else libtersify.so.0
as the dynamic loader finds it. It is loaded on first use.

Keyword options are the fields of the C library's tersify_options: level,
compression_levels, memory_levels, strategies, filters, window_bits, full,
zopfli, zopfli_iterations, smallest, alpha, strip, snip, fix, force,
interlace, no_bit_depth_reduction, no_color_type_reduction,
no_palette_reduction, no_idat_recoding, threads, memory_budget, verbose.
The four sets (compression_levels, memory_levels, strategies, filters) take
a bit mask (bit k set: k is a member), an iterable of numbers, or a text of
lists and ranges such as "0-3,5". An option the library finds out of range
raises ArgumentError (status ERROR_ARGUMENT); an unknown keyword, or a value
of the wrong type, raises TypeError.

Threads: an Engine may be used from several Python threads at once; the
library runs without the GIL, and the calls share the engine's worker
threads and memory budget. Each call's callbacks run on the thread that
made the call.
"""

import ctypes
import os
import threading
from dataclasses import dataclass, field
from typing import Callable, List, Optional

__all__ = [
    "optimize", "optimize_result", "Engine", "Result", "version", "strerror",
    "Error", "ArgumentError", "OutOfMemoryError", "UnrecognizedError",
    "UnsupportedError", "DamagedError", "SignedError", "InputError", "InternalError",
    "OK", "ERROR_ARGUMENT", "ERROR_MEMORY", "ERROR_UNRECOGNIZED", "ERROR_UNSUPPORTED",
    "ERROR_DAMAGED", "ERROR_SIGNED", "ERROR_INPUT", "ERROR_INTERNAL",
]

# Status codes, as tersify_status.
OK = 0
ERROR_ARGUMENT = 1
ERROR_MEMORY = 2
ERROR_UNRECOGNIZED = 3
ERROR_UNSUPPORTED = 4
ERROR_DAMAGED = 5
ERROR_SIGNED = 6
ERROR_INPUT = 7
ERROR_INTERNAL = 8


class Error(Exception):
    """A call of the library failed. `status` is the tersify_status code and
    `message` the engine's message (or the status's description)."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status
        self.message = message

    def __repr__(self):
        return f"{type(self).__name__}(status={self.status}, message={self.message!r})"


class ArgumentError(Error, ValueError):
    """An option out of range (ERROR_ARGUMENT)."""


class OutOfMemoryError(Error):
    """Out of memory, or the image does not fit the memory budget (ERROR_MEMORY)."""


class UnrecognizedError(Error):
    """Not a format Tersify reads (ERROR_UNRECOGNIZED)."""


class UnsupportedError(Error):
    """A format, or a variant of one, that cannot become a PNG (ERROR_UNSUPPORTED)."""


class DamagedError(Error):
    """Recoverable damage; fix=True repairs it (ERROR_DAMAGED)."""


class SignedError(Error):
    """A digitally signed PNG; force=True erases the signature (ERROR_SIGNED)."""


class InputError(Error):
    """The input cannot be decoded or optimized (ERROR_INPUT)."""


class InternalError(Error):
    """An internal inconsistency: a defect in Tersify (ERROR_INTERNAL)."""


_ERRORS = {
    ERROR_ARGUMENT: ArgumentError,
    ERROR_MEMORY: OutOfMemoryError,
    ERROR_UNRECOGNIZED: UnrecognizedError,
    ERROR_UNSUPPORTED: UnsupportedError,
    ERROR_DAMAGED: DamagedError,
    ERROR_SIGNED: SignedError,
    ERROR_INPUT: InputError,
    ERROR_INTERNAL: InternalError,
}


def _error(status: int, message: Optional[str] = None) -> Error:
    if not message:
        message = strerror(status)
    return _ERRORS.get(status, Error)(status, message)


# --- the C records -------------------------------------------------------

class _Options(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int),
        ("compression_levels", ctypes.c_uint32),
        ("memory_levels", ctypes.c_uint32),
        ("strategies", ctypes.c_uint32),
        ("filters", ctypes.c_uint32),
        ("window_bits", ctypes.c_int),
        ("full", ctypes.c_int),
        ("zopfli", ctypes.c_int),
        ("zopfli_iterations", ctypes.c_int),
        ("smallest", ctypes.c_int),
        ("alpha", ctypes.c_int),
        ("strip", ctypes.c_char_p),
        ("snip", ctypes.c_int),
        ("fix", ctypes.c_int),
        ("force", ctypes.c_int),
        ("interlace", ctypes.c_int),
        ("no_bit_depth_reduction", ctypes.c_int),
        ("no_color_type_reduction", ctypes.c_int),
        ("no_palette_reduction", ctypes.c_int),
        ("no_idat_recoding", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("memory_budget", ctypes.c_uint64),
        ("verbose", ctypes.c_int),
    ]


_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
_PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32)


class _Callbacks(ctypes.Structure):
    _fields_ = [
        ("message", _MESSAGE),
        ("progress", _PROGRESS),
        ("user", ctypes.c_void_p),
    ]


class _Result(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("error", ctypes.c_char_p),
        ("output", ctypes.POINTER(ctypes.c_ubyte)),
        ("output_size", ctypes.c_size_t),
        ("input_size", ctypes.c_size_t),
        ("input_kept", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("bit_depth", ctypes.c_int),
        ("color_type", ctypes.c_int),
        ("interlace", ctypes.c_int),
        ("palette_entries", ctypes.c_int),
        ("compression_level", ctypes.c_int),
        ("memory_level", ctypes.c_int),
        ("strategy", ctypes.c_int),
        ("filter", ctypes.c_int),
        ("zopfli_used", ctypes.c_int),
        ("input_idat_size", ctypes.c_uint64),
        ("output_idat_size", ctypes.c_uint64),
        ("warning_count", ctypes.c_size_t),
        ("warnings", ctypes.POINTER(ctypes.c_char_p)),
    ]


class _Engine(ctypes.Structure):
    pass  # opaque


# --- loading -------------------------------------------------------------

_lib = None
_lib_lock = threading.Lock()


def _library():
    global _lib
    with _lib_lock:
        if _lib is None:
            path = os.environ.get("TERSIFY_LIBRARY") or "libtersify.so.0"
            try:
                lib = ctypes.CDLL(path)
            except OSError as error:
                raise OSError(f"cannot load the Tersify library {path} ({error}); "
                              "TERSIFY_LIBRARY may name the file to load") from error
            lib.tersify_version.argtypes = []
            lib.tersify_version.restype = ctypes.c_char_p
            lib.tersify_strerror.argtypes = [ctypes.c_int]
            lib.tersify_strerror.restype = ctypes.c_char_p
            lib.tersify_options_init.argtypes = [ctypes.POINTER(_Options)]
            lib.tersify_options_init.restype = None
            lib.tersify_engine_new.argtypes = [ctypes.POINTER(_Options), ctypes.POINTER(_Callbacks),
                                               ctypes.POINTER(ctypes.POINTER(_Engine))]
            lib.tersify_engine_new.restype = ctypes.c_int
            lib.tersify_engine_free.argtypes = [ctypes.POINTER(_Engine)]
            lib.tersify_engine_free.restype = None
            lib.tersify_optimize.argtypes = [ctypes.POINTER(_Engine), ctypes.c_char_p, ctypes.c_size_t,
                                             ctypes.POINTER(ctypes.POINTER(_Result))]
            lib.tersify_optimize.restype = ctypes.c_int
            lib.tersify_result_free.argtypes = [ctypes.POINTER(_Result)]
            lib.tersify_result_free.restype = None
            _lib = lib
        return _lib


def _text(raw: Optional[bytes]) -> Optional[str]:
    return None if raw is None else raw.decode("utf-8", "replace")


def version() -> str:
    """The version of the library that is loaded, such as "0.7.3"."""
    return _text(_library().tersify_version())


def strerror(status: int) -> str:
    """The library's sentence for a status code."""
    return _text(_library().tersify_strerror(status))


# --- options -------------------------------------------------------------

_INT_MIN, _INT_MAX = -(2 ** 31), 2 ** 31 - 1
_INTS = ("level", "window_bits", "zopfli_iterations", "interlace", "threads")
_FLAGS = ("full", "zopfli", "smallest", "alpha", "snip", "fix", "force",
          "no_bit_depth_reduction", "no_color_type_reduction", "no_palette_reduction",
          "no_idat_recoding", "verbose")
_SETS = ("compression_levels", "memory_levels", "strategies", "filters")
_OPTIONS = frozenset(_INTS + _FLAGS + _SETS + ("strip", "memory_budget"))


def _argument(name: str, problem: str) -> ArgumentError:
    return ArgumentError(ERROR_ARGUMENT, f"{name}: {problem}")


def _integer(name: str, value) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def _bit_set(name: str, value) -> int:
    """A set option as the library's bit mask."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a bit mask, an iterable of ints or a text such as \"0-3,5\"")
    if isinstance(value, int):
        if not 0 <= value < 2 ** 32:
            raise _argument(name, f"bit mask {value} is not a 32-bit unsigned value")
        return value
    members = []
    if isinstance(value, str):
        for part in value.replace(" ", "").split(","):
            low, dash, high = part.partition("-")
            if not low.isdigit() or (dash and not high.isdigit()):
                raise _argument(name, f"{value!r} is not a list of numbers and ranges such as \"0-3,5\"")
            first, last = int(low), int(high) if dash else int(low)
            if first > last:
                raise _argument(name, f"range {part} runs backwards")
            if last >= 32:
                raise _argument(name, f"{last} is not a number from 0 to 31")
            members.extend(range(first, last + 1))
    else:
        try:
            items = list(value)
        except TypeError:
            raise TypeError(f"{name} must be a bit mask, an iterable of ints or a text such as "
                            f"\"0-3,5\", not {type(value).__name__}") from None
        for item in items:
            members.append(_integer(name, item))
    mask = 0
    for member in members:
        if not 0 <= member < 32:
            raise _argument(name, f"{member} is not a number from 0 to 31")
        mask |= 1 << member
    return mask


def _options(lib, values: dict):
    """The library's options record, with the text it points to kept alive."""
    unknown = sorted(set(values) - _OPTIONS)
    if unknown:
        raise TypeError(f"unknown option{'s' if len(unknown) > 1 else ''}: {', '.join(unknown)}")
    options = _Options()
    lib.tersify_options_init(ctypes.byref(options))
    keep = None
    for name, value in values.items():
        if name in _INTS:
            value = _integer(name, value)
            if not _INT_MIN <= value <= _INT_MAX:
                raise _argument(name, f"{value} is out of range")
            setattr(options, name, value)
        elif name in _FLAGS:
            if isinstance(value, bool):
                value = int(value)
            value = _integer(name, value)
            if not _INT_MIN <= value <= _INT_MAX:
                raise _argument(name, f"{value} is out of range")
            setattr(options, name, value)
        elif name in _SETS:
            setattr(options, name, _bit_set(name, value))
        elif name == "memory_budget":
            value = _integer(name, value)
            if not 0 <= value < 2 ** 64:
                raise _argument(name, f"{value} is out of range")
            options.memory_budget = value
        elif name == "strip":
            if value is None:
                options.strip = None
            elif isinstance(value, str):
                if "\0" in value:
                    raise _argument(name, "the text holds a NUL character")
                keep = value.encode("utf-8")
                options.strip = keep
            else:
                raise TypeError(f"strip must be None or a str, not {type(value).__name__}")
    return options, keep


# --- results -------------------------------------------------------------

@dataclass
class Result:
    """What one optimization did: the output PNG and the report of
    tersify_result (bools for its 0/1 fields, text as str)."""
    output: bytes
    input_size: int
    output_size: int
    input_kept: bool
    format: Optional[str]
    width: int
    height: int
    bit_depth: int
    color_type: int
    interlace: int
    palette_entries: int
    compression_level: int
    memory_level: int
    strategy: int
    filter: int
    zopfli_used: bool
    input_idat_size: int
    output_idat_size: int
    warnings: List[str] = field(default_factory=list)


def _result(raw: _Result) -> Result:
    output = ctypes.string_at(raw.output, raw.output_size) if raw.output_size else b""
    warnings = [_text(raw.warnings[i]) for i in range(raw.warning_count)] if raw.warnings else []
    return Result(
        output=output, input_size=raw.input_size, output_size=raw.output_size,
        input_kept=bool(raw.input_kept), format=_text(raw.format),
        width=raw.width, height=raw.height, bit_depth=raw.bit_depth,
        color_type=raw.color_type, interlace=raw.interlace, palette_entries=raw.palette_entries,
        compression_level=raw.compression_level, memory_level=raw.memory_level,
        strategy=raw.strategy, filter=raw.filter, zopfli_used=bool(raw.zopfli_used),
        input_idat_size=raw.input_idat_size, output_idat_size=raw.output_idat_size,
        warnings=warnings)


def _bytes(data) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, str):
        raise TypeError("data must be bytes-like, not str")
    try:
        return bytes(memoryview(data))
    except TypeError:
        raise TypeError(f"data must be bytes-like, not {type(data).__name__}") from None


# --- the engine ----------------------------------------------------------

class Engine:
    """An engine made once from options, reusable for many images and from
    several threads at once.

    `message`, if given, is called with each piece of the transcript that
    the command-line program would print (a str; lines end with "\\n"), and
    `progress` with (done, total) trials of the current image. They run on
    the thread that called optimize, and an exception they raise is raised
    again by that optimize call once the library returns (later pieces of
    that call are then not delivered).

    close() (or leaving a `with` block) frees the engine; it waits for the
    calls in progress to finish. Calls after close() raise ValueError.
    """

    def __init__(self, *, message: Optional[Callable[[str], None]] = None,
                 progress: Optional[Callable[[int, int], None]] = None, **options):
        self._handle = None
        if message is not None and not callable(message):
            raise TypeError("message must be callable")
        if progress is not None and not callable(progress):
            raise TypeError("progress must be callable")
        lib = _library()
        record, _keep = _options(lib, options)
        self._lib = lib
        self._message = message
        self._progress = progress
        self._failure = threading.local()
        # The ctypes thunks must live as long as the engine.
        self._thunks = (_MESSAGE(self._on_message) if message else _MESSAGE(),
                        _PROGRESS(self._on_progress) if progress else _PROGRESS())
        callbacks = _Callbacks(self._thunks[0], self._thunks[1], None)
        handle = ctypes.POINTER(_Engine)()
        status = lib.tersify_engine_new(ctypes.byref(record), ctypes.byref(callbacks), ctypes.byref(handle))
        if status != OK:
            raise _error(status)
        if not handle:
            raise _error(ERROR_INTERNAL, "tersify_engine_new succeeded without an engine")
        self._handle = handle
        self._calls = 0
        self._closed = False
        self._state = threading.Condition()

    # Callbacks: never let an exception escape into C.
    def _on_message(self, _user, text):
        if getattr(self._failure, "error", None) is not None:
            return
        try:
            self._message(_text(text) or "")
        except BaseException as error:  # noqa: B036 - raised again by the call
            self._failure.error = error

    def _on_progress(self, _user, done, total):
        if getattr(self._failure, "error", None) is not None:
            return
        try:
            self._progress(done, total)
        except BaseException as error:  # noqa: B036 - raised again by the call
            self._failure.error = error

    def optimize(self, data) -> bytes:
        """The optimized PNG of `data` (a bytes-like image); raises Error."""
        return self.optimize_result(data).output

    def optimize_result(self, data) -> Result:
        """The optimized PNG of `data` with the report; raises Error."""
        data = _bytes(data)
        with self._state:
            if self._closed:
                raise ValueError("the engine is closed")
            self._calls += 1
        self._failure.error = None
        raw = ctypes.POINTER(_Result)()
        try:
            status = self._lib.tersify_optimize(self._handle, data, len(data), ctypes.byref(raw))
            try:
                failure, self._failure.error = self._failure.error, None
                if failure is not None:
                    raise failure
                if not raw:
                    raise _error(status if status != OK else ERROR_MEMORY)
                if status != OK:
                    raise _error(status, _text(raw.contents.error))
                return _result(raw.contents)
            finally:
                self._lib.tersify_result_free(raw)
        finally:
            with self._state:
                self._calls -= 1
                self._state.notify_all()

    def close(self) -> None:
        """Frees the engine once the calls in progress have returned."""
        state = getattr(self, "_state", None)
        if state is None:
            return
        with state:
            self._closed = True
            while self._calls:
                state.wait()
            handle, self._handle = self._handle, None
        if handle:
            self._lib.tersify_engine_free(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


def optimize_result(data, **options) -> Result:
    """Optimizes `data` with a new engine of `options`; see Engine."""
    with Engine(**options) as engine:
        return engine.optimize_result(data)


def optimize(data, **options) -> bytes:
    """The optimized PNG of `data` made with a new engine of `options`."""
    return optimize_result(data, **options).output
