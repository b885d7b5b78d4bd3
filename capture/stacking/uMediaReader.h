#pragma once
// TMediaReader: one image or video file as a sequence of TQVFrame records, so that the stacks of
// files treat a folder of FITS files, a picture, a SER sequence and a video alike.
//
// FITS (with XISF and camera RAW) come through the device layer's loader and pictures through
// LoadPicture: one frame, loaded when the file is opened. SER files and uncompressed AVI files
// are parsed here (the AVI with a RIFF walk of its own); compressed AVI files and the video
// containers are decoded by TMFVideo. A reader is opened completely by its constructor (or
// raises platform::Exception with the unit's texts) and then only reads; one thread uses it at a
// time. Damaged files raise, never crash: every size read from a file is checked against the
// file's length before anything is allocated for it.

#include "capture/core/uTxtCore.h"
#include "capture/devices/uFrame.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class TMFVideo;
}

namespace capture
{

enum class TMediaKind
{
    mkUnknown,
    mkFits,
    mkImage,
    mkSer,
    mkAvi,
    mkVideo
};

class TMediaReader
{
public:
    explicit TMediaReader(const std::string& fileName);
    ~TMediaReader();
    TMediaReader(const TMediaReader&) = delete;
    TMediaReader& operator=(const TMediaReader&) = delete;

    // Frame Index (0-based) into Frame; its FrameNumber becomes Index.
    void ReadFrame(int32_t index, TQVFrame& frame);

    TMediaKind Kind() const { return FKind; }
    int32_t FrameCount() const { return FFrameCount; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    int32_t Planes() const { return FPlanes; }
    const std::string& Description() const { return FDescription; }
    const std::string& FileName() const { return FFileName; }
    // SER: the trailer's time stamps (100-ns ticks since the year 1); empty without a trailer.
    const std::vector<int64_t>& SerTimes() const { return FSerTimes; }
    // The video decoder of an MP4, MKV, ... or a compressed AVI; nullptr for the other kinds.
    const platform::TMFVideo* Video() const { return FVideo.get(); }

    // Frame positions and sizes of a RIFF AVI (size 0: a dropped frame), for tests and fuzzing.
    const std::vector<int64_t>& ChunkPositions() const { return FChunkPos; }
    const std::vector<int32_t>& ChunkSizes() const { return FChunkSize; }

private:
    struct TRgb
    {
        uint8_t R = 0, G = 0, B = 0;
    };
    class TFile;

    void OpenSingle();
    void OpenSer();
    void OpenAvi();
    void OpenVideo(int32_t frameCountHint);
    void WalkRiff(int64_t start, int64_t end, int32_t depth, bool inMovi);
    void ReadSerFrame(int32_t index, TQVFrame& frame);
    void ReadAviFrame(int32_t index, TQVFrame& frame);
    void ReadVideoFrame(int32_t index, TQVFrame& frame);
    void ConvertDib(TQVFrame& frame) const;
    void DetectGreyBySampling();
    void ResetPalette();

    std::string FFileName;
    TMediaKind FKind = TMediaKind::mkUnknown;
    std::unique_ptr<TFile> FStream;
    int32_t FFrameCount = 0;
    int32_t FWidth = 0, FHeight = 0, FPlanes = 1;
    std::string FDescription;
    TQVFrame FImage;
    int32_t FSerColor = 0;
    int32_t FSerBytes = 1;
    int32_t FSerDepth = 8;
    int64_t FSerFrameBytes = 0;
    std::vector<int64_t> FSerTimes;
    std::vector<int64_t> FChunkPos;
    std::vector<int32_t> FChunkSize;
    int32_t FBitCount = 24;
    bool FTopDown = false;
    bool FIsGrey = false;
    bool FY800 = false;
    std::array<TRgb, 256> FPalette{};
    std::vector<uint8_t> FBuffer;
    std::unique_ptr<platform::TMFVideo> FVideo;

    // State of the RIFF walk.
    int32_t walkStream_ = -1;
    int32_t videoStream_ = -1;
    std::vector<uint8_t> aviFormat_;
};

TMediaKind MediaKindOf(const std::string& fileName);
std::string MediaFileFilter();
// Appends every media file below Folder: a folder's files (sorted as the class library sorts,
// letter case ignored) before its subfolders, depth first. Links to folders are not followed.
void CollectMediaFiles(const std::string& folder, std::vector<std::string>& list);
// The walk behind the folder scans: the files that `accept` takes (by name), sorted, then every
// subfolder the same way; links to folders are not followed.
void CollectFolderFiles(const std::string& folder, std::vector<std::string>& list,
                        const std::function<bool(const std::string&)>& accept);
// A PNG, JPEG, BMP or TIFF picture into Frame: one plane when every pixel is grey, MaxValue 255
// for 8-bit pictures, 65535 for 16-bit ones.
void LoadPicture(const std::string& fileName, TQVFrame& frame);
// Frame metadata as the reader hands frames out before it sets its own: MaxValue 65535, mono, no
// Bayer offsets, binning 1 x 1, no exposure, gain, offset or time, temperature NaN.
void ResetFrameInfo(TQVFrame& frame);

namespace umediareader
{
// Every text of the reader, for the translation.
const std::vector<TResourceString*>& Table();
} // namespace umediareader

} // namespace capture
