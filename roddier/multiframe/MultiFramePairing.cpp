/*
 * Matches INTRA with EXTRA frames: the used frames become two lists of keys, every combination of
 * the two is rated, and the acceptable ones are taken greedily from the smallest difference on.
 * The Taken flags in the keys link the selection with the report of frames left over, so the
 * report must run last. In manual mode no keys are built and the pair numbers alone decide. The
 * sign check stands apart from this path, because the pairing compares magnitudes and does not
 * look at the sign of a defocus.
 */
#include "roddier/multiframe/MultiFramePairing.h"

#include "platform/classlib/FloatText.h"
#include "platform/classlib/Format.h"
#include "roddier/multiframe/MultiFrameReconstruction.h"

#include <algorithm>
#include <cmath>

namespace roddier
{

double CandidateDifference(const TPairingKey& intra, const TPairingKey& extra, const TMultiFrameOptions& options,
                           bool& asymmetric)
{
    // The rules below run from the special to the general and the first that applies decides. A
    // result of 0 is a perfect match, so callers must test for d >= 0 and not for d > 0.
    asymmetric = false;
    const bool intraUnknown = intra.Source == TDefocusSource::dsUnknown;
    const bool extraUnknown = extra.Source == TDefocusSource::dsUnknown;
    // One known and one unknown defocus give no meaningful difference: the unknown key holds 0,
    // which would read as a real distance.
    if (intraUnknown != extraUnknown)
        return -1;
    if (intraUnknown)
        return 0; // frames without any defocus always pair, in load order
    const double t = options.PairingToleranceMm;
    const double d = std::fabs(intra.Defocus - extra.Defocus), mean = (intra.Defocus + extra.Defocus) / 2;
    // A defocus derived from a disc widens the limit to 15 % of the mean when that exceeds the
    // tolerance. Derived values 2.0 and 2.2 mm have the mean 2.1 and the limit 0.315, so their
    // difference of 0.2 still pairs, and as a symmetric pair in either automatic mode.
    if (intra.Source == TDefocusSource::dsDiscDerived || extra.Source == TDefocusSource::dsDiscDerived)
        return d <= std::max(t, 0.15 * mean) ? d : -1;
    // The 1e-12 admits a difference that equals the tolerance except for rounding: 1.05 - 1.0 is
    // slightly more than 0.05 in double arithmetic.
    if (d <= t + 1e-12)
        return d;
    // Asymmetry is the difference relative to the mean: 1.0 and 1.2 mm give 0.2 / 1.1 = 0.18. The
    // test mean > 0 comes first to keep the division valid.
    if (options.PairingMode == TPairingMode::pmAllowAsymmetric && mean > 0 && d / mean <= options.MaxAsymmetry + 1e-12)
    {
        asymmetric = true;
        return d;
    }
    return -1;
}

namespace
{

// A permitted combination; IntraKey and ExtraKey are positions in the key lists, not frame
// indices.
struct TCandidate
{
    int32_t IntraKey = 0;
    int32_t ExtraKey = 0;
    double Difference = 0;
    int32_t OrderDistance = 0;
    int32_t Asymmetric = 0;
};

// The unpaired entries of one kind: the keys not taken, with the nearest free key of the other.
void ReportUnpaired(const TPairingKeys& keys, const TPairingKeys& others, const TMultiFrameOptions& options,
                    const char* surplus, const char* nearest, TUnpairedFrameArray& unpaired)
{
    for (const TPairingKey& k : keys)
    {
        if (k.Taken)
            continue;
        // A negative best means that no free partner of the other kind exists, which selects the
        // surplus text; otherwise the text states the smallest distance found.
        double best = -1;
        for (const TPairingKey& o : others)
            if (!o.Taken && (best < 0 || std::fabs(k.Defocus - o.Defocus) < best))
                best = std::fabs(k.Defocus - o.Defocus);
        unpaired.push_back({k.FrameIndex, best < 0
                                              ? std::string(surplus)
                                              : platform::Format(nearest, {best, options.PairingToleranceMm,
                                                                           PairingModeName(options.PairingMode)})});
    }
}

} // namespace

// Appends to pairs and unpaired without clearing them, and expects keys whose Taken flag is still
// false.
void PairKeys(TPairingKeys& intra, TPairingKeys& extra, const TMultiFrameOptions& options, TFramePairIndexArray& pairs,
              TUnpairedFrameArray& unpaired, std::string& warnings)
{
    int32_t derived = 0, unknown = 0;
    for (const TPairingKeys* list : {&intra, &extra})
        for (const TPairingKey& k : *list)
        {
            derived += k.Source == TDefocusSource::dsDiscDerived ? 1 : 0;
            unknown += k.Source == TDefocusSource::dsUnknown ? 1 : 0;
        }
    if (derived > 0)
        AppendMessage(warnings, platform::Format("%d frame(s) without defocus: paired by the disc-derived defocus as "
                                                 "symmetric pairs",
                                                 {derived}));
    if (unknown > 0)
        AppendMessage(
            warnings,
            platform::Format("%d frame(s) without defocus and without disc geometry: paired in load order", {unknown}));

    std::vector<TCandidate> candidates;
    for (size_t i = 0; i < intra.size(); ++i)
        for (size_t e = 0; e < extra.size(); ++e)
        {
            bool asymmetric = false;
            const double d = CandidateDifference(intra[i], extra[e], options, asymmetric);
            if (d >= 0)
                candidates.push_back(
                    {int32_t(i), int32_t(e), d, std::abs(intra[i].Order - extra[e].Order), asymmetric ? 1 : 0});
        }
    // The greedy loop below follows this order, so the sort decides which frames end up together.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&intra](const TCandidate& a, const TCandidate& b)
                     {
                         if (std::fabs(a.Difference - b.Difference) > 1e-9)
                             return a.Difference < b.Difference;
                         // Equal differences are settled by position: with two INTRA and two EXTRA
                         // frames all at 2 mm, the first pairs with the first and the second with
                         // the second.
                         if (a.OrderDistance != b.OrderDistance)
                             return a.OrderDistance < b.OrderDistance;
                         return intra[size_t(a.IntraKey)].Order < intra[size_t(b.IntraKey)].Order;
                     });
    // The closest match wins, not the largest number of pairs. With INTRA 2.0 and 2.1, EXTRA 2.1
    // and 2.2 and a tolerance of 0.15, the pair 2.1/2.1 is taken first and 2.0 and 2.2 stay
    // unpaired.
    for (const TCandidate& c : candidates)
    {
        TPairingKey &a = intra[size_t(c.IntraKey)], &b = extra[size_t(c.ExtraKey)];
        if (a.Taken || b.Taken)
            continue;
        a.Taken = b.Taken = true;
        pairs.push_back({a.FrameIndex, b.FrameIndex, c.Asymmetric ? TPairKind::pkAsymmetric : TPairKind::pkSymmetric});
    }
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const TFramePairIndex& a, const TFramePairIndex& b) { return a.IntraFrame < b.IntraFrame; });
    // Needs the final Taken flags; surplus INTRA frames are listed before surplus EXTRA frames.
    ReportUnpaired(intra, extra, options, "no free EXTRA frame left (surplus INTRA)",
                   "nearest free EXTRA differs by %.4f mm (tolerance %.4f mm, mode %s)", unpaired);
    ReportUnpaired(extra, intra, options, "no free INTRA frame left (surplus EXTRA)",
                   "nearest free INTRA differs by %.4f mm (tolerance %.4f mm, mode %s)", unpaired);
}

