/*
 * Defines the English texts of the camera, mount, focuser and filter wheel drivers as changeable
 * global objects, and lists their addresses in one table. Driver code reads an entry's Text at the
 * moment it needs the message; a translation walks Table(), finds an entry by its Id and
 * overwrites Text in place, so both work on the same objects. Nothing here locks, so the texts
 * have to be replaced before other threads read them. The strings are built during static
 * initialisation, so start-up code of another source file cannot count on them being ready. A new
 * text needs its declaration, its definition and its line in the table.
 */
#include "capture/core/uTxtDrivers.h"

namespace capture::utxtdrivers
{

// The placeholders are of the printf kind, and the text is their only description: a translation
// has to keep their number, types and order, because the arguments are passed by position. With 3
// this one reads "rate 3".
TResourceString rsrated{"utxtdrivers.rsrated", "rate %d"};
// MoveAxis is the name of the ASCOM method, not an English word, so a translation leaves it as it
// is. The Id repeats the variable name including the final 2; the two have to stay in step by
// hand, since the compiler does not compare them.
TResourceString rsmountdoesnotsupportmanualmotion2{"utxtdrivers.rsmountdoesnotsupportmanualmotion2",
                                                   "Mount does not support manual motion (MoveAxis)"};
// The two camera simulators differ for the user only in the word in brackets, so a translation has
// to keep the two texts distinct.
TResourceString rssimulatorcolor{"utxtdrivers.rssimulatorcolor", "Simulator (color)"};
TResourceString rssimulatormono{"utxtdrivers.rssimulatormono", "Simulator (mono)"};
// Describes the simulator as a device, while the two entries above tell the colour and mono
// variants apart.
TResourceString rsbuiltincamerasimulator{"utxtdrivers.rsbuiltincamerasimulator", "Built-in camera simulator"};
// Reports a state rather than a device: the simulator exists but has not been connected. The
// wording does not say which kind of simulator it is, so it fits each of them.
TResourceString rssimulatorisnotconnected{"utxtdrivers.rssimulatorisnotconnected", "Simulator is not connected"};
TResourceString rsframeisnotready{"utxtdrivers.rsframeisnotready", "Frame is not ready"};
TResourceString rsbuiltinmountsimulator{"utxtdrivers.rsbuiltinmountsimulator", "Built-in mount simulator"};
TResourceString rsequatorialmountsimulator{"utxtdrivers.rsequatorialmountsimulator", "Equatorial mount simulator"};
// Written without the word simulator, so the sentence reads correctly for a real mount too.
TResourceString rsmountisparked{"utxtdrivers.rsmountisparked", "Mount is parked"};
TResourceString rsbuiltinfocusersimulator{"utxtdrivers.rsbuiltinfocusersimulator", "Built-in focuser simulator"};
// The bracket tells the user about a link between two devices: moving this focuser changes the
// sharpness of the simulated camera's picture. Without it, a blurred simulator image would look
// like an error.
TResourceString rsfocusersimulatordefocusesthecamerasimulator{
    "utxtdrivers.rsfocusersimulatordefocusesthecamerasimulator", "Focuser simulator (defocuses the camera simulator)"};
TResourceString rsbuiltinfilterwheelsimulator{"utxtdrivers.rsbuiltinfilterwheelsimulator",
                                              "Built-in filter wheel simulator"};
// Takes the rejected position as a number. Two later entries, rsinvalidfilterposition and
// rsindiinvalidfilterposition, have the same English text but their own Ids, so a translation has
// to cover the three separately; changing one leaves the others as they were.
TResourceString rsinvalidfilterpositiond{"utxtdrivers.rsinvalidfilterpositiond", "Invalid filter position %d"};

// From here on come the texts for ASCOM drivers, which are reached through COM objects. This one
// stands for a call made while there is no driver object to receive it.
TResourceString rsascomobjectisnotcreated{"utxtdrivers.rsascomobjectisnotcreated", "ASCOM: object is not created"};
// Starts with a colon because it is the tail of a message: the name of the member comes directly
// before it, as in "CanPark: the driver does not have this member". A translation has to keep the
// colon and the blank after it.
TResourceString rsthedriverdoesnothavethismember{"utxtdrivers.rsthedriverdoesnothavethismember",
                                                 ": the driver does not have this member"};
// Also a tail that follows a member name. It is kept apart from the entry above because a driver
// can have a member and still answer that it is not implemented, which is a different finding for
// the user.
TResourceString rsnotimplemented{"utxtdrivers.rsnotimplemented", ": not implemented"};
// The Windows text names 64-bit programs and 32-bit drivers; on Linux a driver that cannot be
// created is one the registry file does not list, so the text names that file.
TResourceString rsdriverisnotregistered{"utxtdrivers.rsdriverisnotregistered", "Driver %s is not registered in %s"};
// The first %s is the driver, the second the reason. Both are strings, so a translation that swaps
// them would still format without complaint and merely show the reason as the driver's name.
TResourceString rscannotcreatedriver{"utxtdrivers.rscannotcreatedriver", "Cannot create driver %s: %s"};
TResourceString rscoinitializeexfailed{"utxtdrivers.rscoinitializeexfailed", "CoInitializeEx failed (0x%.8x)"};
// This and the next two texts follow the order in which an ASCOM image can be rejected: it is no
// array at all, it has an unexpected number of dimensions, or its elements have a type that cannot
// be converted.
TResourceString rsimagearraynotanarray{"utxtdrivers.rsimagearraynotanarray",
                                       "ImageArray: driver did not return an array"};
// Shows the number of dimensions that was found. An ASCOM ImageArray has two dimensions for a mono
// picture and three when there are colour planes, so a value such as 1 or 4 points to the driver.
TResourceString rsimagearraydimensions{"utxtdrivers.rsimagearraydimensions",
                                       "ImageArray: unsupported number of dimensions %d"};
// The type is shown as a plain decimal number, not as a name; whoever looks it up has to search
// for the decimal value.
TResourceString rsimagearrayelementtype{"utxtdrivers.rsimagearrayelementtype",
                                        "ImageArray: unsupported element type %d"};
TResourceString rsmountdoesnotsupportpulseguiding{"utxtdrivers.rsmountdoesnotsupportpulseguiding",
                                                  "Mount does not support pulse guiding"};
// Makes a name out of a number, so position 3 gives "Filter 3". The INDI entry
// rsindifilterdefaultname has the same English text under its own Id; keep the two translations
// alike if the names should look the same for both kinds of wheel.
TResourceString rsfilternumber{"utxtdrivers.rsfilternumber", "Filter %d"};
// The system camera entries begin here. The prefix "System camera:" tells the user which driver
// speaks, since region, frame and format errors can come from other cameras as well.
TResourceString rssyscaminvalidregion{"utxtdrivers.rssyscaminvalidregion", "System camera: invalid frame region"};
TResourceString rssyscamincompleteframe{"utxtdrivers.rssyscamincompleteframe", "System camera: incomplete frame"};
TResourceString rssyscamunsupportedformat{"utxtdrivers.rssyscamunsupportedformat",
                                          "System camera: unsupported pixel format"};
// MJPG pictures carry their own size in the compressed data, so it can differ from the size in the
// chosen video format. The text reports that disagreement, not a damaged picture.
TResourceString rsmjpgframesize{"utxtdrivers.rsmjpgframesize", "MJPG: the frame size does not match the format"};
// The error is printed in hexadecimal without a 0x in front: the code 16 appears as 10. The same
// holds for the other system camera texts with %x, so a number from a log has to be read as
// hexadecimal. The closing question names a frequent cause, as a camera in use elsewhere often
// refuses to open.
TResourceString rssyscamcannotopen{"utxtdrivers.rssyscamcannotopen",
                                   "The system camera cannot be opened (error %x). Is it used by another program?"};
TResourceString rssyscamnoformat{"utxtdrivers.rssyscamnoformat", "The system camera has no supported video format"};
// The format comes first as text, the error code second as a number. If a translation turned the
// two around, the number would be taken for a string, which printf formatting does not survive.
TResourceString rssyscamformatnotset{"utxtdrivers.rssyscamformatnotset",
                                     "The camera format %s cannot be set (error %x)"};
TResourceString rssyscamnotopen{"utxtdrivers.rssyscamnotopen", "The system camera is not open"};
TResourceString rssyscamreadfailed{"utxtdrivers.rssyscamreadfailed",
                                   "Reading a frame from the system camera failed (error %x)"};
// No device is present, in contrast to rssyscamnoresponse, where there is one but it stays silent.
// The two call for different action by the user, so their translations should not run together.
TResourceString rsnosystemcamera{"utxtdrivers.rsnosystemcamera", "No system camera found"};
TResourceString rssyscamnoresponse{"utxtdrivers.rssyscamnoresponse", "The system camera did not respond"};
// Width and height, as in "1280 × 720". The × is not an ASCII character: in UTF-8 it takes two
// bytes, so this file has to be read as UTF-8 by the compiler, and Text.size() counts bytes rather
// than characters. The same applies to the long dashes further down, with three bytes each.
TResourceString rscameraframesizechanged{"utxtdrivers.rscameraframesizechanged",
                                         "The camera frame size changed (%d × %d)"};
// Two strings in a row: the part in brackets and the text after the colon. Nothing but their order
// tells them apart.
TResourceString rssystemcamera{"utxtdrivers.rssystemcamera", "System camera (%s): %s"};

// Vendor camera libraries (ZWO ASI, QHY).
TResourceString rslibrary{"utxtdrivers.rslibrary", "Library "};
// Completes rslibrary: "Library ", then the file name, then this text. The blanks at the end of
// the first and the start of this one are the only separators, so a translation that trims them
// would glue the words to the file name.
TResourceString rsnotfoundputitnextto{"utxtdrivers.rsnotfoundputitnextto", " not found. Put it next to orvocapture."};
// The library comes first, the function second. The function is looked up by name when the program
// runs, so an SDK library of another version can load and still lack it; hence the question in
// brackets.
TResourceString rsfunctionismissing{"utxtdrivers.rsfunctionismissing",
                                    "%s: function %s is missing (different SDK version?)"};
// The ASI texts from here to rsasigeneralerror put the result codes of the ZWO library into words.
// They are short and in lower case because they are made to stand at the end of a longer message,
// after a colon.
TResourceString rsasiok{"utxtdrivers.rsasiok", "OK"};
TResourceString rsasiinvalidindex{"utxtdrivers.rsasiinvalidindex", "invalid index"};
TResourceString rsasiinvalidid{"utxtdrivers.rsasiinvalidid", "invalid ID"};
TResourceString rsasiinvalidcontrol{"utxtdrivers.rsasiinvalidcontrol", "invalid control"};
// The library answers that the camera has not been opened, while the next entry means that it was
// there and has gone. The first is a matter of call order, the second of cable or power.
TResourceString rsasicameraclosed{"utxtdrivers.rsasicameraclosed", "camera is not open"};
TResourceString rsasicameraremoved{"utxtdrivers.rsasicameraremoved", "camera disconnected"};
TResourceString rsasiinvalidpath{"utxtdrivers.rsasiinvalidpath", "invalid path"};
TResourceString rsasiinvalidfileformat{"utxtdrivers.rsasiinvalidfileformat", "invalid file format"};
// ROI is the region of interest, the part of the sensor that is read. This text concerns its size;
// rsasioutofboundary concerns where it starts, so a region may pass one check and fail the other.
TResourceString rsasiinvalidsize{"utxtdrivers.rsasiinvalidsize", "invalid ROI size"};
TResourceString rsasiinvalidimgtype{"utxtdrivers.rsasiinvalidimgtype", "unsupported image format"};
TResourceString rsasioutofboundary{"utxtdrivers.rsasioutofboundary", "start position out of range"};
TResourceString rsasitimeout{"utxtdrivers.rsasitimeout", "timeout"};
// Worded as an instruction because the code concerns the order of calls: the setting is refused as
// long as a capture runs, and goes through once it has been stopped.
TResourceString rsasiinvalidsequence{"utxtdrivers.rsasiinvalidsequence", "stop capturing first"};
TResourceString rsasibuffertoosmall{"utxtdrivers.rsasibuffertoosmall", "buffer too small"};
// This entry and the next name the two activities that can block a request, a running video and a
// running single exposure. Keeping them apart shows which one has to end first.
TResourceString rsasivideomodeactive{"utxtdrivers.rsasivideomodeactive", "video is running"};
TResourceString rsasiexposureinprogress{"utxtdrivers.rsasiexposureinprogress", "exposure is running"};
TResourceString rsasigeneralerror{"utxtdrivers.rsasigeneralerror", "general error"};
// For a result that has no wording of its own: the number follows directly after the blank, as in
// "code 42", so an unknown result still leaves something to search for.
TResourceString rsasicode{"utxtdrivers.rsasicode", "code "};
// The action goes into the first %s and the reason into the second. With rsexposurestart and
// rsasitimeout the message reads "ZWO exposure start: timeout".
TResourceString rsasierror{"utxtdrivers.rsasierror", "ZWO %s: %s"};
// From here to rsreadingvideo come names of actions that fit the %s before the colon in
// rsasierror. They are noun phrases in lower case; a translation needs a form that can stand in
// the middle of a message, not a full sentence.
TResourceString rsopening{"utxtdrivers.rsopening", "opening"};
TResourceString rsinitialization{"utxtdrivers.rsinitialization", "initialization"};
TResourceString rsnumberofcontrols{"utxtdrivers.rsnumberofcontrols", "number of controls"};
// Short on purpose, so that it can be used for whichever control was being set. It says that a
// value was being written, not which one.
TResourceString rssetting{"utxtdrivers.rssetting", "setting"};
TResourceString rsroi{"utxtdrivers.rsroi", "ROI"};
TResourceString rsroistart{"utxtdrivers.rsroistart", "ROI start"};
TResourceString rsexposurestart{"utxtdrivers.rsexposurestart", "exposure start"};
TResourceString rsexposureabort{"utxtdrivers.rsexposureabort", "exposure abort"};
TResourceString rsreadingframe{"utxtdrivers.rsreadingframe", "reading frame"};
TResourceString rsstartingvideo{"utxtdrivers.rsstartingvideo", "starting video"};
TResourceString rsstoppingvideo{"utxtdrivers.rsstoppingvideo", "stopping video"};
TResourceString rsreadingvideo{"utxtdrivers.rsreadingvideo", "reading video"};
TResourceString rsnozwocamerafound{"utxtdrivers.rsnozwocamerafound", "No ZWO camera found"};
// The blank after the colon belongs to the text, because the name or identifier of the camera that
// was looked for is put straight after it.
TResourceString rszwocameranotfound{"utxtdrivers.rszwocameranotfound", "ZWO camera not found: "};
// Raw data is the sensor's output before it is turned into a colour picture. RAW8 and RAW16 are
// the library's names for the 8-bit and 16-bit forms and stay untranslated.
TResourceString rszwonoraw{"utxtdrivers.rszwonoraw", "ZWO camera does not provide raw data (RAW8 / RAW16)"};
TResourceString rsreadmode16bit{"utxtdrivers.rsreadmode16bit", "16 bit"};
// The gain in speed comes from the amount of data: a frame of 1920 × 1080 pixels takes 2,073,600
// bytes at 8 bits and 4,147,200 at 16 bits, so 8 bits halve the load on the USB line at the price
// of finer brightness steps.
TResourceString rsreadmode8bit{"utxtdrivers.rsreadmode8bit", "8 bit (faster video)"};
// This and the next two are further action names, in the same form as the group above, which fit
// the %s in rsqhyerror: "QHY bit depth: error 0x1".
TResourceString rscapturemode{"utxtdrivers.rscapturemode", "capture mode"};
TResourceString rschipinfo{"utxtdrivers.rschipinfo", "chip info"};
TResourceString rsbitdepth{"utxtdrivers.rsbitdepth", "bit depth"};
// Unlike the ZWO message, this one shows the raw result code in hexadecimal, with the 0x written
// in the text. The value 255 therefore appears as 0xff.
TResourceString rsqhyerror{"utxtdrivers.rsqhyerror", "QHY %s: error 0x%x"};
TResourceString rsqhysdkinitfailed{"utxtdrivers.rsqhysdkinitfailed", "QHY: SDK initialization failed"};
TResourceString rsnoqhycamerafound{"utxtdrivers.rsnoqhycamerafound", "No QHY camera found"};
TResourceString rsqhycameranotfound{"utxtdrivers.rsqhycameranotfound", "QHY camera not found: "};
// Ends with an open bracket, so it is only the beginning of a message; the detail and the closing
// bracket have to follow. A translation must not close the bracket itself.
TResourceString rsqhycannotopen{"utxtdrivers.rsqhycannotopen", "QHY: camera cannot be opened ("};
TResourceString rsqhydisconnected{"utxtdrivers.rsqhydisconnected", "QHY camera was disconnected"};
// Reports an attempt that failed but is being repeated, so it is a progress note and not the final
// result. With attempt 2 and "timeout" it reads "QHY: open attempt 2 failed (timeout), retrying".
TResourceString rsqhyopenretry{"utxtdrivers.rsqhyopenretry", "QHY: open attempt %d failed (%s), retrying"};
// CFW stands for the colour filter wheel that plugs into the camera itself. The wheel shares the
// camera's connection, which is why its texts are found among those of the camera.
TResourceString rsqhycfwdetected{"utxtdrivers.rsqhycfwdetected", "QHY: filter wheel on the camera CFW port detected"};
TResourceString rsqhy8bitonly{"utxtdrivers.rsqhy8bitonly",
                              "QHY: the camera has 8-bit images only (the bit depth cannot be set)"};
// This text and the next belong together: with the 8-bit converter setting the guide port of the
// camera works, with the 12-bit setting it does not. Anyone guiding through the ST4 port has to
// see this side effect, so a translation should keep the bracket.
TResourceString rsqhy5adc8{"utxtdrivers.rsqhy5adc8", "QHY5-II: 8-bit ADC (the ST4 guide port of the camera is on)"};
TResourceString rsqhy5adc12{"utxtdrivers.rsqhy5adc12",
                            "QHY5-II: 12-bit ADC, low USB speed (the ST4 guide port of the camera is off)"};
// A whole number, as opposed to the video text below, whose %g also takes fractions.
TResourceString rsqhyusbsingle{"utxtdrivers.rsqhyusbsingle", "QHY: USB traffic %d (single frames)"};
TResourceString rsqhyusbvideo{"utxtdrivers.rsqhyusbvideo", "QHY video: USB traffic %g (range %g – %g)"};
TResourceString rsqhyexpstartfailed{"utxtdrivers.rsqhyexpstartfailed", "QHY: exposure start failed"};
TResourceString rsqhyreadfailed{"utxtdrivers.rsqhyreadfailed", "QHY: frame read failed"};
TResourceString rsqhynoframe{"utxtdrivers.rsqhynoframe", "QHY: no frame"};
// READ_DIRECTLY is the SDK's name for a result of starting an exposure, which means the frame may
// be fetched straight away. The next entry covers the other case and prints the code it got, so a
// log shows which way the readout went.
TResourceString rsqhyreaddirectly{"utxtdrivers.rsqhyreaddirectly",
                                  "QHY: the SDK reads the frame during the exposure (READ_DIRECTLY)"};
TResourceString rsqhyreadafter{"utxtdrivers.rsqhyreadafter",
                               "QHY: the SDK reads the frame after the exposure (start code 0x%x)"};
// One decimal is enough for a time that is noticed because it is too long: 12.34 seconds become
// "12.3 s". The bracket offers a likely cause and says so with "probably", which a translation
// should keep.
TResourceString rsqhyslowread{"utxtdrivers.rsqhyslowread",
                              "QHY: frame readout took %.1f s (the SDK probably repeated the exposure)"};
TResourceString rsqhycfwdescription{"utxtdrivers.rsqhycfwdescription", "QHY CFW on camera (SDK)"};
// States an order the user has to follow: camera first, wheel second. The wheel has no connection
// of its own, so without the opened camera there is nothing to send its commands through.
TResourceString rsqhycfwnocamera{
    "utxtdrivers.rsqhycfwnocamera",
    "Connect the QHY camera via the native SDK first – the wheel on the camera is controlled through it."};
// The camera is connected here and answers, but sees no wheel. That is why the advice concerns
// cable and power rather than the connection to the camera.
TResourceString rsqhycfwnowheel{
    "utxtdrivers.rsqhycfwnowheel",
    "QHY camera reports no filter wheel on the CFW port (check the cable and the wheel power)."};
TResourceString rsinvalidfilterposition{"utxtdrivers.rsinvalidfilterposition", "Invalid filter position %d"};
// The command did not get out, whereas in rsqhycfwnotreached it was sent and the wheel did not
// arrive. After the second case the wheel may stand at an unknown position.
TResourceString rsqhycfwcommandfailed{"utxtdrivers.rsqhycfwcommandfailed",
                                      "QHY filter wheel: the command could not be sent"};
TResourceString rsqhycfwnotreached{"utxtdrivers.rsqhycfwnotreached", "QHY filter wheel did not reach the position"};
// The INDI entries start here. Host, port and reason follow in this order; only the port is a
// number.
TResourceString rsindiconnectfailed{"utxtdrivers.rsindiconnectfailed", "INDI %s:%d – %s"};
// Ends in a blank so that the server can be appended. Unlike the entry above it has no
// placeholder, so it must be joined, not formatted.
TResourceString rsindinoconnection{"utxtdrivers.rsindinoconnection", "INDI: no connection to the server "};
TResourceString rsindiwritetimeout{"utxtdrivers.rsindiwritetimeout", "INDI: socket write – timeout"};
TResourceString rsindiprocessingerror{"utxtdrivers.rsindiprocessingerror", "INDI message processing error: "};
// Has no INDI prefix because it is a reason, made to be put inside another message, for instance
// into the last %s of rsindiconnectfailed. The same goes for the socket read error and the
// oversized element.
TResourceString rsindiserverclosed{"utxtdrivers.rsindiserverclosed", "server closed the connection"};
TResourceString rsindisocketreaderror{"utxtdrivers.rsindisocketreaderror", "socket read error "};
// A BLOB is INDI's form for binary data such as images, which may be sent compressed. This text
// means that unpacking failed; rsindifpack below is about another compression, inside the FITS
// format, which the user can turn off in the driver.
TResourceString rsindicannotunpack{"utxtdrivers.rsindicannotunpack", "INDI: cannot unpack compressed BLOB "};
TResourceString rsindielementtoolarge{"utxtdrivers.rsindielementtoolarge", "element too large"};
// Ends with a full stop and a blank so that a question can follow: rsindiiscameradriverrunning for
// a camera, rsindiisitsdriverrunning for other devices. CONNECTION is a property name of the INDI
// protocol and stays untranslated.
TResourceString rsindidevicenotonserver{"utxtdrivers.rsindidevicenotonserver",
                                        "INDI: device \"%s\" is not on the server (CONNECTION missing). "};
TResourceString rsindiiscameradriverrunning{"utxtdrivers.rsindiiscameradriverrunning",
                                            "Is the camera driver running in indiserver?"};
TResourceString rsindicouldnotconnect{"utxtdrivers.rsindicouldnotconnect",
                                      "INDI: device \"%s\" could not be connected (is the camera plugged in?)"};
// An INDI server can hold devices of many kinds, and a camera is recognised by the property
// CCD_EXPOSURE. A missing property therefore suggests that a wrong device was chosen, hence the
// question.
TResourceString rsindinoccdexposure{"utxtdrivers.rsindinoccdexposure",
                                    "INDI: \"%s\" does not define CCD_EXPOSURE (is it a camera?)"};
// There is no blank between the colon and %s, so the list of property names has to bring its own:
// " CCD_INFO CCD_FRAME" gives "is missing properties: CCD_INFO CCD_FRAME".
TResourceString rsindimissingproperties{"utxtdrivers.rsindimissingproperties",
                                        "INDI: camera \"%s\" is missing properties:%s"};
// Names the two properties that can tell the size, so the user knows where to look in the driver.
// Without a size the pixels of a frame cannot be arranged in rows.
TResourceString rsindinosensorsize{"utxtdrivers.rsindinosensorsize",
                                   "INDI: cannot determine the sensor size (CCD_INFO / CCD_FRAME)"};
TResourceString rsindiframenotavailable{"utxtdrivers.rsindiframenotavailable", "INDI: frame (BLOB) is not available"};
TResourceString rsindifpack{"utxtdrivers.rsindifpack",
                            "INDI: frame is fpack compressed (.fits.fz) – disable compression in the driver"};
TResourceString rsindiunsupportedformat{"utxtdrivers.rsindiunsupportedformat",
                                        "INDI: unsupported frame format \"%s\" (set FITS)"};
TResourceString rsindinovideostream{"utxtdrivers.rsindinovideostream", "INDI: camera has no CCD_VIDEO_STREAM"};
// The inner quotation marks show the format exactly as the driver sent it, which also makes an
// empty name visible as "". The supported raw stream carries bare pixels with no header.
TResourceString rsindiunsupportedstream{"utxtdrivers.rsindiunsupportedstream",
                                        "INDI: unsupported stream format \"%s\" (raw \".stream\" is supported)"};
// Bytes received, then width and height. At one byte per pixel, 640 × 480 needs 307,200 bytes; a
// frame of 300,000 bytes would not fill the picture and leads to this message.
TResourceString rsindistreamsize{"utxtdrivers.rsindistreamsize",
                                 "INDI: stream frame (%d B) does not match the size %d × %d"};
// Depth is given in bytes per pixel, not in bits: 16-bit pixels count as 2.
TResourceString rsindistreamdepth{"utxtdrivers.rsindistreamdepth", "INDI: unsupported stream depth %d B/px"};
TResourceString rsindiconnectionlost{"utxtdrivers.rsindiconnectionlost", "INDI: connection to the server was lost"};
// Images have a connection of their own, so it can break while the one for commands still works.
// The separate text shows which of the two was lost.
TResourceString rsindiblobconnectionlost{"utxtdrivers.rsindiblobconnectionlost",
                                         "INDI: connection for image transfer (BLOB) was lost"};
// Here the server is still reachable but the device is gone, in contrast to the two lost
// connections above.
TResourceString rsindidevicedisconnected{"utxtdrivers.rsindidevicedisconnected",
                                         "INDI: device \"%s\" was disconnected or its driver stopped"};
TResourceString rsindicameradescription{"utxtdrivers.rsindicameradescription", "INDI %s:%d, \"%s\""};
TResourceString rsindiisitsdriverrunning{"utxtdrivers.rsindiisitsdriverrunning",
                                         "Is its driver running in indiserver?"};
TResourceString rsindicouldnotconnectdevice{"utxtdrivers.rsindicouldnotconnectdevice",
                                            "INDI: device \"%s\" could not be connected (is it plugged in?)"};
// Takes the device, the missing property and the kind of device, in this order. With
// rsindikindfilterwheel it reads: INDI: "Wheel" does not define FILTER_SLOT (is it a filter
// wheel?).
TResourceString rsindidoesnotdefine{"utxtdrivers.rsindidoesnotdefine", "INDI: \"%s\" does not define %s (is it a %s?)"};
// The three kinds fill the last %s of rsindidoesnotdefine, behind the article "a". In a language
// with cases or genders they need the form that fits that sentence, not the one for a heading.
TResourceString rsindikindmount{"utxtdrivers.rsindikindmount", "mount"};
TResourceString rsindikindfilterwheel{"utxtdrivers.rsindikindfilterwheel", "filter wheel"};
TResourceString rsindikindfocuser{"utxtdrivers.rsindikindfocuser", "focuser"};
// The mount texts from here to rsindimountnohome each name one ability that an INDI mount may
// lack. They carry no INDI prefix, so they read like the messages of other mounts.
TResourceString rsindimountnosync{"utxtdrivers.rsindimountnosync", "Mount does not support sync"};
TResourceString rsindimountnomoveaxis{"utxtdrivers.rsindimountnomoveaxis", "Mount does not support manual motion"};
TResourceString rsindimountnopulseguide{"utxtdrivers.rsindimountnopulseguide", "Mount does not support pulse guiding"};
TResourceString rsindimountnotracking{"utxtdrivers.rsindimountnotracking", "Mount cannot turn tracking on / off"};
TResourceString rsindimountnohome{"utxtdrivers.rsindimountnohome", "Mount does not support the home position"};
// Stands in for a rate that has no name or number of its own, so it is a label and not an error.
TResourceString rsindiaxisratedefault{"utxtdrivers.rsindiaxisratedefault", "default"};
// FILTER_SLOT is the property and FILTER_SLOT_VALUE the number inside it. The wheel is there, but
// the element that would hold its position is missing.
TResourceString rsindinofilterslotvalue{"utxtdrivers.rsindinofilterslotvalue",
                                        "INDI: FILTER_SLOT without FILTER_SLOT_VALUE"};
TResourceString rsindifilterdefaultname{"utxtdrivers.rsindifilterdefaultname", "Filter %d"};
TResourceString rsindiinvalidfilterposition{"utxtdrivers.rsindiinvalidfilterposition", "Invalid filter position %d"};
TResourceString rsinditempcompnotsupported{"utxtdrivers.rsinditempcompnotsupported",
                                           "Temperature compensation is not supported via INDI"};

// The texts from here on concern Alpaca, which carries the ASCOM interface over HTTP with JSON
// answers. Value, with a capital letter, is the name of the field that holds the result and must
// not be translated. The request's name goes before the colon.
TResourceString rsvalueismissing{"utxtdrivers.rsvalueismissing", ": Value is missing"};
// Joined on both sides: the request comes before it, and the detail from the parser after the
// hyphen and its blank.
TResourceString rsinvalidjson{"utxtdrivers.rsinvalidjson", ": invalid JSON - "};
TResourceString rsresponseisnotajsonobject{"utxtdrivers.rsresponseisnotajsonobject", ": response is not a JSON object"};
TResourceString rsresponseistoolarge{"utxtdrivers.rsresponseistoolarge", "%s: response is too large"};
// An image needs at most three levels of arrays: column, row and colour plane. Deeper nesting
// cannot be a picture, so the answer is given up as a whole.
TResourceString rsjsonnesteddeeperthananimage{"utxtdrivers.rsjsonnesteddeeperthananimage",
                                              "%s: the JSON answer is nested deeper than an image"};
// The sensor's size sets an upper limit to the values of an image. For a mono sensor of 1000 × 800
// pixels that is 800,000 values; a longer answer cannot be a frame of this camera.
TResourceString rsjsonholdsmorevaluesthanthesensor{"utxtdrivers.rsjsonholdsmorevaluesthanthesensor",
                                                   "%s: the JSON answer holds more values than the sensor delivers"};
// Speaks of a complete answer because data may have begun to arrive when the time ran out. The
// limit is shown in milliseconds, so five seconds appear as 5000 ms.
TResourceString rsnocompleteanswerwithindms{"utxtdrivers.rsnocompleteanswerwithindms",
                                            "no complete answer within %d ms"};
// Three strings: the request, the field and what was found. As they have the same type, only their
// order keeps the message true.
TResourceString rsvaluehasthewrongtype{"utxtdrivers.rsvaluehasthewrongtype", "%s: %s has the wrong type (%s)"};
// ImageBytes is Alpaca's binary form of an image, with a block of metadata before the pixels. An
// answer shorter than that block cannot even be checked for version or size, which the following
// texts deal with.
TResourceString rsimagebytesresponseistooshort{"utxtdrivers.rsimagebytesresponseistooshort",
                                               "ImageBytes: response is too short"};
TResourceString rsimagebytesunsupportedmetadataversion{"utxtdrivers.rsimagebytesunsupportedmetadataversion",
                                                       "ImageBytes: unsupported metadata version "};
TResourceString rsimagebytesunknownelementtype{"utxtdrivers.rsimagebytesunknownelementtype",
                                               "ImageBytes: unknown element type "};
// The letter x between the placeholders is ordinary text: 640, 480 and 3 give "640x480x3". The
// third number is the count of colour planes and may be 0 for a picture with two dimensions.
TResourceString rsimagebytesinvaliddimensionsdxdxd{"utxtdrivers.rsimagebytesinvaliddimensionsdxdxd",
                                                   "ImageBytes: invalid dimensions %dx%dx%d"};
// Bytes present, then bytes needed. For 100 × 100 pixels of two bytes, 20,000 are needed, so a
// broken transfer may read "(15000 of 20000 B)".
TResourceString rsimagebytesincompletedatadofd{"utxtdrivers.rsimagebytesincompletedatadofd",
                                               "ImageBytes: incomplete data (%d of %d B)"};
TResourceString rsimagearrayemptyimage{"utxtdrivers.rsimagearrayemptyimage", "imagearray: empty image"};
TResourceString rsimagearrayvalueisnotanarray{"utxtdrivers.rsimagearrayvalueisnotanarray",
                                              "imagearray: Value is not an array"};
// In the JSON form the outer array runs along the width, so each inner array is one column. A
// picture is regular only if the columns have equal length; the number tells at which column this
// failed.
TResourceString rsimagearrayjsonisnotaregularimage{"utxtdrivers.rsimagearrayjsonisnotaregularimage",
                                                   "imagearray: the JSON array is not a regular image (column %d)"};
// Host, port and device number. Alpaca numbers its devices from 0, so "#0" is a proper device and
// not a missing value. The next entry is the same without the word camera, for other kinds of
// device.
TResourceString rsalpacasdcamerad{"utxtdrivers.rsalpacasdcamerad", "Alpaca %s:%d, camera #%d"};
TResourceString rsalpacasdd{"utxtdrivers.rsalpacasdd", "Alpaca %s:%d #%d"};
// Alpaca devices are found by a broadcast over UDP. Without the socket the search cannot start at
// all, which is something other than a search that finds nothing.
TResourceString rsdiscoverycannotcreateudpsocket{"utxtdrivers.rsdiscoverycannotcreateudpsocket",
                                                 "Discovery: cannot create UDP socket"};

// Gives the translation its way to the texts. The vector itself is constant, so a caller cannot
// add or remove entries, but it holds pointers to changeable objects, so the caller can overwrite
// Text through them.
const std::vector<TResourceString*>& Table()
{
    // Built once, at the first call, and C++ makes that safe even if two threads arrive together.
    // It stores addresses, not copies, so a later change of a text shows here as well. The
    // compiler does not notice an entry left out: the program builds, and that text just stays
    // English. The order differs from that of the definitions, with the simulators after the ASCOM
    // texts, so a position in the list must not be used as an identifier.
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
                                                        &rssimulatorcolor,
                                                        &rssimulatormono,
                                                        &rsbuiltincamerasimulator,
                                                        &rssimulatorisnotconnected,
                                                        &rsframeisnotready,
                                                        &rsbuiltinmountsimulator,
                                                        &rsequatorialmountsimulator,
                                                        &rsmountisparked,
                                                        &rsbuiltinfocusersimulator,
                                                        &rsfocusersimulatordefocusesthecamerasimulator,
                                                        &rsbuiltinfilterwheelsimulator,
                                                        &rsinvalidfilterpositiond,
                                                        &rslibrary,
                                                        &rsnotfoundputitnextto,
                                                        &rsfunctionismissing,
                                                        &rsasiok,
                                                        &rsasiinvalidindex,
                                                        &rsasiinvalidid,
                                                        &rsasiinvalidcontrol,
                                                        &rsasicameraclosed,
                                                        &rsasicameraremoved,
                                                        &rsasiinvalidpath,
                                                        &rsasiinvalidfileformat,
                                                        &rsasiinvalidsize,
                                                        &rsasiinvalidimgtype,
                                                        &rsasioutofboundary,
                                                        &rsasitimeout,
                                                        &rsasiinvalidsequence,
                                                        &rsasibuffertoosmall,
                                                        &rsasivideomodeactive,
                                                        &rsasiexposureinprogress,
                                                        &rsasigeneralerror,
                                                        &rsasicode,
                                                        &rsasierror,
                                                        &rsopening,
                                                        &rsinitialization,
                                                        &rsnumberofcontrols,
                                                        &rssetting,
                                                        &rsroi,
                                                        &rsroistart,
                                                        &rsexposurestart,
                                                        &rsexposureabort,
                                                        &rsreadingframe,
                                                        &rsstartingvideo,
                                                        &rsstoppingvideo,
                                                        &rsreadingvideo,
                                                        &rsnozwocamerafound,
                                                        &rszwocameranotfound,
                                                        &rszwonoraw,
                                                        &rsreadmode16bit,
                                                        &rsreadmode8bit,
                                                        &rscapturemode,
                                                        &rschipinfo,
                                                        &rsbitdepth,
                                                        &rsqhyerror,
                                                        &rsqhysdkinitfailed,
                                                        &rsnoqhycamerafound,
                                                        &rsqhycameranotfound,
                                                        &rsqhycannotopen,
                                                        &rsqhydisconnected,
                                                        &rsqhyopenretry,
                                                        &rsqhycfwdetected,
                                                        &rsqhy8bitonly,
                                                        &rsqhy5adc8,
                                                        &rsqhy5adc12,
                                                        &rsqhyusbsingle,
                                                        &rsqhyusbvideo,
                                                        &rsqhyexpstartfailed,
                                                        &rsqhyreadfailed,
                                                        &rsqhynoframe,
                                                        &rsqhyreaddirectly,
                                                        &rsqhyreadafter,
                                                        &rsqhyslowread,
                                                        &rsqhycfwdescription,
                                                        &rsqhycfwnocamera,
                                                        &rsqhycfwnowheel,
                                                        &rsinvalidfilterposition,
                                                        &rsqhycfwcommandfailed,
                                                        &rsqhycfwnotreached,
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
                                                        &rssystemcamera,
                                                        &rsindiconnectfailed,
                                                        &rsindinoconnection,
                                                        &rsindiwritetimeout,
                                                        &rsindiprocessingerror,
                                                        &rsindiserverclosed,
                                                        &rsindisocketreaderror,
                                                        &rsindicannotunpack,
                                                        &rsindielementtoolarge,
                                                        &rsindidevicenotonserver,
                                                        &rsindiiscameradriverrunning,
                                                        &rsindicouldnotconnect,
                                                        &rsindinoccdexposure,
                                                        &rsindimissingproperties,
                                                        &rsindinosensorsize,
                                                        &rsindiframenotavailable,
                                                        &rsindifpack,
                                                        &rsindiunsupportedformat,
                                                        &rsindinovideostream,
                                                        &rsindiunsupportedstream,
                                                        &rsindistreamsize,
                                                        &rsindistreamdepth,
                                                        &rsindiconnectionlost,
                                                        &rsindiblobconnectionlost,
                                                        &rsindidevicedisconnected,
                                                        &rsindicameradescription,
                                                        &rsindiisitsdriverrunning,
                                                        &rsindicouldnotconnectdevice,
                                                        &rsindidoesnotdefine,
                                                        &rsindikindmount,
                                                        &rsindikindfilterwheel,
                                                        &rsindikindfocuser,
                                                        &rsindimountnosync,
                                                        &rsindimountnomoveaxis,
                                                        &rsindimountnopulseguide,
                                                        &rsindimountnotracking,
                                                        &rsindimountnohome,
                                                        &rsindiaxisratedefault,
                                                        &rsindinofilterslotvalue,
                                                        &rsindifilterdefaultname,
                                                        &rsindiinvalidfilterposition,
                                                        &rsinditempcompnotsupported,
                                                        &rsvalueismissing,
                                                        &rsinvalidjson,
                                                        &rsresponseisnotajsonobject,
                                                        &rsresponseistoolarge,
                                                        &rsjsonnesteddeeperthananimage,
                                                        &rsjsonholdsmorevaluesthanthesensor,
                                                        &rsnocompleteanswerwithindms,
                                                        &rsvaluehasthewrongtype,
                                                        &rsimagebytesresponseistooshort,
                                                        &rsimagebytesunsupportedmetadataversion,
                                                        &rsimagebytesunknownelementtype,
                                                        &rsimagebytesinvaliddimensionsdxdxd,
                                                        &rsimagebytesincompletedatadofd,
                                                        &rsimagearrayemptyimage,
                                                        &rsimagearrayvalueisnotanarray,
                                                        &rsimagearrayjsonisnotaregularimage,
                                                        &rsalpacasdcamerad,
                                                        &rsalpacasdd,
                                                        &rsdiscoverycannotcreateudpsocket};
    // The reference stays valid after the return because the vector is static; callers need not
    // copy it.
    return table;
}

} // namespace capture::utxtdrivers
