#include "foucault/engine/FoucaultPrefetch.h"

#include "platform/os/Files.h"
#include "platform/os/Parallel.h"
#include "platform/os/System.h"

#include <algorithm>
#include <string>
#include <utility>

namespace foucault
{

TImagePrefetch::~TImagePrefetch()
{
    cancel_ = true;
    Wait();
}

void TImagePrefetch::Wait()
{
    thread_.Join();
}

void TImagePrefetch::Drop()
{
    ahead_ = TImageEvaluation{};
    files_.clear();
    series_ = TImageSeriesResult{};
    seriesDone_ = false;
    adoptions_ = 0;
}

void TImagePrefetch::Start(TImageEvaluation input, bool series)
{
    cancel_ = true;
    Wait();
    Drop();
    ahead_ = std::move(input);
    ahead_.Masters = TOrvoCalibMasters{};
    files_.resize(ahead_.Items.size());
    cancel_ = false;
    // The series evaluation ahead stops at its next report once the work is no longer wanted.
    ahead_.Report = [this](const std::string&, double) { return cancel_.load(); };
    thread_ = platform::StartThread(
        [this, series]
        {
            try
            {
                Run(series);
            }
            catch (...)
            {
                // What was not done ahead is done by the evaluation, which meets the failure.
                seriesDone_ = false;
            }
        });
}

void TImagePrefetch::Run(bool series)
{
    PrepareItems();
    if (!series)
        return;
    int32_t used = 0;
    for (size_t i = 0; i < ahead_.Items.size(); ++i)
        if (ahead_.Items[i].Enabled)
        {
            if (!files_[i].Ready)
                return;
            ++used;
        }
    if (used < 3)
        return;
    EvaluateFoucaultSeries(series_, ahead_);
    seriesDone_ = true;
}

void TImagePrefetch::PrepareItems()
{
    // As many side by side as the machine's memory holds.
    const auto threads = int32_t(PreparationsSideBySide(ahead_.Items, size_t(std::max(1, platform::ProcessorCount())),
                                                        platform::PhysicalMemoryBytes()));
    platform::ParallelChunks(0, int64_t(ahead_.Items.size()) - 1, 1, threads,
                             [this](int64_t lo, int64_t hi)
                             {
                                 for (int64_t i = lo; i <= hi; ++i)
                                 {
                                     TFoucaultImageItem& item = ahead_.Items[size_t(i)];
                                     TFileState& file = files_[size_t(i)];
                                     if (!item.Enabled || item.Prepared || cancel_)
                                         continue;
                                     // The file as it is before it is read: a change while it is
                                     // read shows when the work is taken over.
                                     const platform::TFileInfo info = platform::QueryFileInfo(item.FileName);
                                     if (!info.exists || info.isDirectory)
                                         continue;
                                     std::string error;
                                     PrepareFoucaultImage(error, item, ahead_.Options.Channel, TOrvoCalibMasters{});
                                     file.Ready = error.empty() && item.Prepared;
                                     file.Size = info.size;
                                     file.Seconds = info.mtimeSeconds;
                                     file.Nanoseconds = info.mtimeNanoseconds;
                                     file.Channel = item.ChannelUsed;
                                 }
                             });
}

bool TImagePrefetch::FileUnchanged(size_t i, const std::string& fileName) const
{
    const TFileState& file = files_[i];
    if (!file.Ready || fileName != ahead_.Items[i].FileName)
        return false;
    const platform::TFileInfo info = platform::QueryFileInfo(fileName);
    return info.exists && info.size == file.Size && info.mtimeSeconds == file.Seconds &&
           info.mtimeNanoseconds == file.Nanoseconds;
}

int32_t TImagePrefetch::Adopt(TFoucaultImageItems& items, TOrvoChannel channel, const TOrvoCalibMasters& masters)
{
    // What is not done yet is not waited for: the evaluation does it, and can be stopped.
    cancel_ = true;
    Wait();
    ++adoptions_;
    if (channel != ahead_.Options.Channel || masters.Valid)
        return 0;
    int32_t adopted = 0;
    for (size_t i = 0; i < items.size() && i < ahead_.Items.size(); ++i)
    {
        TFoucaultImageItem& item = items[i];
        TFoucaultImageItem& done = ahead_.Items[i];
        // A series evaluated ahead may have prepared an image again in the channel of the
        // series; only an image as its own preparation gave it is handed out here.
        if (!item.Enabled || item.Prepared || !done.Prepared || done.ChannelUsed != files_[i].Channel ||
            !FileUnchanged(i, item.FileName))
            continue;
        item.Prepared = true;
        item.Data = std::move(done.Data);
        item.Bin = done.Bin;
        item.ChannelUsed = done.ChannelUsed;
        item.Exposure = done.Exposure;
        item.Info = done.Info;
        item.Error.clear();
        // The series result still stands with the image handed out: it is the same image.
        done.Prepared = false;
        files_[i].HandedOut = true;
        ++adopted;
    }
    return adopted;
}

bool TImagePrefetch::TakeSeries(TImageEvaluation& input, TImageSeriesResult& result)
{
    Wait();
    // Only the first evaluation may take the series over: the images of a later one may have
    // been changed by the evaluation before it.
    bool same = seriesDone_ && adoptions_ <= 1 && !input.Masters.Valid && input.Mirror == ahead_.Mirror &&
                input.Zones == ahead_.Zones && input.Options == ahead_.Options &&
                input.SingleImage == ahead_.SingleImage && input.Items.size() == ahead_.Items.size();
    // An enabled item is unprepared, or prepared by Adopt from the image the series used.
    for (size_t i = 0; same && i < input.Items.size(); ++i)
    {
        const TFoucaultImageItem& item = input.Items[i];
        const TFoucaultImageItem& done = ahead_.Items[i];
        same = item.FileName == done.FileName && item.KnifeMm == done.KnifeMm && item.Enabled == done.Enabled &&
               (!item.Enabled || ((!item.Prepared || files_[i].HandedOut) && FileUnchanged(i, item.FileName)));
    }
    if (same)
    {
        for (size_t i = 0; i < input.Items.size(); ++i)
            if (input.Items[i].Enabled && !files_[i].HandedOut)
                input.Items[i] = std::move(ahead_.Items[i]);
        result = std::move(series_);
    }
    Drop();
    return same;
}

} // namespace foucault
