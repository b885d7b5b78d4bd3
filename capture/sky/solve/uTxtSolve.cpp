/*
 * Holds the astrometry panel's texts as namespace-scope objects, each pairing a "utxtsolve." key
 * with its English wording, and hands out their addresses through Table(). A translation replaces
 * the wording inside an object, so code that names the entry reads the new text without a lookup.
 * A new text therefore needs its definition here, its declaration in the header and its address in
 * the table; without the last it compiles but cannot be reached through Table(). Placeholders are
 * a contract with the formatting code: their number, order and types must stay as they are.
 */
#include "capture/sky/solve/uTxtSolve.h"

namespace capture::utxtsolve
{

TResourceString rsastrometry{"utxtsolve.rsastrometry", "Astrometry"};
TResourceString rsastapprogramnotfoundenterthepath{"utxtsolve.rsastapprogramnotfoundenterthepath",
                                                   "ASTAP program not found \u2013 enter the path to astap_cli.exe."};
TResourceString rspixel2fmfocallength0fmm2fpxbin1{
    "utxtsolve.rspixel2fmfocallength0fmm2fpxbin1",
    "pixel %.2f \u00b5m, focal length %.0f mm \u2192 %.2f\u2033/px (bin 1)"};
TResourceString rscamerapixelsizeunknownenterthefi{"utxtsolve.rscamerapixelsizeunknownenterthefi",
                                                   "Camera pixel size unknown \u2013 enter the field."};
TResourceString rsenterthefocallengthcaptureprevie{"utxtsolve.rsenterthefocallengthcaptureprevie",
                                                   "Enter the focal length (Capture \u2192 Preview) or the field."};
TResourceString rsready{"utxtsolve.rsready", "Ready."};
TResourceString rswaitingforaframe{"utxtsolve.rswaitingforaframe", "Waiting for a frame\u2026"};
TResourceString rscameraisnotconnected{"utxtsolve.rscameraisnotconnected", "Camera is not connected."};
// Ends in a colon and a space because the detail is appended, not formatted in; a translation has
// to keep that ending.
TResourceString rscannotsavetheframeforsolving{"utxtsolve.rscannotsavetheframeforsolving",
                                               "Cannot save the frame for solving: "};
// Two integers and a floating-point field in degrees: 100, 80 and 1.5 give "Solving frame 100x80
// (field 1.50°)…". The next text takes the two integers only, so the two formats cannot share one
// argument list.
TResourceString rssolvingframedxdfield2f{"utxtsolve.rssolvingframedxdfield2f",
                                         "Solving frame %dx%d (field %.2f\u00b0)\u2026"};
TResourceString rssolvingframedxdunknownfieldslow{"utxtsolve.rssolvingframedxdunknownfieldslow",
                                                  "Solving frame %dx%d (unknown field \u2013 slow)\u2026"};
TResourceString rssolveframe{"utxtsolve.rssolveframe", "Solve frame"};
// Label and pattern alternate between the bars, and semicolons separate patterns within one entry.
// The patterns in the parentheses of a label are only shown, so a new extension belongs in both
// places.
TResourceString rssolvefilefilter{"utxtsolve.rssolvefilefilter",
                                  "FITS (*.fits;*.fit;*.fts)|*.fits;*.fit;*.fts|Images "
                                  "(*.tif;*.tiff;*.png;*.jpg)|*.tif;*.tiff;*.png;*.jpg|All files|*.*"};
TResourceString rsthefilecannotberead{"utxtsolve.rsthefilecannotberead", "The file cannot be read: "};
TResourceString rssolvings{"utxtsolve.rssolvings", "Solving %s\u2026"};
TResourceString rssolvingfile{"utxtsolve.rssolvingfile", "solving file "};
TResourceString rssolvingstack{"utxtsolve.rssolvingstack", "Solving stack\u2026"};
TResourceString rsmountdisconnected{"utxtsolve.rsmountdisconnected", "Mount disconnected."};
TResourceString rsmountdidnotarrivetimeout{"utxtsolve.rsmountdidnotarrivetimeout", "Mount did not arrive (timeout)."};
TResourceString rsmountslewing0fs{"utxtsolve.rsmountslewing0fs", "Mount slewing\u2026 %.0f s"};
TResourceString rswaitingforaframe0fs{"utxtsolve.rswaitingforaframe0fs", "Waiting for a frame\u2026 %.0f s"};
TResourceString rssolving0fs{"utxtsolve.rssolving0fs", "Solving\u2026 %.0f s"};
TResourceString rssolvedin1fsss{"utxtsolve.rssolvedin1fsss", "Solved in %.1f s: %s %s"};
// The text comes before the seconds here, the reverse of the solved message. The panel test
// translates this entry with a lone %d and expects the English wording to stay.
TResourceString rsnotsolveds1fs{"utxtsolve.rsnotsolveds1fs", "Not solved: %s (%.1f s)"};
// Brings its own comma and space because it follows a value directly, as in "180.0°, mirrored".
TResourceString rsmirrored{"utxtsolve.rsmirrored", ", mirrored"};
// Arguments are the seconds, two ready-made strings, the scale, the rotation and a last string.
// Nothing separates that last %s from the degree sign, so whatever fills it must start with its
// own separator.
TResourceString rssolvedlogline{"utxtsolve.rssolvedlogline",
                                "solved in %.1f s: %s %s (J2000), %.2f\u2033/px, rotation %.1f\u00b0%s"};
TResourceString rsmountoffby{"utxtsolve.rsmountoffby", ", mount off by "};
// These coordinates are of date, while the log line above gives J2000. Precession of about 50″ a
// year puts the two some 0.36° apart after 26 years, so a difference between the lines is not by
// itself a pointing error.
TResourceString rsmountsynctossjnow{"utxtsolve.rsmountsynctossjnow", "Mount sync to %s %s (JNow)"};
TResourceString rsmountsynchronized{"utxtsolve.rsmountsynchronized", "Mount synchronized."};
TResourceString rsinterrupteds{"utxtsolve.rsinterrupteds", "Interrupted (%s)."};
// Lower case because it is placed inside the parentheses of the entry above: "Interrupted (by the
// user)."
TResourceString rsbytheuser{"utxtsolve.rsbytheuser", "by the user"};
TResourceString rswindowclosed{"utxtsolve.rswindowclosed", "window closed"};
TResourceString rsastapprogram{"utxtsolve.rsastapprogram", "ASTAP program"};
// The pattern astap* covers both program names with or without an extension, and the plain * also
// lists files that have none.
TResourceString rsastapprogramfilter{"utxtsolve.rsastapprogramfilter", "ASTAP (astap_cli, astap)|astap*|All files|*"};

// The list itself is const but the pointers are not, which lets a caller change the wording of
// each entry while nobody can add or drop one.
const std::vector<TResourceString*>& Table()
{
    // Built once, on the first call, and it stores addresses rather than copies, so a later change
    // of wording needs no rebuild. The order follows the definitions above, which makes a
    // forgotten entry easy to spot.
    static const std::vector<TResourceString*> table = {&rsastrometry,
                                                        &rsastapprogramnotfoundenterthepath,
                                                        &rspixel2fmfocallength0fmm2fpxbin1,
                                                        &rscamerapixelsizeunknownenterthefi,
                                                        &rsenterthefocallengthcaptureprevie,
                                                        &rsready,
                                                        &rswaitingforaframe,
                                                        &rscameraisnotconnected,
                                                        &rscannotsavetheframeforsolving,
                                                        &rssolvingframedxdfield2f,
                                                        &rssolvingframedxdunknownfieldslow,
                                                        &rssolveframe,
                                                        &rssolvefilefilter,
                                                        &rsthefilecannotberead,
                                                        &rssolvings,
                                                        &rssolvingfile,
                                                        &rssolvingstack,
                                                        &rsmountdisconnected,
                                                        &rsmountdidnotarrivetimeout,
                                                        &rsmountslewing0fs,
                                                        &rswaitingforaframe0fs,
                                                        &rssolving0fs,
                                                        &rssolvedin1fsss,
                                                        &rsnotsolveds1fs,
                                                        &rsmirrored,
                                                        &rssolvedlogline,
                                                        &rsmountoffby,
                                                        &rsmountsynctossjnow,
                                                        &rsmountsynchronized,
                                                        &rsinterrupteds,
                                                        &rsbytheuser,
                                                        &rswindowclosed,
                                                        &rsastapprogram,
                                                        &rsastapprogramfilter};
    return table;
}

} // namespace capture::utxtsolve
