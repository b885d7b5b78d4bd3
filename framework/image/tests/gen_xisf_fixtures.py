#!/usr/bin/python3
"""XISF fixtures with a known truth, written independently of the reader.

Usage: gen_xisf_fixtures.py OUTDIR LZ4TOOL

Writes OUTDIR/<case>.xisf and OUTDIR/manifest.tsv, one line per case, tab-separated:
  name, expect, width, height, channels, sampleFormat, sampleMax, cfa, colorSpace, compression, keywords
`expect` is "ok" or the reader's error text ("*" at its end: a prefix); only a failing read of the
file (an exception inside the reader) puts "<name>.xisf: " in front of its message.
For "ok" cases OUTDIR/<case>.truth holds the planes as little-endian float64, channel after
channel, row after row. Keywords are joined by the unit separator 0x1f. LZ4 payloads come from
liblz4 through LZ4TOOL ("fast" or "hc"), zlib payloads from Python's zlib.
"""

import base64
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

NS = "http://www.pixinsight.com/xisf"
FORMATS = {  # name: (numpy type, sample maximum of the integer formats)
    "UInt8": (np.uint8, 255.0),
    "UInt16": (np.uint16, 65535.0),
    "UInt32": (np.uint32, 4294967295.0),
    "Float32": (np.float32, None),
    "Float64": (np.float64, None),
}


