#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers into fuzz/corpus/<target>/.

Each seed is a small, readable case in the input layout its fuzzer documents at the top of its
source; the fuzzers take it from there. Run again after changing a layout.
"""

import pathlib
import re
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"

# The exports in the order of converters/exports.def, the fuzzer's order.
EXPORTS = re.findall(r"^[ \t]+(vuk[a-z]+)[ \t]+@[0-9]+",
                     (CORPUS.parent.parent / "converters" / "exports.def").read_text("ascii"),
                     re.MULTILINE)


# The classes in the order the fuzzer indexes them.
CLASSES = ["invalid", "single", "kana", "double", "triple", "single_x"]


def h(text):
    return bytes.fromhex(text)


def small(v):
    return struct.pack("<b", v)


def converter_seed(name, text, *, area=(0xFF, 0x00), bases=(0, 0), udc_mode=0, subst_char=0x3F,
                   policy=4, subst_byte=0x2A, subst_byte_kind=0, subst_string=b"\0\0",
                   sel=0, udc_flag=0, table_mode=0, placement=0, ext=(), table=(),
                   room=0xFFFF, split=0, sb_form=0, src_runs=None, dst_runs=None):
    """fuzz_converters: one converter, its setup and its input. src_runs and dst_runs, where
    given, are class tables as runs (first byte, length, class) over a table of BC_INVALID."""
    forms = sb_form << 4 | (3 if src_runs is not None else 0) | (12 if dst_runs is not None else 0)
    out = bytearray([EXPORTS.index(name), forms])
    for runs in (src_runs, dst_runs):
        if runs is not None:
            out.append(len(runs))
            for first, length, cls in runs:
                out += bytes([first, length - 1, CLASSES.index(cls)])
    out += bytes(area) + b"\x00" + small(bases[0]) + small(bases[1])
    out += bytes([udc_mode, subst_char, 0, subst_byte, subst_byte_kind, policy])
    out += subst_string + bytes([sel, 0, udc_flag, table_mode, placement])
    out += bytes([len(ext)])
    for entry in ext:
        out += bytes(entry)
    out += bytes([len(table)])
    for src, kind, dst in table:
        out += bytes([(len(src) - 1) | (len(dst) << 2)]) + src + bytes([kind]) + dst
    out += b"\x00\x00"  # kind_flags as built, no kind overrides
    out += struct.pack("<HH", room, split) + text
    return bytes(out)


def converter_seeds():
    return {
        # The worked call of vukbsjuj: single byte, kana, double byte, area, row FE rule.
        "sjuj_basic": converter_seed("vukbsjuj", h("41 82 A0 B1 F0 40 FC 9F"),
                                     area=(0xF0, 0xF9), bases=(0x18, 0), split=3),
        "sjuj_table": converter_seed(
            "vukesjuj", h("82 A0 41 F0 40 EB 40 81 7F"), area=(0xF0, 0xF9), udc_mode=1,
            policy=2, sel=1, placement=1, split=5,
            table=[(h("82 A0"), 4, h("A4 A4")), (h("41"), 5, h("8F A1 A1")),
                   (h("B1"), 1, h("31")), (h("F0 40"), 6, b"")]),
        "msuh_lists": converter_seed(
            "vukemsuh", h("87 40 87 41 98 C1 F0 40 EB 40"), area=(0xF0, 0xF9), policy=5,
            subst_string=b"!!", ext=[(1, 0x87, 0x40, 0xAD, 0xA1), (0, 0x87, 0x41, 0, 0)],
            split=2),
        "ujms_ss3": converter_seed(
            "vukeujms", h("8F A1 A1 8F F5 A1 A9 A1 8E B1 41"), area=(0xF5, 0xFE),
            udc_flag=1, table_mode=2, policy=1, sel=1, placement=1,
            ext=[(0, 0xA1, 0xA1, 0xFA, 0x40), (2, 0xA9, 0xA1, 0, 0)],
            table=[(h("8F B0 A1"), 4, h("88 9F"))], split=1),
        "sosj_list": converter_seed("vukbsosj", h("A1 A1 A2 AF 8F A1 A1"),
                                    ext=[(0, 0xA2, 0xAF, 0, 0)], split=4),
        "uhsj_string": converter_seed("vukeuhsj", h("8F A1 A1 F5 A1 8F A1"), area=(0xF5, 0xFE),
                                      policy=5, subst_string=b"ab", room=5),
        "sosh_divert": converter_seed("vukesosh", h("F0 A1 F5 A1 FE FE"), area=(0xF0, 0xFE),
                                      udc_flag=1, table_mode=2, policy=3),
        # Slices of several entries per lead, in both families.
        "sjuj_slices": converter_seed(
            "vukesjuj", h("88 9F 88 A0 88 A1 89 40 41"), policy=3, sel=2, placement=1,
            table=[(bytes([0x88, t]), 4, bytes([0xB0, t])) for t in (0x9F, 0xA0, 0xA1, 0xA2)] +
                  [(bytes([0x89, t]), k, bytes([0xB1, 0xA1, 0xA1])) for t, k in
                   ((0x40, 5), (0x41, 7), (0x42, 6), (0x43, 0))]),
        "ujsj_slices": converter_seed(
            "vukeujsj", h("8F B0 A1 8F B0 A2 B0 A1 B0 A2 8E B1 41"), table_mode=1, placement=2,
            table=[(bytes([0x8F, 0xB0, c]), 4, h("88 9F")) for c in (0xA1, 0xA2, 0xA3)] +
                  [(bytes([0xB0, c]), 1, h("2A")) for c in (0xA1, 0xA2, 0xA3)] +
                  [(h("8E B1"), 3, h("B2")), (h("41"), 2, h("42"))]),
        "msso_edge": converter_seed("vukbmsso", h("F0 40 F0 9F F9 9F F9 FC"), area=(0xF0, 0xF9),
                                    bases=(31, 30), sb_form=3, room=3),
        # Class tables of the host's own: 0x79 and 0xFF kana and nothing else valid, a block's
        # worth of kana 0x79 (the block path once padded the last block with 0xFF, converted as a
        # kana past the input's end); from EUC SS2 and the kana after it at 0xFF, an SS2 last.
        "sjuj_kana_at_ff": converter_seed("vukbsjuj", b"\x79" * 64, room=128,
                                          src_runs=[(0x79, 1, "kana"), (0xFF, 1, "kana")]),
        "sosj_ss2_at_ff": converter_seed(
            "vukesosj", h("8E B1 41") * 21 + h("8E"),
            src_runs=[(0x41, 1, "single"), (0x8E, 1, "kana"), (0xFF, 1, "kana"),
                      (0x79, 1, "double")],
            dst_runs=[(0xB1, 1, "kana"), (0xFF, 1, "kana"), (0x00, 0x40, "triple")]),
    }


# The host's directions in code-set order (fuzz_stream) and in its own order (the table text).
STREAM_DIRECTIONS = ["ms so", "ms uh", "ms uj", "sh so", "sh uj", "sj so", "sj uh", "sj uj",
                     "so ms", "so sh", "so sj", "uh ms", "uh sj", "uj ms", "uj sh", "uj sj"]
HOST_DIRECTIONS = ["sj uj", "sj so", "ms uj", "ms so", "uj sj", "uj ms", "so sj", "so ms",
                   "uj sh", "sh uj", "so sh", "sh so", "uh sj", "sj uh", "uh ms", "ms uh"]


def stream_seed(direction, text, *, extended=0, policy=4, table=b"", reads=(7,), rooms=(5,)):
    """fuzz_stream: a direction, options, piece sizes and the input."""
    flags = extended | (8 if table else 0) | 16
    out = bytearray([STREAM_DIRECTIONS.index(direction), flags, 0, policy, 0x2A, 0, 0x21, 0x21])
    out += bytes([0xF0, 0xF9, 0, 0, 0])
    out += struct.pack("<H", len(table)) + table
    out += bytes([len(reads)]) + bytes(n - 1 for n in reads)
    out += bytes([len(rooms)]) + bytes(n - 3 for n in rooms)
    return bytes(out + text)


def stream_seeds():
    return {
        "sjuj": stream_seed("sj uj", h("41 82 A0 B1 F0 40 FC 9F 0A") * 3, reads=(1, 2, 5)),
        "ujms": stream_seed("uj ms", h("8F A1 A1 A4 A2 8E B1 0A"), extended=1, policy=2),
        "msuh_table": stream_seed("ms uh", h("87 40 82 A0 41 0A"), extended=1,
                                  table=b"8740 ADA1\n41 drop\n"),
        "soms_bad": stream_seed("so ms", h("A4 A2 8F A1 A1 A4"), rooms=(3, 4)),
        # Long enough for the double-byte fast path, read in large pieces.
        "sjuj_long": stream_seed("sj uj", h("82 A0 88 9F 41") * 12000 + h("82 0A"),
                                 reads=(256,), rooms=(256,)),
    }


# fuzz_cli_loop's directions: the pairs of the code sets in code-set order, then each code set
# to UTF-8 and from it, then UTF-8 to UTF-8.
NAMED_CODE_SETS = ["SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"]
SHIFT_JIS_NAMES = {"SHIFT_JIS", "CP932", "sh"}
CLI_DIRECTIONS = [f"{a} {b}" for a in NAMED_CODE_SETS for b in NAMED_CODE_SETS
                  if (a in SHIFT_JIS_NAMES) != (b in SHIFT_JIS_NAMES) and {a, b} != {"sh", "uh"}]
CLI_DIRECTIONS += [d for c in NAMED_CODE_SETS for d in (f"{c} UTF-8", f"UTF-8 {c}")]
CLI_DIRECTIONS += ["UTF-8 UTF-8"]


def cli_loop_seed(direction, text, *, omit=1, extended=0, report=1, policy=0, block=5, rules=0,
                  output=8, jobs=1, threads=0, bom=0, piped=0, ahead=0):
    """fuzz_cli_loop: a direction, the tool's flags, the block size, the output buffer, the
    threads and the input."""
    flags = omit | extended << 1 | report << 2 | rules << 3 | piped << 4 | ahead << 5
    return bytes([CLI_DIRECTIONS.index(direction), flags, policy, 0x2A, 0x21, 0x21,
                  block - 1, output - 8, (jobs - 1) | threads << 2 | bom << 3]) + text


def cli_loop_seeds():
    kana_lines = (b"\xb1" * 8 + b"\n") * 3 + b"a\n" + b"\xb1" * 9 + b"\n"
    return {
        "sjuj_stray_lead": cli_loop_seed("SHIFT_JIS EUC-JP", b"ab\x82\ncd\n\x81\x7f\xfd\x82"),
        "ujsj_ss3": cli_loop_seed("EUC-JP SHIFT_JIS", b"ab\x8f\nAB\n\xa4\x41\x8f\xa1", block=2),
        "shuj_refuse": cli_loop_seed("sh EUC-JP", b"a\xeb\x40\n\x82\xa0\xeb\x41", extended=1,
                                     policy=3),
        "msso_skip": cli_loop_seed("CP932 so", h("87 40 82 A0 0A FA 40 41"), omit=0, extended=1,
                                   policy=2, block=1),
        # Substitutions on the forms' rules, found by the pass that refuses them.
        "rules_substituted": cli_loop_seed("CP932 EUC-JP",
                                           h("87 40 0A 82 A0 FA 40 ED 40 A4 A2 8F A1 41"),
                                           omit=0, extended=1, rules=1, policy=4, block=3),
        # Through a pipe, three sevenths of it read ahead as -f auto reads them.
        "sjuj_piped": cli_loop_seed("SHIFT_JIS EUC-JP", b"ab\n\x82\xa0\x81\x7f\n\x82\xa2cd\xfd\n\x82",
                                    block=4, piped=1, ahead=3),
        # -j: pieces whose output is the room, and one byte over it; read ahead, with a report.
        "jobs_room": cli_loop_seed("SHIFT_JIS EUC-JP", kana_lines, omit=0, block=16, output=16,
                                   jobs=3),
        "jobs_omit": cli_loop_seed("CP932 EUC-JP", (h("87 40 0A 41 FF 0A 82 A0 0A")) * 8,
                                   block=12, output=9, jobs=2, threads=1),
        # UTF-8 with byte order marks, substitutions at the start and in runs.
        "utf8_bom": cli_loop_seed("UTF-8 EUC-JP", "\ufeff①①\ufeffa\n①é①\n".encode(), omit=0,
                                  extended=1, policy=1, block=3, output=9, threads=1, bom=1),
        "to_utf8_bom": cli_loop_seed("EUC-JP UTF-8", h("8F A2 AF 0A A4 A2 FF 8E"), block=2,
                                     bom=1),
    }


def table_text_seed(direction, text):
    """fuzz_user_table_text: a direction and the text."""
    return bytes([HOST_DIRECTIONS.index(direction)]) + text


def table_text_seeds():
    return {
        "sjuj": table_text_seed("sj uj", b"# sj to uj\n82A0 A4A2\n41 drop\n8140 -> refuse\n"
                                         b"B1 8EB1\nF040 8FF5A1\n"),
        "ujsj": table_text_seed("uj sj", b"8FA1A1 FA40\n8EB1 B1\nA4 A2 -> 82 A0   # two words\n"),
        "msuh_bad": table_text_seed("ms uh", b"82A0 A4\n8140 8140 8140\nzz\n"),
    }


# The code sets that convert to and from UTF-8, in code-set order.
UTF8_CODE_SETS = ["SHIFT_JIS", "CP932", "EUC-JP", "EUC-JP-MS", "sh", "so", "uh"]


def utf8_seed(code_set, direction, text, *, extended=1, bom=0, fuzzed_policy=0,
              policy=(0x3F, 3, 0x3F, 0, 0, 0), reads=(7,), rooms=(5,)):
    """fuzz_utf8: a code set, the direction (0 to UTF-8, 1 from UTF-8, 2 UTF-8 to UTF-8), the
    options, the reads and rooms, and the input."""
    flags = direction | extended << 2 | bom << 3 | fuzzed_policy << 4
    out = bytearray([UTF8_CODE_SETS.index(code_set), flags, *policy])
    out += bytes([len(reads)]) + bytes(r - 1 for r in reads)
    out += bytes([len(rooms)]) + bytes(r - 4 for r in rooms)
    return bytes(out) + text


def utf8_seeds():
    aiu = "あいう①髙".encode()
    return {
        "sj_to_utf8": utf8_seed("SHIFT_JIS", 0, h("82 A0 5C 7E B1 F0 40 88 9F 0A 82")),
        "ms_to_utf8": utf8_seed("CP932", 0, h("87 40 FA 40 ED 40 82 A0"), reads=(1, 3)),
        "uj_to_utf8": utf8_seed("EUC-JP", 0, h("A4 A2 8E B1 8F B0 A1 F5 A1 A0")),
        "utf8_to_ujms": utf8_seed("EUC-JP-MS", 1, h("EF BB BF") + aiu, rooms=(4, 9)),
        "utf8_to_sh_subst": utf8_seed("sh", 1, aiu + h("ED A0 80 C0 AF"), extended=0,
                                      fuzzed_policy=1),
        "utf8_to_utf8": utf8_seed("so", 2, aiu + h("F4 90 80 80 E3 81"), bom=1, reads=(2,)),
        # A policy byte of 0x81 (SP_SUB_STRING) gives the string through subst_string_bytes,
        # its third byte in the kind's place: 〓 into UTF-8, a three-byte character into EUC-JP.
        "uh_to_utf8_geta": utf8_seed("uh", 0, h("41 8F A1 A1 42"), fuzzed_policy=1,
                                     policy=(0x3F, 0x81, 0x3F, 0x93, 0xE3, 0x80)),
        "utf8_to_uj_three": utf8_seed("EUC-JP", 1, aiu, fuzzed_policy=1,
                                      policy=(0x3F, 0x81, 0x3F, 0xA1, 0x8F, 0xB0)),
    }


# The other side of fuzz_utf16: the code sets, UTF-8 and the three forms, in its order.
UTF16_SIDES = UTF8_CODE_SETS + ["UTF-8", "UTF-16", "UTF-16LE", "UTF-16BE"]
UTF16_FORMS = ["UTF-16", "UTF-16LE", "UTF-16BE"]


def utf16_seed(other, from_utf16, form, text, *, extended=1, fuzzed_policy=0,
               policy=(0x3F, 3, 0x3F, 0, 0, 0), reads=(7,), rooms=(5,)):
    """fuzz_utf16: the other side, the direction, the form, the options, the reads and rooms,
    and the input."""
    flags = from_utf16 | UTF16_FORMS.index(form) << 1 | extended << 3 | fuzzed_policy << 4
    out = bytearray([UTF16_SIDES.index(other), flags, *policy])
    out += bytes([len(reads)]) + bytes(r - 1 for r in reads)
    out += bytes([len(rooms)]) + bytes(r - 4 for r in rooms)
    return bytes(out) + text


def utf16_seeds():
    text = "a\u3042\uff5e\\~\U0001F600\n"
    return {
        "le_to_sj": utf16_seed("SHIFT_JIS", 1, "UTF-16LE", text.encode("utf-16-le") + h("3D D8 41")),
        "marked_be_to_ujms": utf16_seed("EUC-JP-MS", 1, "UTF-16", h("FE FF") +
                                        text.encode("utf-16-be"), reads=(1, 3)),
        "ms_to_marked": utf16_seed("CP932", 0, "UTF-16", h("87 40 FA 40 5C 7E 82 A0 82"),
                                   rooms=(4, 6)),
        "uj_to_be": utf16_seed("EUC-JP", 0, "UTF-16BE", h("A4 A2 8E B1 8F B0 A1 0A")),
        "utf8_to_le": utf16_seed("UTF-8", 0, "UTF-16LE", h("EF BB BF") + text.encode() +
                                 h("ED A0 80"), reads=(2,)),
        "le_to_sh_subst": utf16_seed("sh", 1, "UTF-16LE", text.encode("utf-16-le"), extended=0,
                                     fuzzed_policy=1),
        "be_to_marked": utf16_seed("UTF-16", 1, "UTF-16BE", text.encode("utf-16-be") + h("DC 00")),
    }


def guess_seed(text, *, source=0, short=0, limit=None, reads=()):
    """fuzz_guess: how the tool reads the text (0 a socket, 1 a named file, 2 standard input
    from a file for -f auto), the short names, --guess-bytes (None: past the end), the read
    sizes and the text."""
    limit = len(text) + 1 if limit is None else limit
    out = bytes([short | source << 1]) + struct.pack("<H", limit - 1) + bytes([len(reads)])
    return out + bytes(n - 1 for n in reads) + text


def guess_seeds():
    aiu = "あいう".encode()
    return {
        "sj_reads": guess_seed(h("82 A0 82 A2 82 A4 0A 87 40"), reads=(1, 3, 2)),
        "sj_cut_at_limit": guess_seed(h("82 A0 82 A2 82 A4 82"), source=1, limit=7),
        "sj_prefix": guess_seed(h("82 A0 82 A2 82 A4 82 A6"), limit=7, reads=(7,)),
        "uj_short": guess_seed(h("A4 A2 A4 A4 A4 A6 A9 A1"), short=1, source=2),
        "utf8_cut": guess_seed(aiu + h("E3 81"), source=2, limit=len(aiu) + 2),
        "tie": guess_seed(h("E0 DC"), source=1),
        "utf16": guess_seed(h("FF FE 42 30"), reads=(1,)),
        "utf16be_unmarked": guess_seed("id: \u3042\r\n".encode("utf-16-be"), source=1),
        "ascii": guess_seed(b"plain text\n", source=2),
    }


def main():
    for target, seeds in (("fuzz_converters", converter_seeds()),
                          ("fuzz_guess", guess_seeds()),
                          ("fuzz_utf8", utf8_seeds()),
                          ("fuzz_utf16", utf16_seeds()),
                          ("fuzz_stream", stream_seeds()),
                          ("fuzz_cli_loop", cli_loop_seeds()),
                          ("fuzz_user_table_text", table_text_seeds())):
        directory = CORPUS / target
        directory.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (directory / name).write_bytes(data)


if __name__ == "__main__":
    main()
