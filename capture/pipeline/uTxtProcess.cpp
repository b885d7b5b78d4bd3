/*
 * Defines the translatable texts that the capture pipeline and the sensor analysis show, and
 * gathers pointers to them in one table. Each entry pairs a key with an English text, which may be
 * a whole message, a printf-style format, or a prefix or suffix that needs other text beside it.
 * Code that shows a message names its entry directly, while Table() reaches the same objects for
 * bulk work, so a text changed through a pointer is seen by both. A new entry therefore needs
 * three edits: its definition here, its extern line in the header and its address in Table().
 */
#include "capture/pipeline/uTxtProcess.h"

namespace capture::utxtprocess
{

// The key comes first, then the text; the key is the unit name, a dot and the identifier.
// Placeholders are filled by position, so a replacement text must keep their number, types and
// order: 12 and 4096 give "hot pixels 12 of 4096", and swapped numbers would still format without
// complaint.
TResourceString rshotpixelsdofd{"utxtprocess.rshotpixelsdofd", "hot pixels %d of %d"};
TResourceString rsbytheframeroiposition{"utxtprocess.rsbytheframeroiposition", "by the frame ROI position"};
// Takes six arguments: four integers, a string, then an integer. For example 1920, 1080, 8, 4, a
// phrase and 100 give "cropped to 1920 × 1080 from x 8, y 4 (phrase), pedestal 100". The string
// sits between integers, so a translation that moves it would pair a placeholder with an argument
// of the wrong type.
TResourceString rscroppedtodxdfromxdydspedestald{"utxtprocess.rscroppedtodxdfromxdydspedestald",
                                                 "cropped to %d \u00d7 %d from x %d, y %d (%s), pedestal %d"};
// The trailing space is the only gap before whatever is appended, so it must survive translation;
// the other prefixes ending in a colon and a space work the same way.
TResourceString rsdark{"utxtprocess.rsdark", "Dark: "};
// A suffix, which is why it starts with a space: 100 gives " (pedestal 100)".
TResourceString rspedestald{"utxtprocess.rspedestald", " (pedestal %d)"};
// Complete in itself, with an en dash where a value would otherwise follow, so nothing is appended
// to it.
TResourceString rsdarknone{"utxtprocess.rsdarknone", "Dark: \u2013"};
TResourceString rsflat{"utxtprocess.rsflat", "Flat: "};
TResourceString rsflatnone{"utxtprocess.rsflatnone", "Flat: \u2013"};
TResourceString rsframesizedoesnotmatchthecalibration{"utxtprocess.rsframesizedoesnotmatchthecalibration",
                                                      "! frame size does not match the calibration"};
TResourceString rsframesizechangedduringcreation{"utxtprocess.rsframesizechangedduringcreation",
                                                 "frame size changed during creation"};
TResourceString rscalibrationskipped{"utxtprocess.rscalibrationskipped",
                                     "Calibration skipped: the frame does not match the master frames"};
TResourceString rscalibrationapplied{"utxtprocess.rscalibrationapplied", "Calibration applied again"};
// Adjacent literals are joined with nothing between them, so the space that ends "(restart the "
// is what keeps it apart from "program". The single %d is a whole number of seconds.
TResourceString rsthedriverdidnotrespondwithinds{
    "utxtprocess.rsthedriverdidnotrespondwithinds",
    "The driver did not respond within %d s \u2013 the device thread keeps running in the background (restart the "
    "program before connecting the device again)"};
TResourceString rscamerathreadinitializationfailed{"utxtprocess.rscamerathreadinitializationfailed",
                                                   "Camera thread initialization failed: "};
TResourceString rsconnecting{"utxtprocess.rsconnecting", "Connecting: "};
// Strings stand at both ends and the two sizes between them, so the argument order is string,
// integer, integer, string.
TResourceString rsconnectedsdxdpxs{"utxtprocess.rsconnectedsdxdpxs", "Connected: %s, %dx%d px, %s"};
TResourceString rsconnectionfailed{"utxtprocess.rsconnectionfailed", "Connection failed: "};
TResourceString rscameradisconnected{"utxtprocess.rscameradisconnected", "Camera disconnected"};
TResourceString rsdisconnecting{"utxtprocess.rsdisconnecting", "Disconnecting: "};
TResourceString rsstartingtheexposuretook{
    "utxtprocess.rsstartingtheexposuretook",
    "Starting the exposure took %.1f s in the driver (the frame time counts from the call)"};
TResourceString rsabortexposure{"utxtprocess.rsabortexposure", "AbortExposure: "};
// Each of the three times is rounded to a tenth by itself, so the shown parts need not add up to
// the shown total: 1.14 s and 1.14 s print as 1.1 and 1.1, while their sum of 2.28 s prints as
// 2.3.
TResourceString rsframe1fswaitingforcamera{"utxtprocess.rsframe1fswaitingforcamera",
                                           "Frame %.1f s: waiting for camera %.1f s, download %.1f s"};
TResourceString rserror{"utxtprocess.rserror", "Error: "};
TResourceString rscameradidnotdeliveraframetimeout{"utxtprocess.rscameradidnotdeliveraframetimeout",
                                                   "Camera did not deliver a frame (timeout)"};
TResourceString rscamerareportsanerror{"utxtprocess.rscamerareportsanerror",
                                       "Camera reports an error (CameraState = Error)"};
TResourceString rsvideostreamstarted{"utxtprocess.rsvideostreamstarted", "Video stream started"};
TResourceString rsvideostreamstopped{"utxtprocess.rsvideostreamstopped", "Video stream stopped"};
TResourceString rsstoppingstream{"utxtprocess.rsstoppingstream", "Stopping stream: "};
TResourceString rssettingserror{"utxtprocess.rssettingserror", "Settings error: "};
TResourceString rscaptureerror{"utxtprocess.rscaptureerror", "Capture error: "};
// Leading space and dash make this a tail for an error text that is already built; 2 and 3 give "
// - retrying the exposure (2/3)".
TResourceString rsretryingtheexposure{"utxtprocess.rsretryingtheexposure", " - retrying the exposure (%d/%d)"};
TResourceString rsliveviewstopped{"utxtprocess.rsliveviewstopped", " - live view stopped"};
TResourceString rserrorreadingcamerastate{"utxtprocess.rserrorreadingcamerastate", "Error reading camera state: "};
TResourceString rscoolertarget{"utxtprocess.rscoolertarget",
                               "Cooler: target %.1f \u00b0C, gradually at %.1f \u00b0C/min"};
TResourceString rscoolerwarmingupcancelled{"utxtprocess.rscoolerwarmingupcancelled",
                                           "Cooler: warming up cancelled (cooler switched on)"};
// The number here is a rate per minute, whereas the two texts for a finished change below take a
// temperature.
TResourceString rscoolerwarmingup{"utxtprocess.rscoolerwarmingup",
                                  "Cooler: warming up at %.1f \u00b0C/min before switching off"};
TResourceString rscoolergradualchangefinished{"utxtprocess.rscoolergradualchangefinished",
                                              "Cooler: gradual change finished, target %.1f \u00b0C"};
TResourceString rscoolerwarmedup{"utxtprocess.rscoolerwarmedup", "Cooler: warmed up (%.1f \u00b0C), cooler off"};
TResourceString rsdarkgaind{"utxtprocess.rsdarkgaind", "Dark: gain %d"};
TResourceString rslightgaindsearching{"utxtprocess.rslightgaindsearching",
                                      "Light: gain %d \u2013 searching for exposure"};
// The doubled %% prints one percent sign, and a single one would start another placeholder. Gain
// 120 and level 49.6 give "Light: gain 120, level 50 %", so the level is expected on a 0 to 100
// scale and not as a fraction.
TResourceString rslightgaindlevel{"utxtprocess.rslightgaindlevel", "Light: gain %d, level %.0f %%"};
TResourceString rslightgaindsaturation{"utxtprocess.rslightgaindsaturation", "Light: gain %d \u2013 saturation"};
// Offset and read noise are both in ADU here, unlike the result text below, which gives the read
// noise in electrons.
TResourceString rsanalysisgaindoffset{"utxtprocess.rsanalysisgaindoffset",
                                      "Analysis: gain %d \u2013 offset %.1f ADU, read noise %.2f ADU"};
TResourceString rsuncoverthetelescope{"utxtprocess.rsuncoverthetelescope",
                                      "Uncover the telescope and illuminate it evenly and steadily (flat panel)."};
TResourceString rsanalysisgaindresult{
    "utxtprocess.rsanalysisgaindresult",
    "Analysis: gain %d \u2013 %.3f e\u207b/ADU, read noise %.2f e\u207b, full well %.0f e\u207b, DR %.1f EV"};
// The %s takes a ready text after the dash; the lower-case phrases in this unit, such as the next
// entry, read correctly in that place.
TResourceString rsanalysisgainds{"utxtprocess.rsanalysisgainds", "Analysis: gain %d \u2013 %s"};
TResourceString rstoofewusablecurvepoints{"utxtprocess.rstoofewusablecurvepoints", "too few usable curve points"};
TResourceString rsanalysisisalreadyrunning{"utxtprocess.rsanalysisisalreadyrunning", "Analysis is already running."};
TResourceString rscoverthetelescope{"utxtprocess.rscoverthetelescope",
                                    "Cover the telescope (cap), the frames must be completely dark."};
TResourceString rsanalysisstopped{"utxtprocess.rsanalysisstopped", "Analysis stopped."};
TResourceString rsanalysisfinished{"utxtprocess.rsanalysisfinished", "Analysis finished."};
TResourceString rspaused{"utxtprocess.rspaused", "Paused: "};
TResourceString rssensoranalysis{"utxtprocess.rssensoranalysis", "Sensor analysis: "};
// Differs from the similar timeout text above by its lower-case start and its missing "(timeout)",
// so it reads as the continuation of a prefix. The two have separate keys and are translated
// separately.
TResourceString rscameradidnotdeliveraframe{"utxtprocess.rscameradidnotdeliveraframe",
                                            "camera did not deliver a frame"};
TResourceString rscameraliveviewwasstopped{"utxtprocess.rscameraliveviewwasstopped", "camera live view was stopped"};
TResourceString rstheanalysisneedsrawframesthe{"utxtprocess.rstheanalysisneedsrawframesthe",
                                               "the analysis needs raw frames (the camera delivers RGB)"};
TResourceString rsilluminationistooweakevenat{"utxtprocess.rsilluminationistooweakevenat",
                                              "illumination is too weak even at the longest exposure"};
TResourceString rsilluminationistoostrongevenat{"utxtprocess.rsilluminationistoostrongevenat",
                                                "illumination is too strong even at the shortest exposure"};
TResourceString rsilluminationistooweakforsaturation{
    "utxtprocess.rsilluminationistooweakforsaturation",
    "illumination is too weak for saturation even at the longest exposure"};
// The level is again a percentage with a literal sign after it: 75 gives "level 75 %".
TResourceString rslevel0fexposurecannotbefound{
    "utxtprocess.rslevel0fexposurecannotbefound",
    "level %.0f %% \u2013 exposure cannot be found (check the illumination)"};

// Hands out the same vector on each call. The vector itself is const but the pointers lead to
// mutable entries, so a caller can replace texts but can neither add nor remove entries.
const std::vector<TResourceString*>& Table()
{
    // Built on the first call, and the language makes that initialisation thread-safe. Only
    // addresses are stored, so later changes to a text need no rebuild. The list follows the order
    // of the definitions above, which makes a forgotten entry easy to spot; the compiler would not
    // report one, and its text would simply be out of reach for code that walks the table.
    static const std::vector<TResourceString*> table = {&rshotpixelsdofd,
                                                        &rsbytheframeroiposition,
                                                        &rscroppedtodxdfromxdydspedestald,
                                                        &rsdark,
                                                        &rspedestald,
                                                        &rsdarknone,
                                                        &rsflat,
                                                        &rsflatnone,
                                                        &rsframesizedoesnotmatchthecalibration,
                                                        &rsframesizechangedduringcreation,
                                                        &rscalibrationskipped,
                                                        &rscalibrationapplied,
                                                        &rsthedriverdidnotrespondwithinds,
                                                        &rscamerathreadinitializationfailed,
                                                        &rsconnecting,
                                                        &rsconnectedsdxdpxs,
                                                        &rsconnectionfailed,
                                                        &rscameradisconnected,
                                                        &rsdisconnecting,
                                                        &rsstartingtheexposuretook,
                                                        &rsabortexposure,
                                                        &rsframe1fswaitingforcamera,
                                                        &rserror,
                                                        &rscameradidnotdeliveraframetimeout,
                                                        &rscamerareportsanerror,
                                                        &rsvideostreamstarted,
                                                        &rsvideostreamstopped,
                                                        &rsstoppingstream,
                                                        &rssettingserror,
                                                        &rscaptureerror,
                                                        &rsretryingtheexposure,
                                                        &rsliveviewstopped,
                                                        &rserrorreadingcamerastate,
                                                        &rscoolertarget,
                                                        &rscoolerwarmingupcancelled,
                                                        &rscoolerwarmingup,
                                                        &rscoolergradualchangefinished,
                                                        &rscoolerwarmedup,
                                                        &rsdarkgaind,
                                                        &rslightgaindsearching,
                                                        &rslightgaindlevel,
                                                        &rslightgaindsaturation,
                                                        &rsanalysisgaindoffset,
                                                        &rsuncoverthetelescope,
                                                        &rsanalysisgaindresult,
                                                        &rsanalysisgainds,
                                                        &rstoofewusablecurvepoints,
                                                        &rsanalysisisalreadyrunning,
                                                        &rscoverthetelescope,
                                                        &rsanalysisstopped,
                                                        &rsanalysisfinished,
                                                        &rspaused,
                                                        &rssensoranalysis,
                                                        &rscameradidnotdeliveraframe,
                                                        &rscameraliveviewwasstopped,
                                                        &rstheanalysisneedsrawframesthe,
                                                        &rsilluminationistooweakevenat,
                                                        &rsilluminationistoostrongevenat,
                                                        &rsilluminationistooweakforsaturation,
                                                        &rslevel0fexposurecannotbefound};
    // The reference stays valid until static objects are destroyed at program exit, so callers
    // need no copy.
    return table;
}

} // namespace capture::utxtprocess
