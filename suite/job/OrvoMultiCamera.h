#pragma once
// Frames of synchronised cameras in a job: the CAMID and MCSEQ cards copied into the images'
// extras, the cameras present, restricting the job to one camera, and pairing an intra-focal
// camera with an extra-focal one frame by frame.

#include "suite/job/OrvoJob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace suite
{

// True with the trimmed CAMID and MCSEQ (> 0) of an image file; else "" and 0.
bool ReadCamSeq(const std::string& FileName, std::string& CamId, int32_t& Seq);
// Tags every image without a CamId extra whose file carries both cards; returns how many.
int32_t TagCameraSequences(TOrvoJob& Job);
// The distinct CamId extras, sorted without case (a duplicate in other case is dropped).
void JobCameraIds(std::vector<std::string>& Ids, const TOrvoJob& Job);
// Rejects by hand the used frames of other cameras and restores the chosen camera's (all for an
// empty CamId); returns the number of images of that camera.
int32_t SelectCameraImages(TOrvoJob& Job, const std::string& CamId);
// Marks the two cameras' frames intra and extra and pairs them by MCSEQ; false with Error when
// no pair results.
bool PairIntraExtra(TOrvoJob& Job, const std::string& IntraCam, const std::string& ExtraCam, int32_t& Pairs,
                    int32_t& Unpaired, std::string& Error);

} // namespace suite