void AppendMessage(std::string& text, const std::string& message)
{
    if (message.empty())
        return;
    if (!text.empty())
        text += "; ";
    text += message;
}

void PairFramesManually(const TRoddierFrameArray& frames, TFramePairIndexArray& pairs, TUnpairedFrameArray& unpaired)
{
    pairs.clear();
    unpaired.clear();
    std::vector<bool> handled(frames.size(), false);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (!frames[i].Use || handled[i])
            continue;
        // The defocus plays no part here; a number of 0 or less counts as not assigned.
        const int32_t id = frames[i].PairId;
        if (id <= 0)
        {
            handled[i] = true;
            unpaired.push_back({int32_t(i), "manual pairing: no pair number assigned"});
            continue;
        }
        std::vector<int32_t> members;
        int32_t intra = -1, extra = -1, intraCount = 0, extraCount = 0;
        // Gathers the whole group of this number in one pass, frame i included. Starting at i
        // suffices, because earlier used frames with the same number would already have handled
        // this one.
        for (size_t j = i; j < frames.size(); ++j)
        {
            if (!frames[j].Use || handled[j] || frames[j].PairId != id)
                continue;
            handled[j] = true;
            members.push_back(int32_t(j));
            if (frames[j].Kind == TRoddierFrameKind::rfkIntra)
            {
                if (intraCount++ == 0)
                    intra = int32_t(j);
            }
            else if (extraCount++ == 0)
                extra = int32_t(j);
        }
        // The stored indices are the first of each kind and count only when both counts are 1. One
        // INTRA and two EXTRA frames under one number leave all three unpaired with the same
        // reason.
        if (intraCount == 1 && extraCount == 1)
            pairs.push_back({intra, extra, TPairKind::pkManual});
        else
            for (const int32_t m : members)
                unpaired.push_back(
                    {m, platform::Format("manual pair %d has %d INTRA and %d EXTRA frame(s), exactly one of each is "
                                         "required",
                                         {id, intraCount, extraCount})});
    }
}

