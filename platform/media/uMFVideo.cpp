/*
 * Serves decoded frames by index from a list of presentation times. The constructor runs Index,
 * which opens the file and fills times_, then Configure, which opens it afresh for decoding.
 * ReadFrame turns an index into a time, calls Seek when the decoder stands elsewhere, and then
 * repeats ReadSample until a picture near that time comes out. The three share position_, the
 * index of the frame the decoder will deliver next, or -1 when that is unknown and frames must be
 * matched by time.
 */
#include "platform/media/uMFVideo.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "platform/classlib/Strings.h"

#include <algorithm>
#include <climits>
#include <cstring>

// The FFmpeg headers are plain C with no linkage guard of their own; without this block the names
// would be mangled and not link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace platform
{

namespace
{

constexpr AVRational kTicks = {1, 10000000}; // 100-ns units
constexpr int32_t kForwardDecodeLimit = 50;

std::string ErrorText(const char* pattern, int error)
{
    return Format(pattern, {uint32_t(error)});
}

std::string DecodeErrorText(int32_t frame, int error)
{
    return Format("Video: frame %d cannot be decoded (error %x)", {frame, uint32_t(error)});
}

struct TFormatCloser
{
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using TFormatPtr = std::unique_ptr<AVFormatContext, TFormatCloser>;

// Opens the file and finds its first video stream (attached cover pictures are not video).
TFormatPtr OpenFile(const std::string& fileName, int& stream)
{
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, fileName.c_str(), nullptr, nullptr);
    if (ret < 0)
        throw Exception(ErrorText("FFmpeg cannot open the file (error %x)", ret));
    // Ownership starts only here because avformat_open_input frees the context itself when it
    // fails.
    TFormatPtr fmt(raw);
    ret = avformat_find_stream_info(fmt.get(), nullptr);
    if (ret < 0)
        throw Exception(ErrorText("FFmpeg cannot open the file (error %x)", ret));
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
    {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
        {
            stream = int(i);
            return fmt;
        }
    }
    throw Exception(ErrorText("FFmpeg cannot open the file (error %x)", AVERROR_STREAM_NOT_FOUND));
}

} // namespace

// The decoding side: the demuxer, the decoder and the converter to 32-bit rows.
struct TMFVideo::TDecoder
{
    TFormatPtr Fmt;
    int Stream = -1;
    AVCodecContext* Codec = nullptr;
    AVPacket* Packet = nullptr;
    AVFrame* Frame = nullptr;
    SwsContext* Sws = nullptr;
    // Set once the null packet has been sent. From then on a decoder asking for more input means
    // the end; only Seek or a new TDecoder clears it.
    bool FlushSent = false;

    // The free functions accept null, so a TDecoder that Configure abandons halfway is released
    // correctly. Fmt is destroyed after this body, so the demuxer outlives the codec.
    ~TDecoder()
    {
        sws_freeContext(Sws);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Codec);
    }
    AVRational TimeBase() const { return Fmt->streams[Stream]->time_base; }
};

int64_t FrameDurationOfRate(int32_t num, int32_t den, int64_t fallback)
{
    if (num == 0 || den == 0)
        return fallback;
    // For 30000/1001 this gives 1001 x 10,000,000 / 30000, about 333,666.7, which rounds to
    // 333,667.
    const float ticks = float(den) * 10000000.0f / float(num);
    return Round(double(ticks));
}

bool MFVideoAvailable()
{
    return true;
}

TMFVideo::TMFVideo(const std::string& fileName, int32_t frameCountHint) : fileName_(fileName)
{
    av_log_set_level(AV_LOG_QUIET);
    // Index must come first: it sets the subtypeName_ that Configure puts into its errors.
    // Position 0 afterwards lets a first read of frame 0 go ahead without a seek.
    Index(frameCountHint);
    Configure();
    position_ = 0;
}

TMFVideo::~TMFVideo() = default;

