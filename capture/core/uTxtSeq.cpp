/*
 * Defines the sequencer's messages as non-const objects and gathers their addresses in a table,
 * through which a replaced text becomes visible to every user of the entry. Some entries are
 * complete sentences, others are format strings whose placeholders bind the calling code.
 */
#include "capture/core/uTxtSeq.h"

namespace capture::utxtseq
{

TResourceString rshorizonnotform{"utxtseq.rshorizonnotform", "Horizon: \"%s\" is not in the form azimuth:altitude"};
TResourceString rshorizoninvalid{
    "utxtseq.rshorizoninvalid",
    "Horizon: invalid value \"%s\" (azimuth 0\u2013360, altitude \u221290\u201390, decimal point)"};
TResourceString rsfiledoesnotexist{"utxtseq.rsfiledoesnotexist", "File does not exist: "};
TResourceString rsfilenosequence{"utxtseq.rsfilenosequence", "File does not contain a OrvoCapture sequence: "};
// All three counts are %s, so they have to be passed as text, not as integers.
TResourceString rsplantoolarge{"utxtseq.rsplantoolarge",
                               "The sequence plan is too large (%s frames in %s blocks, at most %s blocks)"};
TResourceString rsuncover{"utxtseq.rsuncover", "Uncover the telescope (light frames follow)."};
TResourceString rscover{"utxtseq.rscover", "Cover the telescope (frames follow: %s)."};
TResourceString rsflatpanel{"utxtseq.rsflatpanel", "Prepare a flat panel / evenly lit field (flat frames follow)."};
TResourceString rsnomeasuredpoint{"utxtseq.rsnomeasuredpoint", "no measured point"};
TResourceString rstoofewpoints{"utxtseq.rstoofewpoints", "too few measured points (%d)"};
TResourceString rssingular{"utxtseq.rssingular", "cannot fit (singular system)"};
TResourceString rsnominimum{"utxtseq.rsnominimum",
                            "the curve has no minimum (not a V-curve \u2013 small range or noise)"};

const std::vector<TResourceString*>& Table()
{
    // Built on the first call; it stores pointers, so later changes to an entry show through it.
    static const std::vector<TResourceString*> table = {
        &rshorizonnotform, &rshorizoninvalid, &rsfiledoesnotexist, &rsfilenosequence, &rsplantoolarge, &rsuncover,
        &rscover,          &rsflatpanel,      &rsnomeasuredpoint,  &rstoofewpoints,   &rssingular,     &rsnominimum};
    return table;
}

} // namespace capture::utxtseq
