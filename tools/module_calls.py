"""The module's converters called through ctypes on the built libvukmod.so, one character a call,
as the host's default descriptor sets them up (its class tables and single-byte map), and the
table of the directions read from converters/exports.def.

A generator asks the converters what they do with a character instead of keeping a model of
them: `Module(path).converter(frm, to, variant, area, lists)` is a callable from a code to its
output bytes, SUB (substituted) or None (refused as invalid input).

Standard library only.
"""

import ctypes
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXPORTS_DEF = os.path.join(ROOT, "converters", "exports.def")
EXT_MAP_H = os.path.join(ROOT, "frame", "ext_map.h")
EXT_MAP_BUILDER_H = os.path.join(ROOT, "frame", "ext_map_builder.h")
DEFAULT_MODULE = os.path.join(ROOT, "build", "libvukmod.so")

SUB = "substituted"


# ---------------------------------------------------------------------------------------------
# The table of the directions.
# ---------------------------------------------------------------------------------------------


class Direction:
    """One row of converters/exports.def: a direction and its two exports."""

    def __init__(self, frm, to):
        self.frm, self.to = frm, to
        self.exports = {}  # "b" or "e" -> (name, ordinal)
        self.facts = {}    # key -> value, from the basic converter's line

    @property
    def lists(self):
        value = self.facts.get("lists", "-")
        return [] if value == "-" else value.split(",")

    @property
    def ext_pair(self):
        return self.facts.get("block", "-")


def read_directions(path=EXPORTS_DEF):
    """The directions in the order of their first export, with the facts of each."""
    line_re = re.compile(r"^\s+(vuk([be])([a-z]{2})([a-z]{2}))\s+@(\d+)\s*(?:;(.*))?$")
    directions = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            m = line_re.match(line)
            if not m:
                continue
            name, variant, frm, to, ordinal, facts = m.groups()
            d = directions.setdefault((frm, to), Direction(frm, to))
            d.exports[variant] = (name, int(ordinal))
            for fact in (facts or "").split():
                key, _, value = fact.partition("=")
                d.facts[key] = value
    for d in directions.values():
        if set(d.exports) != {"b", "e"}:
            raise SystemExit(f"exports.def: {d.frm} -> {d.to} lacks a basic or extended export")
        if not {"area", "bases"} <= set(d.facts) or ("block" in d.facts) != ("lists" in d.facts):
            raise SystemExit(f"exports.def: {d.frm} -> {d.to} needs area= and bases=, and block= "
                             "with lists=")
    return list(directions.values())


