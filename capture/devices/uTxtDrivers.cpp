#include "capture/devices/uTxtDrivers.h"

namespace capture::utxtdrivers
{

TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};

TResourceString rsascomobjectisnotcreated{"utxtdrivers.rsascomobjectisnotcreated", "ASCOM: object is not created"};
TResourceString rsthedriverdoesnothavethismember{"utxtdrivers.rsthedriverdoesnothavethismember",
                                                 ": the driver does not have this member"};
TResourceString rsnotimplemented{"utxtdrivers.rsnotimplemented", ": not implemented"};
// The Windows text names 64-bit programs and 32-bit drivers; on Linux a driver that cannot be
// created is one the registry file does not list, so the text names that file.
TResourceString rsdriverisnotregistered{"utxtdrivers.rsdriverisnotregistered", "Driver %s is not registered in %s"};
TResourceString rscannotcreatedriver{"utxtdrivers.rscannotcreatedriver", "Cannot create driver %s: %s"};
TResourceString rscoinitializeexfailed{"utxtdrivers.rscoinitializeexfailed", "CoInitializeEx failed (0x%.8x)"};
TResourceString rsimagearraynotanarray{"utxtdrivers.rsimagearraynotanarray",
                                       "ImageArray: driver did not return an array"};
TResourceString rsimagearraydimensions{"utxtdrivers.rsimagearraydimensions",
                                       "ImageArray: unsupported number of dimensions %d"};
TResourceString rsimagearrayelementtype{"utxtdrivers.rsimagearrayelementtype",
                                        "ImageArray: unsupported element type %d"};
TResourceString rsmountdoesnotsupportpulseguiding{"utxtdrivers.rsmountdoesnotsupportpulseguiding",
                                                  "Mount does not support pulse guiding"};
TResourceString rsfilternumber{"utxtdrivers.rsfilternumber", "Filter %d"};
TResourceString rssyscaminvalidregion{"utxtdrivers.rssyscaminvalidregion", "System camera: invalid frame region"};
TResourceString rssyscamincompleteframe{"utxtdrivers.rssyscamincompleteframe", "System camera: incomplete frame"};
TResourceString rssyscamunsupportedformat{"utxtdrivers.rssyscamunsupportedformat",
                                          "System camera: unsupported pixel format"};
TResourceString rsmjpgframesize{"utxtdrivers.rsmjpgframesize", "MJPG: the frame size does not match the format"};
TResourceString rssyscamcannotopen{"utxtdrivers.rssyscamcannotopen",
                                   "The system camera cannot be opened (error %x). Is it used by another program?"};
TResourceString rssyscamnoformat{"utxtdrivers.rssyscamnoformat", "The system camera has no supported video format"};
TResourceString rssyscamformatnotset{"utxtdrivers.rssyscamformatnotset",
                                     "The camera format %s cannot be set (error %x)"};
TResourceString rssyscamnotopen{"utxtdrivers.rssyscamnotopen", "The system camera is not open"};
TResourceString rssyscamreadfailed{"utxtdrivers.rssyscamreadfailed",
                                   "Reading a frame from the system camera failed (error %x)"};
TResourceString rsnosystemcamera{"utxtdrivers.rsnosystemcamera", "No system camera found"};
TResourceString rssyscamnoresponse{"utxtdrivers.rssyscamnoresponse", "The system camera did not respond"};
TResourceString rscameraframesizechanged{"utxtdrivers.rscameraframesizechanged",
                                         "The camera frame size changed (%d × %d)"};
TResourceString rssystemcamera{"utxtdrivers.rssystemcamera", "System camera (%s): %s"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsrated,
                                                        &rsmountdoesnotsupportmanualmotion2,
                                                        &rsascomobjectisnotcreated,
                                                        &rsthedriverdoesnothavethismember,
                                                        &rsnotimplemented,
                                                        &rsdriverisnotregistered,
                                                        &rscannotcreatedriver,
                                                        &rscoinitializeexfailed,
                                                        &rsimagearraynotanarray,
                                                        &rsimagearraydimensions,
                                                        &rsimagearrayelementtype,
                                                        &rsmountdoesnotsupportpulseguiding,
                                                        &rsfilternumber,
                                                        &rssyscaminvalidregion,
                                                        &rssyscamincompleteframe,
                                                        &rssyscamunsupportedformat,
                                                        &rsmjpgframesize,
                                                        &rssyscamcannotopen,
                                                        &rssyscamnoformat,
                                                        &rssyscamformatnotset,
                                                        &rssyscamnotopen,
                                                        &rssyscamreadfailed,
                                                        &rsnosystemcamera,
                                                        &rssyscamnoresponse,
                                                        &rscameraframesizechanged,
                                                        &rssystemcamera};
    return table;
}

} // namespace capture::utxtdrivers
