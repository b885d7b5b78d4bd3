/*
 * Gives other units access to the shared text entries and to the table that lists them. Showing
 * code picks an entry by name and supplies the arguments its text asks for, while code that
 * handles the texts in bulk goes through Table(). Both reach the same objects, whose storage and
 * initial texts are in the matching .cpp.
 */
#pragma once
// English texts of the frame pipeline and the sensor analysis, one entry per identifier. The table
// is mutable so that the UI language can put its translation in place; code reads the texts
// through the entries at use time, never through copies made at start-up.

#include "capture/core/uTxtCore.h"

#include <vector>

namespace capture::utxtprocess
{

// With extern, each including unit refers to one object. Without it, each would define its own and
// the link would fail on duplicates.
extern TResourceString rshotpixelsdofd;
extern TResourceString rsbytheframeroiposition;
extern TResourceString rscroppedtodxdfromxdydspedestald;
extern TResourceString rsdark;
extern TResourceString rspedestald;
extern TResourceString rsdarknone;
extern TResourceString rsflat;
extern TResourceString rsflatnone;
extern TResourceString rsframesizedoesnotmatchthecalibration;
extern TResourceString rsframesizechangedduringcreation;
extern TResourceString rscalibrationskipped;
extern TResourceString rscalibrationapplied;
extern TResourceString rsthedriverdidnotrespondwithinds;
extern TResourceString rscamerathreadinitializationfailed;
extern TResourceString rsconnecting;
extern TResourceString rsconnectedsdxdpxs;
extern TResourceString rsconnectionfailed;
extern TResourceString rscameradisconnected;
extern TResourceString rsdisconnecting;
// The name does not reveal the arguments: this text holds a %.1f, and rscoolertarget holds two.
// Check the definition before formatting an entry.
extern TResourceString rsstartingtheexposuretook;
extern TResourceString rsabortexposure;
extern TResourceString rsframe1fswaitingforcamera;
extern TResourceString rserror;
extern TResourceString rscameradidnotdeliveraframetimeout;
extern TResourceString rscamerareportsanerror;
extern TResourceString rsvideostreamstarted;
extern TResourceString rsvideostreamstopped;
extern TResourceString rsstoppingstream;
extern TResourceString rssettingserror;
extern TResourceString rscaptureerror;
extern TResourceString rsretryingtheexposure;
extern TResourceString rsliveviewstopped;
extern TResourceString rserrorreadingcamerastate;
extern TResourceString rscoolertarget;
extern TResourceString rscoolerwarmingupcancelled;
extern TResourceString rscoolerwarmingup;
extern TResourceString rscoolergradualchangefinished;
extern TResourceString rscoolerwarmedup;
extern TResourceString rsdarkgaind;
extern TResourceString rslightgaindsearching;
extern TResourceString rslightgaindlevel;
extern TResourceString rslightgaindsaturation;
extern TResourceString rsanalysisgaindoffset;
extern TResourceString rsuncoverthetelescope;
// Takes five arguments, an integer followed by four floating-point values, though its name hints
// at only one.
extern TResourceString rsanalysisgaindresult;
extern TResourceString rsanalysisgainds;
extern TResourceString rstoofewusablecurvepoints;
extern TResourceString rsanalysisisalreadyrunning;
extern TResourceString rscoverthetelescope;
extern TResourceString rsanalysisstopped;
extern TResourceString rsanalysisfinished;
extern TResourceString rspaused;
extern TResourceString rssensoranalysis;
extern TResourceString rscameradidnotdeliveraframe;
extern TResourceString rscameraliveviewwasstopped;
extern TResourceString rstheanalysisneedsrawframesthe;
extern TResourceString rsilluminationistooweakevenat;
extern TResourceString rsilluminationistoostrongevenat;
extern TResourceString rsilluminationistooweakforsaturation;
// A new declaration also needs its definition and a line in Table(); the linker notices only a
// missing definition that is used.
extern TResourceString rslevel0fexposurecannotbefound;

// Every entry of the unit, for the translation.
const std::vector<TResourceString*>& Table();

} // namespace capture::utxtprocess