class Generator:
    def __init__(self, out_dir, lz4_tool):
        self.out = out_dir
        self.lz4_tool = lz4_tool
        self.rng = np.random.default_rng(20261221)
        self.manifest = []

    # ---- building blocks ----------------------------------------------------------------

    def samples(self, fmt, width, height, channels):
        """Planes (channels, height, width) of the format's type, with extreme values."""
        shape = (channels, height, width)
        dtype = FORMATS[fmt][0]
        if fmt.startswith("UInt"):
            top = np.iinfo(dtype).max
            planes = self.rng.integers(0, top, size=shape, endpoint=True, dtype=np.uint64).astype(dtype)
            planes.flat[0] = top
            planes.flat[-1] = 0
        else:
            planes = (self.rng.standard_normal(shape) * 1000.0).astype(dtype)
            planes.flat[0] = np.finfo(dtype).max
            planes.flat[-1] = -np.finfo(dtype).tiny
        return planes

    def raw_bytes(self, planes, normal=False, big=False):
        data = np.transpose(planes, (1, 2, 0)) if normal else planes
        return np.ascontiguousarray(data).astype(data.dtype.newbyteorder(">" if big else "<")).tobytes()

    def lz4(self, raw, hc=False):
        done = subprocess.run([self.lz4_tool, "hc" if hc else "fast"], input=raw, capture_output=True,
                              check=True, timeout=60)
        return done.stdout

    def compress(self, codec, raw):
        if codec == "zlib":
            return zlib.compress(raw)
        return self.lz4(raw, hc=(codec == "lz4hc"))

    @staticmethod
    def shuffle(raw, item):
        n = len(raw) // item
        body = np.frombuffer(raw[: n * item], dtype=np.uint8).reshape(n, item)
        return body.T.tobytes() + raw[n * item:]

    @staticmethod
    def image_tag(attrs, name="Image"):
        return "<" + name + "".join(' %s="%s"' % kv for kv in attrs) + ">"

    def file_bytes(self, header_for_position, data, position=None):
        """Preamble, header and an attachment. header_for_position(pos) gives the XML text;
        without a fixed position the block directly follows the header (unaligned)."""
        if position is None:
            position = 16
            for _ in range(5):
                xml = header_for_position(position).encode("utf-8")
                position = 16 + len(xml)
            xml = header_for_position(position).encode("utf-8")
            assert 16 + len(xml) == position
        else:
            xml = header_for_position(position).encode("utf-8")
            assert 16 + len(xml) <= position
        head = b"XISF0100" + struct.pack("<II", len(xml), 0) + xml
        return head + b"\0" * (position - len(head)) + data

    @staticmethod
    def document(image_xml, root="xisf"):
        return '<?xml version="1.0" encoding="UTF-8"?>\n<%s version="1.0" xmlns="%s">\n%s\n</%s>\n' % (
            root, NS, image_xml, root)

    def save(self, name, content, expect="ok", truth=None, props=None):
        with open(os.path.join(self.out, name + ".xisf"), "wb") as f:
            f.write(content)
        p = {"w": 0, "h": 0, "c": 0, "fmt": "", "max": 0.0, "cfa": "", "cs": "", "comp": "", "kw": []}
        p.update(props or {})
        if truth is not None:
            with open(os.path.join(self.out, name + ".truth"), "wb") as f:
                f.write(np.asarray(truth, dtype="<f8").tobytes())
        self.manifest.append("\t".join([name, expect, str(p["w"]), str(p["h"]), str(p["c"]), p["fmt"],
                                        repr(float(p["max"])), p["cfa"], p["cs"], p["comp"],
                                        "\x1f".join(p["kw"])]))

    def image(self, name, fmt="UInt16", width=5, height=3, channels=1, location="attachment", normal=False,
              big=False, codec=None, shuffle_item=0, subblocks=0, extra_attrs=(), children="", position=None,
              color_space="Gray", props=None):
        """A readable image with every storage option; the truth is the generated planes."""
        planes = self.samples(fmt, width, height, channels)
        raw = self.raw_bytes(planes, normal, big)
        attrs = [("geometry", "%d:%d:%d" % (width, height, channels)), ("sampleFormat", fmt),
                 ("colorSpace", color_space)]
        if normal:
            attrs.append(("pixelStorage", "Normal"))
        else:
            attrs.append(("pixelStorage", "Planar"))
        if big:
            attrs.append(("byteOrder", "big"))
        compression = ""
        stored = raw
        if codec:
            body = self.shuffle(raw, shuffle_item) if shuffle_item else raw
            if subblocks:
                step = -(-len(body) // subblocks)
                parts = [body[i:i + step] for i in range(0, len(body), step)]
                packed = [self.compress(codec, part) for part in parts]
                stored = b"".join(packed)
                attrs.append(("subblocks", ":".join("%d,%d" % (len(c), len(u)) for c, u in zip(packed, parts))))
            else:
                stored = self.compress(codec, body)
            compression = "%s%s:%d" % (codec, "+sh" if shuffle_item else "", len(raw))
            if shuffle_item:
                compression += ":%d" % shuffle_item
            attrs.append(("compression", compression))
        attrs.extend(extra_attrs)
        sample_max = FORMATS[fmt][1] or 0.0
        meta = {"w": width, "h": height, "c": channels, "fmt": fmt, "max": sample_max, "cs": color_space,
                "comp": compression}
        meta.update(props or {})
        if location == "attachment":
            def header(pos):
                tag = self.image_tag(attrs + [("location", "attachment:%d:%d" % (pos, len(stored)))])
                return self.document(tag + children + "</Image>")
            content = self.file_bytes(header, stored, position)
        else:
            if location == "inline-hex":
                loc, text = "inline:hex", stored.hex().upper()
                text = "\n".join(text[i:i + 60] for i in range(0, len(text), 60))
            elif location == "inline-base64":
                encoded = base64.b64encode(stored).decode()
                loc, text = "inline:base64", "\n ".join(encoded[i:i + 40] for i in range(0, len(encoded), 40))
                text = text.rstrip("=")  # a missing "=" is tolerated
            elif location == "inline-split":
                # Text content is every text node in order: plain text, a CDATA section, and text
                # after a keyword element.
                encoded = base64.b64encode(stored).decode()
                third = len(encoded) // 3
                loc = "inline:base64"
                text = (encoded[:third] + "<![CDATA[" + encoded[third:2 * third] + "]]>" +
                        '<FITSKeyword name="SPLIT" value="1"/>' + encoded[2 * third:])
            elif location == "embedded-hex":
                loc, text = "embedded", '<Data encoding="hex">%s</Data>' % stored.hex()
            else:
                loc, text = "embedded", '<Data encoding="base64">%s</Data>' % base64.b64encode(stored).decode()
            tag = self.image_tag(attrs + [("location", loc)])
            xml = self.document(tag + children + text + "</Image>")
            content = self.file_bytes(lambda pos: xml, b"")
        self.save(name, content, "ok", planes.astype(np.float64), meta)

    def broken(self, name, expect, image_attrs=None, data=b"", children="", xml=None, raw=None):
        """A file the reader refuses with `expect`."""
        if raw is not None:
            self.save(name, raw, expect)
            return
        attrs = image_attrs or {}

        def header(pos):
            if xml is not None:
                return xml
            merged = {"geometry": "4:2:1", "sampleFormat": "UInt8", "location": "attachment:%d:%d" % (pos, len(data))}
            merged.update(attrs)
            merged = {k: (v(pos) if callable(v) else v) for k, v in merged.items() if v is not None}
            return self.document(self.image_tag(merged.items()) + children + "</Image>")

        self.save(name, self.file_bytes(header, data, position=4096), expect)

    # ---- the cases ----------------------------------------------------------------------

    def readable(self):
        for fmt in FORMATS:
            for big in (False, True):
                suffix = "be" if big else "le"
                self.image("fmt_%s_%s_planar" % (fmt, suffix), fmt, 7, 5, 3, big=big, color_space="RGB")
                self.image("fmt_%s_%s_normal" % (fmt, suffix), fmt, 6, 4, 3, big=big, normal=True,
                           color_space="RGB")
        for loc in ("inline-hex", "inline-base64", "embedded-hex", "embedded-base64"):
            self.image("loc_" + loc.replace("-", "_"), "UInt16", 5, 4, 1, location=loc)
        self.image("loc_inline_split", "UInt8", 7, 3, 1, location="inline-split", props={"kw": ["SPLIT=1"]})
        self.image("loc_attachment_aligned", "Float32", 9, 4, 1, position=8192, props={"max": 1.0},
                   extra_attrs=[("bounds", "0:1")])
        for codec in ("zlib", "lz4", "lz4hc"):
            self.image("comp_%s" % codec, "UInt16", 64, 48, 1, codec=codec)
            self.image("comp_%s_sh" % codec, "Float32", 33, 17, 3, codec=codec, shuffle_item=4,
                       color_space="RGB")
            self.image("comp_%s_sub" % codec, "UInt16", 40, 30, 1, codec=codec, subblocks=3)
            self.image("comp_%s_sh_sub" % codec, "Float64", 21, 11, 1, codec=codec, shuffle_item=8, subblocks=4)
        # Shuffled data whose length is not a multiple of the item size keeps its tail in place.
        self.image("comp_lz4_sh_odd_item", "UInt16", 5, 3, 1, codec="lz4", shuffle_item=4)
        self.image("comp_zlib_inline", "UInt32", 8, 8, 1, location="inline-base64", codec="zlib",
                   shuffle_item=4)

        # Properties: bounds, keywords, CFA pattern, names in other cases.
        for name, bounds, expected in (("bounds_01", "0:1", 1.0), ("bounds_none", None, 0.0),
                                       ("bounds_negative", "-5:-1", 0.0), ("bounds_three", "0:1:2", 0.0),
                                       ("bounds_adu", " 0 : 65535 ", 65535.0), ("bounds_text", "0:x", 0.0)):
            self.image(name, "Float32", 4, 4, 1, props={"max": expected},
                       extra_attrs=[("bounds", bounds)] if bounds is not None else [])
        keywords = ('<FITSKeyword name="object" value="\'It\'\'s M 42 \'" comment="a quoted string"/>'
                    '<FITSKeyword name="QUOTE" value="\'"/>'
                    '<FITSKeyword name=" exptime " value=" 30.5 "/>'
                    '<FITSKeyword name="BAYERPAT" value="\'GBRG\'"/>'
                    '<ColorFilterArray pattern="rggb" width="2" height="2"/>')
        self.image("keywords_cfa", "UInt16", 4, 4, 1, children=keywords,
                   props={"cfa": "RGGB", "kw": ["OBJECT=It's M 42", "QUOTE='", "EXPTIME=30.5", "BAYERPAT=GBRG"]})
        self.image("keywords_bayerpat", "UInt16", 4, 4, 1,
                   children='<FITSKeyword name="bayerpat" value="\'bggr\'"/>',
                   props={"cfa": "BGGR", "kw": ["BAYERPAT=bggr"]})
        self.image("colorspace_default", "UInt8", 4, 4, 1, color_space="", props={"cs": "Gray"})

        # Case-blind names: lower-case Image element and sample format, upper-case location kind and codec.
        planes = self.samples("UInt16", 4, 3, 1)
        raw = self.raw_bytes(planes)
        packed = zlib.compress(self.shuffle(raw, 2))
        xml_for = lambda pos: self.document(
            '<image geometry=" 4:3:1 " sampleFormat="uint16" location="ATTACHMENT:%d:%d" '
            'compression="ZLIB+SH:%d:2"></image>' % (pos, len(packed), len(raw)))
        self.save("names_case_blind", self.file_bytes(xml_for, packed), "ok", planes.astype(np.float64),
                  {"w": 4, "h": 3, "c": 1, "fmt": "UInt16", "max": 65535.0, "cs": "Gray",
                   "comp": "ZLIB+SH:%d:2" % len(raw)})
        # A later Image element is ignored; the root's name plays no part.
        planes = self.samples("UInt8", 4, 2, 1)
        raw = self.raw_bytes(planes)
        xml_for = lambda pos: ('<?xml version="1.0"?><other><Metadata/><Image geometry="4:2:1" sampleFormat="UInt8" '
                               'location="attachment:%d:8"/><Image geometry="9:9:9" sampleFormat="Bad" '
                               'location="embedded"/></other>' % pos)
        self.save("first_image_only", self.file_bytes(xml_for, raw), "ok", planes.astype(np.float64),
                  {"w": 4, "h": 2, "c": 1, "fmt": "UInt8", "max": 255.0, "cs": "Gray"})

    def refused(self):
        doc = self.document
        self.broken("err_short", "not an XISF 1.0 file", raw=b"XISF01")
        self.broken("err_signature_case", "not an XISF 1.0 file", raw=b"xisf0100" + bytes(8) + b"<x/>")
        self.broken("err_preamble_cut", "err_preamble_cut.xisf: Stream read error", raw=b"XISF0100\x04\x00")
        self.broken("err_header_zero", "damaged XISF header", raw=b"XISF0100" + bytes(8) + b"<xisf/>")
        self.broken("err_header_long", "damaged XISF header",
                    raw=b"XISF0100" + struct.pack("<II", 8, 0) + b"<xisf/>")
        self.broken("err_xml", "XISF header: *", xml=doc('<Image geometry="1:1:1"></Imag>'))
        self.broken("err_no_image", "the XISF file has no image", xml=doc("<Metadata/>"))
        self.broken("err_empty_root", "XISF header: *", xml="<?xml version=\"1.0\"?><!-- none -->")
        self.broken("err_geometry_2d", 'image geometry "4:2" not supported (2D images only)', {"geometry": "4:2"})
        self.broken("err_geometry_4d", "images with more than 2 dimensions are not supported",
                    {"geometry": "4:2:1:1"})
        self.broken("err_geometry_zero", "bad image geometry", {"geometry": "4:0:1"})
        self.broken("err_geometry_text", "bad image geometry", {"geometry": "four:2:1"})
        self.broken("err_too_large", "image too large (20000 x 25001 x 1)", {"geometry": "20000:25001:1"})
        # Exactly the sample limit passes the geometry check; the tiny block then stops the read
        # before anything of the declared size is allocated.
        self.broken("err_limit_short", "XISF data block too short", {"geometry": "20000:25000:1"}, bytes(64))
        self.broken("err_format", 'unsupported sample format "Int16"', {"sampleFormat": "Int16"})
        self.broken("err_outside_position", "data block outside the file",
                    {"location": lambda pos: "attachment:%d:8" % (pos + 4)}, bytes(8))
        self.broken("err_outside_size", "data block outside the file",
                    {"location": lambda pos: "attachment:%d:4294967296" % pos}, bytes(8))
        self.broken("err_outside_negative", "data block outside the file", {"location": "attachment:-1:8"}, bytes(8))
        self.broken("err_outside_text", "data block outside the file", {"location": "attachment:here:8"}, bytes(8))
        self.broken("err_outside_huge", "data block outside the file",
                    {"location": "attachment:9223372036854775807:9223372036854775807"}, bytes(8))
        self.broken("err_truncated", "data block outside the file",
                    {"geometry": "100:100:1", "location": lambda pos: "attachment:%d:10000" % pos}, bytes(5000))
        self.broken("err_embedded", "embedded data without <Data>", {"location": "embedded"})
        self.broken("err_location", 'unsupported data location "url(file.raw)"', {"location": "url(file.raw)"})
        self.broken("err_location_attach2", 'unsupported data location "attachment:4096"',
                    {"location": "attachment:4096"})
        self.broken("err_compression", 'bad compression "zlib"', {"compression": "zlib"}, bytes(8))
        for tag, size in (("neg", "-1"), ("text", "eight"), ("big", "4000000001")):
            self.broken("err_comp_size_" + tag, "bad compression size", {"compression": "zlib:" + size}, bytes(8))
        self.broken("err_codec", 'unsupported XISF compression "bzip2" (zlib, lz4 and lz4hc are read)',
                    {"compression": "BZIP2+sh:8:1"}, bytes(8))
        self.broken("err_subblocks", "bad subblocks", {"compression": "zlib:8", "subblocks": "4,4:4"}, bytes(8))
        self.broken("err_subblock_neg", "bad subblock sizes", {"compression": "zlib:8", "subblocks": "-1,8"}, bytes(8))
        self.broken("err_subblock_input", "bad subblock sizes", {"compression": "zlib:8", "subblocks": "9,8"}, bytes(8))
        self.broken("err_subblock_output", "bad subblock sizes",
                    {"compression": "lz4:8", "subblocks": "4,4:4,5"}, bytes(8))
        raw = bytes(range(256)) * 4
        good = zlib.compress(raw)
        bad = bytearray(good)
        bad[len(bad) // 2] ^= 0xFF
        bad[2] ^= 0x55
        self.broken("err_zlib_damaged", "zlib data damaged",
                    {"geometry": "32:32:1", "compression": "zlib:1024"}, bytes(bad))
        self.broken("err_zlib_short", "zlib data damaged",
                    {"geometry": "32:32:1", "compression": "zlib:1024"}, good[: len(good) // 2])
        block = self.lz4(raw)
        self.broken("err_lz4_damaged", "LZ4 data damaged",  # the last literal is cut off
                    {"geometry": "32:32:1", "compression": "lz4:1024"}, block[:-1])
        self.broken("err_lz4_offset", "LZ4 data damaged",
                    {"geometry": "4:2:1", "compression": "lz4hc:8"}, bytes([0x14, 0x41, 0x05, 0x00]))
        half = self.lz4(raw[:512])
        self.broken("err_size_differs", "decompressed size differs",
                    {"geometry": "32:32:1", "compression": "lz4:1024",
                     "subblocks": "%d,512:%d,511" % (len(half), len(half))}, half + half)
        self.broken("err_data_short", "XISF data block too short", {"geometry": "4:4:1"}, bytes(8))
        # Sizes that lie: the declared uncompressed size must be what the geometry needs, and what
        # the compressed bytes can produce at all.
        self.broken("err_comp_geometry_short", "XISF data block too short",
                    {"geometry": "32:32:1", "compression": "zlib:1000"}, good)
        self.broken("err_comp_geometry_long", "bad compression size",
                    {"geometry": "32:32:1", "compression": "zlib:2000000000"}, good)
        self.broken("err_comp_expansion_lz4", "LZ4 data damaged",
                    {"geometry": "20000:25000:1", "sampleFormat": "UInt16", "compression": "lz4:1000000000"},
                    bytes([0x0F, 0x01, 0x00]) + b"\xff" * 29)
        self.broken("err_comp_expansion_zlib", "zlib data damaged",
                    {"geometry": "20000:25000:1", "sampleFormat": "UInt16", "compression": "zlib:1000000000",
                     "subblocks": "100,500000000:100,500000000"}, bytes(200))

    def run(self):
        self.readable()
        self.refused()
        with open(os.path.join(self.out, "manifest.tsv"), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(self.manifest) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: gen_xisf_fixtures.py OUTDIR LZ4TOOL")
    os.makedirs(sys.argv[1], exist_ok=True)
    Generator(sys.argv[1], sys.argv[2]).run()