void TMFVideo::Index(int32_t frameCountHint)
{
    int stream = -1;
    TFormatPtr fmt = OpenFile(fileName_, stream);
    AVStream* st = fmt->streams[stream];
    if (const char* name = avcodec_get_name(st->codecpar->codec_id);
        st->codecpar->codec_id != AV_CODEC_ID_NONE && name != nullptr)
        subtypeName_ = UpperCase(name);
    frameDuration_ = FrameDurationOfRate(st->avg_frame_rate.num, st->avg_frame_rate.den);
    if (frameCountHint >= 1)
    {
        const int64_t start =
            st->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(st->start_time, st->time_base, kTicks);
        times_.resize(size_t(frameCountHint));
        for (int32_t i = 0; i < frameCountHint; ++i)
            times_[size_t(i)] = start + int64_t(i) * frameDuration_;
        return;
    }
    // Packets only, no decoding: one presentation time per packet of the stream.
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt.get(), pkt) >= 0)
    {
        // The cap keeps FrameCount, which returns an int32_t, from overflowing.
        if (pkt->stream_index == stream && times_.size() < size_t(INT32_MAX))
        {
            const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            // A packet with neither time is placed by its ordinal: the third one (two times stored
            // already) at 400,000 per frame gets 800,000.
            times_.push_back(ts != AV_NOPTS_VALUE ? av_rescale_q(ts, st->time_base, kTicks)
                                                  : int64_t(times_.size()) * frameDuration_);
        }
        // Packets of other streams are released here too, as av_read_frame does not free the
        // previous contents.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (times_.empty())
        throw Exception("Video: no frame");
    // Packets come in decoding order; frames are wanted in presentation order.
    std::sort(times_.begin(), times_.end());
}

