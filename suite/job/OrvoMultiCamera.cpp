/*
 * Handles the frames of several cameras through the extras of the job's images. TagCameraSequences
 * comes first and copies the camera id and sequence number from the files into extras; the
 * functions after it read only those extras, so an untagged image is passed over.
 * SelectCameraImages switches the use of the frames, and PairIntraExtra builds on it before it
 * writes the side and pair extras. The changes are made to the job in memory, and saving is left
 * to the caller.
 */
#include "suite/job/OrvoMultiCamera.h"

#include "framework/image/OrvoImageLoad.h"
#include "platform/classlib/FloatText.h"
#include "platform/classlib/Strings.h"

#include <algorithm>

namespace suite
{

namespace
{

const char* const kCamId = "CamId";
const char* const kMcSeq = "McSeq";

// Splits at the first "=", so a value may contain more of them, and takes the first line whose
// name matches without case: " McSeq = 12" gives "12". Lines without "=" are passed over.
bool KeywordValue(const std::vector<std::string>& list, const char* name, std::string& value)
{
    for (const std::string& line : list)
    {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(platform::Trim(line.substr(0, eq)), name))
        {
            value = platform::Trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// Text that is no number gives 0, which the callers treat as having no sequence number.
int32_t SeqOf(const std::string& text)
{
    int32_t v = 0;
    return platform::TryStrToInt(platform::Trim(text), v) ? v : 0;
}

} // namespace

// The outputs are filled only after both cards have passed.
bool ReadCamSeq(const std::string& FileName, std::string& CamId, int32_t& Seq)
{
    CamId.clear();
    Seq = 0;
    std::vector<std::string> list;
    std::string cam, seq;
    if (!framework::ReadImageKeywords(FileName, list) || !KeywordValue(list, "CAMID", cam) ||
        !KeywordValue(list, "MCSEQ", seq))
        return false;
    const int32_t n = SeqOf(seq);
    if (cam.empty() || n <= 0)
        return false;
    CamId = cam;
    Seq = n;
    return true;
}

// Images that already have a camera id are not opened, so existing ids are kept and a repeated
// call reads only the files still untagged.
int32_t TagCameraSequences(TOrvoJob& Job)
{
    int32_t tagged = 0;
    for (int32_t i = 0; i < int32_t(Job.Images.size()); ++i)
    {
        if (!Job.GetImageExtra(i, kCamId).empty())
            continue;
        std::string cam;
        int32_t seq = 0;
        if (!ReadCamSeq(Job.ImageFullPath(i), cam, seq))
            continue;
        Job.SetImageExtra(i, kCamId, cam);
        Job.SetImageExtra(i, kMcSeq, std::to_string(seq));
        ++tagged;
    }
    return tagged;
}

// Of ids that differ only in case, the spelling of the earliest image is kept.
void JobCameraIds(std::vector<std::string>& Ids, const TOrvoJob& Job)
{
    Ids.clear();
    for (int32_t i = 0; i < int32_t(Job.Images.size()); ++i)
    {
        const std::string cam = Job.GetImageExtra(i, kCamId);
        if (!cam.empty() &&
            std::none_of(Ids.begin(), Ids.end(), [&](const std::string& id) { return platform::SameText(id, cam); }))
            Ids.push_back(cam);
    }
    std::stable_sort(Ids.begin(), Ids.end(),
                     [](const std::string& a, const std::string& b) { return platform::CompareText(a, b) < 0; });
}

// Untagged images keep their use. Only manual rejections are lifted, so frames that are stacked or
// rejected otherwise stay as they are. A reference of another camera loses its mark here and later
// comes back as a plain used frame.
int32_t SelectCameraImages(TOrvoJob& Job, const std::string& CamId)
{
    int32_t count = 0;
    for (int32_t i = 0; i < int32_t(Job.Images.size()); ++i)
    {
        const std::string cam = Job.GetImageExtra(i, kCamId);
        if (cam.empty())
            continue;
        TOrvoImageUse& use = Job.Images[size_t(i)].Use;
        // For an empty CamId this never holds, so every tagged image reaches the restoring step
        // below.
        if (!CamId.empty() && cam != CamId)
        {
            if (use == TOrvoImageUse::oiuUsed || use == TOrvoImageUse::oiuReference)
                use = TOrvoImageUse::oiuRejectedManual;
            continue;
        }
        if (cam == CamId)
            ++count;
        if (use == TOrvoImageUse::oiuRejectedManual)
            use = TOrvoImageUse::oiuUsed;
    }
    return CamId.empty() ? 0 : count;
}

// Only the first check returns with the job untouched; the later errors come after the use of the
// images has been changed.
bool PairIntraExtra(TOrvoJob& Job, const std::string& IntraCam, const std::string& ExtraCam, int32_t& Pairs,
                    int32_t& Unpaired, std::string& Error)
{
    Pairs = 0;
    Unpaired = 0;
    Error.clear();
    if (IntraCam.empty() || ExtraCam.empty() || IntraCam == ExtraCam)
    {
        Error = "choose two different cameras for INTRA and EXTRA";
        return false;
    }
    if (SelectCameraImages(Job, IntraCam) == 0)
    {
        Error = "no image of the camera " + IntraCam;
        return false;
    }
    const int32_t n = int32_t(Job.Images.size());
    std::vector<std::string> extraSeqs;
    std::vector<int32_t> intraSeqs;
    for (int32_t i = 0; i < n; ++i)
    {
        const std::string cam = Job.GetImageExtra(i, kCamId);
        if (cam == ExtraCam)
        {
            // SelectCameraImages has just rejected this camera's frames along with all others, so
            // they are brought back here.
            if (Job.Images[size_t(i)].Use == TOrvoImageUse::oiuRejectedManual)
                Job.Images[size_t(i)].Use = TOrvoImageUse::oiuUsed;
            Job.SetImageExtra(i, "Side", "extra");
            const std::string seq = Job.GetImageExtra(i, kMcSeq);
            if (!seq.empty() && std::find(extraSeqs.begin(), extraSeqs.end(), seq) == extraSeqs.end())
                extraSeqs.push_back(seq);
        }
        else if (cam == IntraCam)
        {
            Job.SetImageExtra(i, "Side", "intra");
            intraSeqs.push_back(SeqOf(Job.GetImageExtra(i, kMcSeq)));
        }
    }
    // Sorted as text, "10" before "9", which is the order the binary search below needs, since it
    // looks for text too.
    std::sort(extraSeqs.begin(), extraSeqs.end());
    if (extraSeqs.empty())
    {
        Error = "no image of the camera " + ExtraCam;
        return false;
    }
    // A second pass, because a partner may stand later in the list. Pairs are counted on the intra
    // side only, unpaired frames on both: intra 1, 2, 3 and extra 2, 3, 4 give 2 pairs and 2
    // unpaired. A number of 0 never pairs.
    for (int32_t i = 0; i < n; ++i)
    {
        const std::string cam = Job.GetImageExtra(i, kCamId);
        const bool intra = cam == IntraCam;
        if (!intra && cam != ExtraCam)
            continue;
        const int32_t s = SeqOf(Job.GetImageExtra(i, kMcSeq));
        const std::string text = std::to_string(s);
        const bool partner = s > 0 && (intra ? std::binary_search(extraSeqs.begin(), extraSeqs.end(), text)
                                             : std::find(intraSeqs.begin(), intraSeqs.end(), s) != intraSeqs.end());
        if (partner)
        {
            Job.SetImageExtra(i, "PairId", text);
            if (intra)
                ++Pairs;
        }
        else
        {
            // The empty value removes the extra, so a pairing from an earlier call does not
            // linger.
            Job.SetImageExtra(i, "PairId", "");
            ++Unpaired;
        }
    }
    // With more than one pair this module's method is switched to the multi-frame one, in the
    // first "Set" section only. A missing or empty method is left alone.
    if (Job.Module == "OrvoRoddier" && Pairs > 1)
    {
        for (auto& section : Job.SetSections)
        {
            if (!platform::SameText(section.Name, "Set"))
                continue;
            for (auto& [key, value] : section.Values)
            {
                if (platform::SameText(key, "Method") && !value.empty())
                    value = "multiframe";
            }
            break;
        }
    }
    if (Pairs == 0)
        Error = "no frame of " + IntraCam + " has a partner of the same MCSEQ in " + ExtraCam;
    return Pairs > 0;
}

} // namespace suite