def read_ext_lists(path=EXT_MAP_H):
    """{list name: (offset, index offset, room, entry size)} of frame/ext_map.h's layouts."""
    list_re = re.compile(r"inline constexpr ext_list (\w+) = (pair|substitution)_list\("
                         r"(0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+)\);")
    lists = {}
    with open(path, encoding="ascii") as f:
        for m in list_re.finditer(f.read()):
            name, kind, offset, index = m.group(1), m.group(2), int(m.group(3), 16), int(m.group(4),
                                                                                       16)
            size = 4 if kind == "pair" else 2
            lists[name] = (offset, index, (index - offset) // size, size)
    if not lists:
        raise SystemExit("module_calls: frame/ext_map.h has no list layouts")
    return lists


def read_ext_pairs(path=EXT_MAP_BUILDER_H):
    """The blocks' names (frame/ext_map_builder.h's ext_pair), in their order there."""
    with open(path, encoding="ascii") as f:
        m = re.search(r"enum class ext_pair \{([^}]*)\}", f.read())
    if not m:
        raise SystemExit("module_calls: frame/ext_map_builder.h has no ext_pair")
    return [name.strip() for name in m.group(1).split(",")]


EXT_INDEX_SIZE = 0x200


_empty_blocks = {}  # the lists' names -> the block with every list empty


def build_block(layout, lists):
    """An extension block of the lists `layout` names (in block order), holding `lists`
    ({list name: {key: two output bytes, or SUB}}). Each list's entries are grouped by their
    first key byte; the rest of its room holds entries of first byte 0x00, which no key has, and
    the index slot of every byte without entries names the end of the room, so no search finds
    anything else."""
    names = tuple(name for name, _ in layout)
    if names not in _empty_blocks:
        empty = bytearray(max(index + EXT_INDEX_SIZE for _, (_, index, _, _) in layout))
        for _, (_, index, room, _) in layout:
            empty[index:index + EXT_INDEX_SIZE] = room.to_bytes(2, "little") * 256
        _empty_blocks[names] = bytes(empty)
    block = bytearray(_empty_blocks[names])
    for name, (offset, index, room, entry_size) in layout:
        entries = sorted(lists.get(name, {}).items())
        if len(entries) > room - 1:
            raise SystemExit(f"module_calls: {len(entries)} entries for {name}, room {room - 1}")
        for k, (key, out) in enumerate(entries):
            if key[0] == 0:
                raise SystemExit(f"module_calls: a key of {name} starts with 0x00")
            at = offset + k * entry_size
            block[at:at + 2] = key
            if entry_size == 4 and out != SUB:
                block[at + 2:at + 4] = out
            if k == 0 or entries[k - 1][0][0] != key[0]:
                block[index + 2 * key[0]:index + 2 * key[0] + 2] = k.to_bytes(2, "little")
    return bytes(block)


# ---------------------------------------------------------------------------------------------
# The descriptor (frame/conv_desc.h) and the host's default set-up of it.
# ---------------------------------------------------------------------------------------------

BC_INVALID, BC_SINGLE, BC_KANA, BC_DOUBLE, BC_TRIPLE, BC_SINGLE_X = 0, 1, 2, 3, 4, 7
CV_EILSEQ = 42
SP_SUB_CHAR = 4
SUBST_CHAR = 0x3F
FAILED = ctypes.c_uint64(-1).value


class CsAttr(ctypes.Structure):
    _fields_ = [("udc_first_lead", ctypes.c_uint8), ("udc_last_lead", ctypes.c_uint8)]


class CsInfo(ctypes.Structure):
    _fields_ = [("default_table", ctypes.c_void_p), ("cs_attr", ctypes.POINTER(CsAttr)),
                ("udc_flag", ctypes.c_uint8), ("table_mode", ctypes.c_uint8)]


class UdcMap(ctypes.Structure):
    _fields_ = [("udc_mode", ctypes.c_uint32), ("udc_euc_base", ctypes.c_int32),
                ("udc_sjis_base", ctypes.c_int32)]


class ConvOption(ctypes.Structure):
    _fields_ = [("user_table", ctypes.c_void_p), ("subst_byte", ctypes.c_uint8),
                ("subst_byte_kind", ctypes.c_uint8), ("subst_policy", ctypes.c_uint32),
                ("subst_string", ctypes.c_uint8 * 3), ("user_table_sel", ctypes.c_uint32),
                ("user_table_sel2", ctypes.c_uint32)]


class ConvDesc(ctypes.Structure):
    _fields_ = [("option", ctypes.POINTER(ConvOption)), ("ext_table", ctypes.c_void_p),
                ("sb_table", ctypes.c_void_p), ("src_class", ctypes.c_void_p),
                ("dst_class", ctypes.c_void_p), ("subst_char", ctypes.c_uint8),
                ("subst_count", ctypes.c_uint64), ("char_len", ctypes.c_int32),
                ("err_len", ctypes.c_uint64), ("udc", ctypes.POINTER(UdcMap)),
                ("cs", ctypes.POINTER(CsInfo)), ("err_no", ctypes.c_int64)]


def _classes(shift_jis):
    """The host's class table of a family (host/default_tables.cpp)."""
    t = (ctypes.c_uint16 * 256)()
    for b in range(256):
        if shift_jis:
            c = BC_INVALID
            if b <= 0x7F:
                c = BC_SINGLE
            if 0xA1 <= b <= 0xDF:
                c = BC_KANA
            if 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC:
                c = BC_DOUBLE
        else:
            c = BC_INVALID
            if b <= 0x7F:
                c = BC_SINGLE
            if 0x80 <= b <= 0x8D or 0x90 <= b <= 0x9F:
                c = BC_SINGLE_X
            if b == 0x8E:
                c = BC_KANA
            if b == 0x8F:
                c = BC_TRIPLE
            if 0xA1 <= b <= 0xFE:
                c = BC_DOUBLE
        t[b] = c
    return t


def _single_byte_map():
    """The host's single-byte map (host/default_tables_internal.h)."""
    return (ctypes.c_uint8 * 256)(*[b if b <= 0x7F or 0xA1 <= b <= 0xDF else 0xFF
                                    for b in range(256)])


SJIS_SETS = ("ms", "sh", "sj")


class Module:
    def __init__(self, path=None):
        path = path or os.environ.get("VUK_MODULE") or DEFAULT_MODULE
        if not os.path.exists(path):
            raise SystemExit(f"module_calls: no module at {path}; build it first "
                             "(cmake --build build --target vukmod) or name it with --module")
        self.lib = ctypes.CDLL(os.path.abspath(path))
        self.directions = read_directions()
        self.ext_lists = read_ext_lists()
        self.classes = {True: _classes(True), False: _classes(False)}
        self.sb_table = _single_byte_map()
        self.signature = [ctypes.POINTER(ConvDesc), ctypes.POINTER(ctypes.c_void_p),
                          ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_void_p),
                          ctypes.POINTER(ctypes.c_uint32)]
        self.by_pair = {(d.frm, d.to): d for d in self.directions}

    def direction(self, frm, to):
        return self.by_pair[(frm, to)]

    def layout(self, frm, to):
        """[(list name, (offset, index offset, room, entry size))] of the direction's block."""
        return [(name, self.ext_lists[name]) for name in self.direction(frm, to).lists]

    def converter(self, frm, to, variant, area, lists=None):
        return Converter(self, frm, to, variant, area, lists or {})