void TMFVideo::Configure()
{
    decoder_.reset();
    // Built in a local and moved into decoder_ only when complete, so a throw on the way frees the
    // partial decoder.
    auto d = std::make_unique<TDecoder>();
    d->Fmt = OpenFile(fileName_, d->Stream);
    const AVCodecParameters* par = d->Fmt->streams[d->Stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    auto noDecoder = [&](int error)
    {
        return EMFNoDecoder(
            Format("Video with compression \"%s\" is not supported – no decoder in the system (FFmpeg, error %x)",
                   {subtypeName_, uint32_t(error)}));
    };
    if (codec == nullptr)
        throw noDecoder(AVERROR_DECODER_NOT_FOUND);
    d->Codec = avcodec_alloc_context3(codec);
    d->Packet = av_packet_alloc();
    d->Frame = av_frame_alloc();
    if (d->Codec == nullptr || d->Packet == nullptr || d->Frame == nullptr)
        throw noDecoder(AVERROR(ENOMEM));
    // Must precede avcodec_open2: it copies the size and the codec's setup data, which formats
    // such as H.264 in MP4 keep outside the packets.
    int ret = avcodec_parameters_to_context(d->Codec, par);
    if (ret < 0)
        throw noDecoder(ret);
    d->Codec->thread_count = 0; // as many as the decoder finds useful
    ret = avcodec_open2(d->Codec, codec, nullptr);
    if (ret < 0)
        throw noDecoder(ret);
    // The decoder's size is the displayed one: cropping (1088 coded rows shown as 1080) is applied.
    if (d->Codec->width < 1 || d->Codec->height < 1)
        throw Exception("AVI: invalid size");
    width_ = d->Codec->width;
    height_ = d->Codec->height;
    decoder_ = std::move(d);
}

// Decodes the next picture in output order into buffer and gives its time in 100-ns units. Returns
// false at the end of the stream, with buffer untouched.
bool TMFVideo::ReadSample(std::vector<uint8_t>& buffer, int64_t& time)
{
    TDecoder& d = *decoder_;
    for (;;)
    {
        // Output is asked for before input is fed, since one packet may yield no picture or
        // several. EAGAIN means that the decoder needs another packet.
        int ret = avcodec_receive_frame(d.Codec, d.Frame);
        if (ret == AVERROR_EOF)
            return false;
        if (ret == 0)
            break;
        if (ret != AVERROR(EAGAIN))
            throw Exception(DecodeErrorText(position_ + 1, ret));
        if (d.FlushSent)
            return false;
        ret = av_read_frame(d.Fmt.get(), d.Packet);
        // EIO, or another error once the input is at its end, counts as the end, so the pictures
        // already inside the decoder are still delivered.
        if (ret == AVERROR_EOF || ret == AVERROR(EIO) || (ret < 0 && avio_feof(d.Fmt->pb)))
        {
            // End of the file: drain the frames the decoder still holds.
            d.FlushSent = true;
            ret = avcodec_send_packet(d.Codec, nullptr);
        }
        else if (ret < 0)
            throw Exception(DecodeErrorText(position_ + 1, ret));
        else if (d.Packet->stream_index != d.Stream)
        {
            av_packet_unref(d.Packet);
            continue;
        }
        else
        {
            ret = avcodec_send_packet(d.Codec, d.Packet);
            // The decoder holds its own reference to the data, so the packet can be released
            // whether or not sending succeeded.
            av_packet_unref(d.Packet);
        }
        if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            throw Exception(DecodeErrorText(position_ + 1, ret));
    }
    AVFrame* f = d.Frame;
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    // A picture without a time gets the largest value, which makes ReadFrame accept it at once
    // instead of decoding on to the end.
    time = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, d.TimeBase(), kTicks) : INT64_MAX;
    // Widened before multiplying so that large pictures do not overflow int; 1920 x 1080 needs
    // 8,294,400 bytes.
    const size_t bytes = size_t(width_) * 4 * size_t(height_);
    if (buffer.size() != bytes)
        buffer.resize(bytes);
    // A picture of another size than the stream's (a mid-stream change) is scaled to it.
    d.Sws = sws_getCachedContext(d.Sws, f->width, f->height, AVPixelFormat(f->format), width_, height_, AV_PIX_FMT_BGRA,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (d.Sws == nullptr)
    {
        av_frame_unref(f);
        throw Exception(DecodeErrorText(position_ + 1, AVERROR(EINVAL)));
    }
    uint8_t* dst[4] = {buffer.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {width_ * 4, 0, 0, 0};
    const int rows = sws_scale(d.Sws, f->data, f->linesize, 0, f->height, dst, dstStride);
    // Released before the row check so that the failing path gives the picture back as well.
    av_frame_unref(f);
    if (rows != height_)
        throw Exception(DecodeErrorText(position_ + 1, AVERROR(EINVAL)));
    return true;
}

// Lands on a key frame at or before the wanted one, not on the frame itself, so position_ stays -1
// and ReadFrame decodes forward by time.
void TMFVideo::Seek(int32_t index)
{
    ++seekCount_;
    position_ = -1;
    TDecoder& d = *decoder_;
    const int64_t ts = av_rescale_q(times_[size_t(index)], kTicks, d.TimeBase());
    if (av_seek_frame(d.Fmt.get(), d.Stream, ts, AVSEEK_FLAG_BACKWARD) >= 0)
    {
        // Drops pictures from the old place and ends draining; without it a decoder that had
        // reached the end would accept no more packets.
        avcodec_flush_buffers(d.Codec);
        d.FlushSent = false;
    }
    else
        Configure(); // from the start again; the frame is found by its time
}

void TMFVideo::ReadFrame(int32_t index, std::vector<uint8_t>& buffer)
{
    if (index < 0 || index >= FrameCount())
        throw Exception(Format("frame %d out of range (%d)", {index, FrameCount()}));
    // After frame 10 position_ is 11: frames 11 to 61 are reached by decoding on, while 62, or
    // frame 10 again, seeks.
    if (position_ < 0 || index < position_ || index > position_ + kForwardDecodeLimit)
        Seek(index);
    const int64_t target = times_[size_t(index)];
    // Half a frame absorbs rounding between time bases. At 400,000 per frame, a target of
    // 1,200,000 accepts times from 1,000,000 and passes over the frame at 800,000. The minimum of
    // 1 covers very short durations.
    const int64_t tolerance = std::max<int64_t>(1, frameDuration_ / 2);
    // Taken after the possible Seek, which makes it false. When true, the first picture is
    // accepted whatever its time, so sequential reads stay in step even where times_ is only
    // assumed.
    const bool next = position_ == index;
    try
    {
        for (;;)
        {
            int64_t time = 0;
            if (!ReadSample(buffer, time))
            {
                // last_ holds the picture of the latest successful read, not those skipped on the
                // way. With none yet there is nothing to repeat, so the read fails.
                if (!haveLast_)
                    throw Exception(DecodeErrorText(index + 1, 0));
                buffer = last_;
                position_ = -1;
                return;
            }
            if (next || time >= target - tolerance)
                break;
        }
    }
    catch (...)
    {
        // The decoder may have advanced by an unknown number of frames, so the next read has to
        // seek.
        position_ = -1;
        throw;
    }
    last_ = buffer;
    haveLast_ = true;
    position_ = index + 1;
}

} // namespace platform
