#pragma once
// XISF 1.0 single-image files: a 16-byte preamble ("XISF0100", header length, reserved word),
// an XML header that describes the image, and the sample data, either in the file (attachment)
// or in the header (inline, embedded), optionally compressed with zlib or LZ4 and byte-shuffled.
//
// Reading runs in four steps, each of which may end the read with an error text:
//   ReadXisfXml            preamble and XML header -> DOM document
//   ReadXisfImageProperties the Image element -> geometry, format, keywords, CFA pattern
//   ReadXisfDataLocation   the data block's bytes (attachment, inline or embedded)
//   DecompressXisfBlock    zlib / LZ4 sub-blocks and byte unshuffling -> raw samples
// Every size a file declares is checked against the image geometry and the file's length before
// anything is allocated for it, so a lying header costs no memory.
//
// The byte-level codecs live here too: an LZ4 block compressor and decompressor (bare blocks:
// no frame, no magic, no checksum, no stored sizes), the XISF byte shuffle and its inverse, and
// thin zlib wrappers. The XISF "lz4" and "lz4hc" codecs share the one LZ4 decoder and the one
// compressor. No state, no threads.

#include "framework/image/shared/ImageTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pugi
{
class xml_document;
class xml_node;
} // namespace pugi

namespace framework
{

// ---- LZ4 block codec, byte shuffling, zlib ------------------------------------------------

// Out = the LZ4 block of Data (greedy single pass, 16384-entry hash table; the output bytes are
// fixed by the algorithm, so the same input always gives the same block).
void Lz4CompressBlock(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Data);
// Decodes Src[Pos .. Pos + Count - 1] into Out (lengthened to OutSize when shorter). True when
// exactly OutSize bytes came out; false on any malformed or truncated block, with Out partly
// filled.
bool Lz4DecompressBlock(const std::vector<uint8_t>& Src, int32_t Pos, int32_t Count, std::vector<uint8_t>& Out,
                        int32_t OutSize);
// The same decoder over raw memory, for callers that decode straight into a larger buffer.
bool Lz4DecodeBytes(const uint8_t* src, size_t count, uint8_t* out, size_t outSize);

// Out = Src with the bytes of ItemSize-byte items grouped by byte index; a tail shorter than
// one item is copied unchanged. ItemSize <= 1 copies.
void ByteShuffle(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Src, int32_t ItemSize);
void ByteUnshuffle(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Src, int32_t ItemSize);

// Out = Data in zlib format (RFC 1950) at zlib's default level. Raises on a zlib failure.
void ZlibCompressBytes(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Data);
// Out = Size bytes inflated from Data; true when exactly Size bytes came out. Bytes of the
// stream beyond Size are ignored; a damaged stream gives false, never an exception.
bool ZlibDecompressBytes(const std::vector<uint8_t>& Data, int32_t Size, std::vector<uint8_t>& Out);
bool ZlibInflateBytes(const uint8_t* data, size_t count, uint8_t* out, size_t outSize);

// ---- XISF files ---------------------------------------------------------------------------

enum class TXisfSample
{
    xsUInt8,
    xsUInt16,
    xsUInt32,
    xsFloat32,
    xsFloat64
};

enum class TXisfCodec
{
    xcNone,
    xcZlib,
    xcLz4,
    xcLz4Hc
};

struct TXisfImage
{
    std::vector<TDoubleImage> Planes; // one per channel, stored values without scaling
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Channels = 0;
    TXisfSample SampleFormat = TXisfSample::xsUInt8;
    std::string ColorSpace;
    std::string CfaPattern;            // upper case; from ColorFilterArray, else BAYERPAT
    std::vector<std::string> Keywords; // NAME=value, NAME upper case, in document order
    std::string Compression;           // the compression attribute as read
    double SampleMax = 0;              // full-scale sample value; 0 when the file gives none
};

struct TXisfWriteOptions
{
    TXisfSample Sample = TXisfSample::xsFloat32;
    TXisfCodec Codec = TXisfCodec::xcNone;
    bool Shuffle = false;
    std::string CfaPattern;
};

TXisfWriteOptions DefaultXisfWriteOptions();

int32_t XisfSampleSize(TXisfSample Format);
// "UInt8" .. "Float64", ignoring ASCII case; false for any other text.
bool ParseXisfSampleFormat(std::string_view Text, TXisfSample& Format);
// The trimmed text as a point-decimal number, Default when it is none.
double XisfStrToFloat(std::string_view Text, double Default);

// True when the file can be opened and starts with the eight bytes "XISF0100"; false on any
// failure.
bool IsXisfFile(const std::string& FileName);
// Header and image properties only; Planes stays empty. Err is the bare fault text.
bool ReadXisfHeader(const std::string& FileName, TXisfImage& Img, std::string& Err);
// Properties and samples. Err is the bare fault text, except when opening or reading the file
// fails: then "name.xisf: " followed by that error's message.
bool ReadXisfImageBlock(const std::string& FileName, TXisfImage& Img, std::string& Err);
// The value of the first NAME=value keyword line whose name equals Name ignoring ASCII case.
std::string XisfPropertyValue(const TXisfImage& Img, std::string_view Name);

// Writes a one-image file, planar, little-endian, UInt16 or Float32 (any other sample choice is
// written as Float32). Raises "no image planes" and every file error.
void WriteXisfFile(const std::string& FileName, const std::vector<TDoubleImage>& Planes,
                   const TXisfWriteOptions& Options, const std::vector<std::string>& Keywords);

// ---- reader steps and XML helpers ---------------------------------------------------------

// Trimmed attribute value (the name matched exactly, as XML names are); empty when absent.
std::string XmlAttribute(const pugi::xml_node& Element, std::string_view Name);
// First child element with that name (ignoring ASCII case), or an empty node.
pugi::xml_node FindChildElement(const pugi::xml_node& Element, std::string_view Name);
// The first "Image" child of the document's root element, or an empty node.
pugi::xml_node FindXisfImageNode(const pugi::xml_document& Doc);

// Preamble and header into Doc; HeaderEnd = 16 + header length. An open or read failure raises.
bool ReadXisfXml(const std::string& FileName, pugi::xml_document& Doc, int64_t& HeaderEnd, std::string& Err);
bool ReadXisfImageProperties(const pugi::xml_node& Image, TXisfImage& Img, std::string& Err);
// The data block's bytes. An attachment must lie inside the file; of an attachment only its
// first MaxBytes bytes are read when MaxBytes >= 0 (an uncompressed block needs no more than the
// geometry, and the rest would be ignored anyway).
bool ReadXisfDataLocation(const std::string& FileName, const pugi::xml_node& Image, std::vector<uint8_t>& Data,
                          std::string& Err, int64_t MaxBytes = -1);
// Data (the located bytes) becomes the raw sample bytes. GeometryBytes is the byte count the image
// geometry needs: a declared uncompressed size that differs from it, or that the compressed bytes
// could never produce, is refused before the output buffer is allocated.
bool DecompressXisfBlock(std::vector<uint8_t>& Data, const std::string& Compression, const std::string& SubBlocks,
                         int64_t GeometryBytes, std::string& Err);
// Hex ("hex", any case) or base64 (every other encoding) text to bytes.
std::vector<uint8_t> DecodeXisfInline(std::string_view Text, std::string_view Encoding);
// Keeps the hex digits and turns each pair into a byte; a final odd digit is dropped.
std::vector<uint8_t> HexToBytes(std::string_view Text);
// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;".
std::string XmlEscape(std::string_view Text);

} // namespace framework
