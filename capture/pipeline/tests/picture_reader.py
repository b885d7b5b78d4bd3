"""Prints what the viewers' libraries read from exported pictures, one line per file:
the mode, width x height, and every sample in row order, for the export tests to compare.

PNG files are read with PIL, TIFF files with tifffile."""
import sys


def main():
    for name in sys.argv[1:]:
        if name.endswith(".tif"):
            import tifffile
            a = tifffile.imread(name)
            shape = "x".join(str(n) for n in a.shape)
            print("tiff", str(a.dtype), shape, " ".join(str(int(v)) for v in a.ravel()))
        else:
            from PIL import Image
            with Image.open(name) as im:
                im.load()
                w, h = im.size
                values = []
                for y in range(h):
                    for x in range(w):
                        p = im.getpixel((x, y))
                        values.extend(p if isinstance(p, tuple) else (p,))
                # PIL names 16-bit grey "I;16" or, in newer versions, "I".
                mode = "I;16" if im.mode.startswith("I") else im.mode
                print(mode, "%dx%d" % (w, h), " ".join(str(int(v)) for v in values))


main()