std::string CheckDefocusSigns(const TRoddierFrameArray& frames)
{
    int32_t ip = 0, in = 0, ep = 0, en = 0;
    for (const TRoddierFrame& f : frames)
    {
        if (!f.Use || f.SignedDefocusMm == 0)
            continue;
        const bool positive = f.SignedDefocusMm > 0;
        if (f.Kind == TRoddierFrameKind::rfkIntra)
            (positive ? ip : in) += 1;
        else
            (positive ? ep : en) += 1;
    }
    std::string text;
    if (ip + in + ep + en == 0)
        return text;
    auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    // The majority sign of each kind; 0 means a tie or no signed frame. Two positive and one
    // negative INTRA frame give sign(2 - 1) = 1.
    int32_t intraSign = sign(ip - in), extraSign = sign(ep - en);
    // With the same majority on both sides the signs cannot tell the kinds apart, so no single
    // frame is blamed and only a mixture within a kind is mentioned.
    if (intraSign != 0 && intraSign == extraSign)
    {
        if ((ip > 0 && in > 0) || (ep > 0 && en > 0))
            text = "defocus signs are mixed within INTRA or EXTRA frames although both groups have the same majority "
                   "sign; check the labels";
        return text;
    }
    // A kind without a majority is expected to have the opposite sign of the other. If both are 0
    // they stay 0, and every signed frame is then listed.
    if (intraSign == 0)
        intraSign = -extraSign;
    if (extraSign == 0)
        extraSign = -intraSign;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const TRoddierFrame& f = frames[i];
        if (!f.Use || f.SignedDefocusMm == 0)
            continue;
        const int32_t expected = f.Kind == TRoddierFrameKind::rfkIntra ? intraSign : extraSign;
        if (sign(f.SignedDefocusMm > 0 ? 1 : -1) != expected)
            AppendMessage(text, platform::Format("%s: defocus sign %s mm contradicts the %s label (swapped planes?)",
                                                 {FrameLabel(frames, int32_t(i)),
                                                  platform::FormatFloat("+0.0000;-0.0000", f.SignedDefocusMm),
                                                  FrameKindName(f.Kind)}));
    }
    return text;
}

std::string UnpairedFramesText(const TRoddierFrameArray& frames, const TUnpairedFrameArray& unpaired)
{
    std::string text;
    for (const TUnpairedFrame& u : unpaired)
        if (u.FrameIndex >= 0 && size_t(u.FrameIndex) < frames.size())
            AppendMessage(text, FrameLabel(frames, u.FrameIndex) + ": " + u.Reason);
    return text;
}

TPairingKey PairingDefocus(const TRoddierFrame& frame, const TRoddierInstrument& instrument, double obstruction)
{
    TPairingKey key;
    if (std::fabs(frame.DefocusMm) > 0)
    {
        key.Defocus = std::fabs(frame.DefocusMm);
        key.Source = TDefocusSource::dsFrame;
        return key;
    }
    // Frames that fall back to the instrument share one magnitude, so they differ by 0 and their
    // position decides.
    if (std::fabs(instrument.DefocusMm) > 0)
    {
        key.Defocus = std::fabs(instrument.DefocusMm);
        key.Source = TDefocusSource::dsInstrument;
        return key;
    }
    double diameter = frame.DiscDiameterPx;
    // The negated test also catches NaN. The image is measured only here, after all entered values
    // have failed.
    if (!(diameter > 0))
    {
        diameter = 0;
        TDiscMeasurement m;
        if (frame.Image.Width() > 0 && MeasureDisc(frame.Image, m, obstruction) && m.Valid)
            diameter = m.Diameter;
    }
    // Without a positive result the key keeps its defaults, 0 and dsUnknown.
    const double derived = DiscDerivedDefocus(instrument, diameter);
    if (derived > 0)
    {
        key.Defocus = derived;
        key.Source = TDefocusSource::dsDiscDerived;
    }
    return key;
}

void PairFrames(const TRoddierFrameArray& frames, const TRoddierInstrument& instrument,
                const TMultiFrameOptions& options, double obstruction, TFramePairIndexArray& pairs,
                TUnpairedFrameArray& unpaired, std::string& warnings)
{
    pairs.clear();
    unpaired.clear();
    if (options.PairingMode == TPairingMode::pmManual)
    {
        PairFramesManually(frames, pairs, unpaired);
        return;
    }
    TPairingKeys intra, extra;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (!frames[i].Use)
            continue;
        TPairingKey key = PairingDefocus(frames[i], instrument, obstruction);
        key.FrameIndex = int32_t(i);
        TPairingKeys& list = frames[i].Kind == TRoddierFrameKind::rfkIntra ? intra : extra;
        // Taken before the push, so it counts the used frames of this kind from 0; disabled frames
        // leave no gap.
        key.Order = int32_t(list.size());
        list.push_back(key);
    }
    PairKeys(intra, extra, options, pairs, unpaired, warnings);
}

} // namespace roddier
