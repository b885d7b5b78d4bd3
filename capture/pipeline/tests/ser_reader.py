"""An independent SER reader written from the file layout: prints the header fields, each frame's
samples and the time-stamp trailer as JSON."""
import json
import struct
import sys

data = open(sys.argv[1], "rb").read()
file_id = data[0:14].decode("ascii")
lu_id, color_id, little, width, height, depth, count = struct.unpack_from("<7i", data, 14)
texts = [data[42 + 40 * i:82 + 40 * i].rstrip(b"\0").decode("ascii") for i in range(3)]
local, utc = struct.unpack_from("<2q", data, 162)
planes = 3 if color_id in (100, 101) else 1
bps = 2 if depth > 8 else 1
size = width * height * planes * bps
frames = []
for k in range(count):
    raw = data[178 + k * size:178 + (k + 1) * size]
    # 16-bit samples are stored low byte first although the LittleEndian field is 0.
    frames.append(list(struct.unpack("<%dH" % (size // 2), raw)) if bps == 2 else list(raw))
trailer_at = 178 + count * size
stamps = list(struct.unpack_from("<%dq" % count, data, trailer_at)) if len(data) >= trailer_at + 8 * count else []
print(json.dumps({"id": file_id, "lu": lu_id, "color": color_id, "little": little, "width": width,
                  "height": height, "depth": depth, "count": count, "observer": texts[0],
                  "instrument": texts[1], "telescope": texts[2], "local": local, "utc": utc,
                  "frames": frames, "stamps": stamps, "size": len(data),
                  "trailer_ok": len(data) == trailer_at + 8 * count}))
