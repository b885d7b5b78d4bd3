#include "foucault/engine/FoucaultPrefetch.h"

#include "platform/os/Files.h"
#include "platform/os/Parallel.h"

#include <string>
#include <utility>

namespace foucault
{

TImagePrefetch::~TImagePrefetch()
{
    Wait();
}

void TImagePrefetch::Wait()
{
    thread_.Join();
}

void TImagePrefetch::Start(const TFoucaultImageItems& items, TOrvoChannel channel)
{
    Wait();
    prepared_.clear();
    prepared_.resize(items.size());
    channel_ = channel;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Enabled && !items[i].Prepared)
            prepared_[i].Item.FileName = items[i].FileName;
    thread_ = platform::StartThread(
        [this]
        {
            try
            {
                PrepareAll();
            }
            catch (...)
            {
                // What was not prepared is prepared by the evaluation, which meets the failure.
            }
        });
}

void TImagePrefetch::PrepareAll()
{
            platform::ParallelChunks(0, int64_t(prepared_.size()) - 1, 1, platform::ProcessorCount(),
                                     [this](int64_t lo, int64_t hi)
                                     {
                                         for (int64_t i = lo; i <= hi; ++i)
                                         {
                                             TPrepared& p = prepared_[size_t(i)];
                                             if (p.Item.FileName.empty())
                                                 continue;
                                             // The file as it is before it is read: a change while
                                             // it is read shows at the adoption.
                                             const platform::TFileInfo info = platform::QueryFileInfo(p.Item.FileName);
                                             if (!info.exists || info.isDirectory)
                                                 continue;
                                             std::string error;
                                             PrepareFoucaultImage(error, p.Item, channel_, TOrvoCalibMasters{});
                                             p.Ready = error.empty() && p.Item.Prepared;
                                             p.Size = info.size;
                                             p.Seconds = info.mtimeSeconds;
                                             p.Nanoseconds = info.mtimeNanoseconds;
                                         }
                                     });
}

int32_t TImagePrefetch::Adopt(TFoucaultImageItems& items, TOrvoChannel channel, const TOrvoCalibMasters& masters)
{
    Wait();
    std::vector<TPrepared> prepared = std::move(prepared_);
    prepared_.clear();
    if (channel != channel_ || masters.Valid)
        return 0;
    int32_t adopted = 0;
    for (size_t i = 0; i < items.size() && i < prepared.size(); ++i)
    {
        TFoucaultImageItem& item = items[i];
        TPrepared& p = prepared[i];
        if (!p.Ready || !item.Enabled || item.Prepared || item.FileName != p.Item.FileName)
            continue;
        const platform::TFileInfo info = platform::QueryFileInfo(item.FileName);
        if (!info.exists || info.size != p.Size || info.mtimeSeconds != p.Seconds ||
            info.mtimeNanoseconds != p.Nanoseconds)
            continue;
        item.Prepared = true;
        item.Data = std::move(p.Item.Data);
        item.Bin = p.Item.Bin;
        item.ChannelUsed = p.Item.ChannelUsed;
        item.Exposure = p.Item.Exposure;
        item.Info = std::move(p.Item.Info);
        item.Error.clear();
        ++adopted;
    }
    return adopted;
}

} // namespace foucault