class Converter:
    """The export of `variant` ("b" basic, "e" extended with no user table and the substitute
    character as its policy) of frm -> to, on a descriptor with the host's classes and map, the
    area `area` (first, last, euc_base, sjis_base, mode) and a block holding `lists`."""

    def __init__(self, module, frm, to, variant, area, lists):
        name, _ = module.direction(frm, to).exports[variant]
        self.fn = getattr(module.lib, name)
        self.fn.restype = ctypes.c_uint64
        self.fn.argtypes = module.signature
        first, last, euc_base, sjis_base, mode = area
        self.attr = CsAttr(first, last)
        self.cs = CsInfo(None, ctypes.pointer(self.attr), 0, 0)
        self.udc = UdcMap(mode, euc_base, sjis_base)
        self.option = ConvOption(None, SUBST_CHAR, 0, SP_SUB_CHAR, (ctypes.c_uint8 * 3)(), 0, 0)
        layout = module.layout(frm, to)
        self.block = ctypes.create_string_buffer(build_block(layout, lists)) if layout else None
        self.desc = ConvDesc()
        self.desc.option = ctypes.pointer(self.option) if variant == "e" else None
        self.desc.ext_table = ctypes.addressof(self.block) if self.block is not None else None
        self.desc.sb_table = ctypes.addressof(module.sb_table)
        self.desc.src_class = ctypes.addressof(module.classes[frm in SJIS_SETS])
        self.desc.dst_class = ctypes.addressof(module.classes[to in SJIS_SETS])
        self.desc.subst_char = SUBST_CHAR
        self.desc.udc = ctypes.pointer(self.udc)
        self.desc.cs = ctypes.pointer(self.cs)
        self.src = ctypes.create_string_buffer(4)
        self.dst = ctypes.create_string_buffer(16)
        self.in_ptr, self.out_ptr = ctypes.c_void_p(), ctypes.c_void_p()
        self.in_left, self.out_left = ctypes.c_uint32(), ctypes.c_uint32()
        self.args = (ctypes.byref(self.desc), ctypes.byref(self.in_ptr),
                     ctypes.byref(self.in_left), ctypes.byref(self.out_ptr),
                     ctypes.byref(self.out_left))
        self.src_at, self.dst_at = ctypes.addressof(self.src), ctypes.addressof(self.dst)

    def __call__(self, code):
        ctypes.memmove(self.src, code, len(code))
        self.in_ptr.value, self.in_left.value = self.src_at, len(code)
        self.out_ptr.value, self.out_left.value = self.dst_at, 16
        r = self.fn(*self.args)
        if r == FAILED:
            if self.desc.err_no != CV_EILSEQ:
                raise SystemExit(f"module_calls: {code.hex()} stops with error {self.desc.err_no}")
            return None
        if self.in_left.value != 0:
            raise SystemExit(f"module_calls: {code.hex()} is not one character")
        return SUB if r else self.dst.raw[:16 - self.out_left.value]
