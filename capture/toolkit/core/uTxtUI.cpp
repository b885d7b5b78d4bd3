/*
 * Defines the English texts of the user interface as entries of an id and a text, and lists their
 * addresses in Table(). The translation code rewrites the texts through that list, so an entry
 * changes its language in place and a reader gets the current one at each use. The PO lookup goes
 * by the English text, while the id serves to remember that English and to label the template. An
 * entry that is defined but not listed in Table() would stay English and be absent from the
 * template.
 */
#include "capture/toolkit/core/uTxtUI.h"

namespace capture::utxtui
{

// The step sizes are written out in words, not passed as arguments, so a change of the steps needs
// a change here. Any change of an English text also changes its msgid: PO entries with the old
// wording no longer match, and the text shows in English until they are updated.
TResourceString rsarrowsstep10msupto{"utxtui.rsarrowsstep10msupto",
                                     "Arrows: step 10 ms up to 1 s, 1 s up to 10 s, 10 s up to 2 min, then 1 min."};
TResourceString rsrightbuttonpresettimes{"utxtui.rsrightbuttonpresettimes", "Right button: preset times."};
// The id repeats the variable's name after "utxtui.". The prefix keeps it apart from a like-named
// entry of another unit, which matters because the remembered English is stored by id alone.
TResourceString rsmoveup{"utxtui.rsmoveup", "Move up"};
TResourceString rsmovedown{"utxtui.rsmovedown", "Move down"};
TResourceString rstothetopofthepanel{"utxtui.rstothetopofthepanel", "To the top of the panel"};
TResourceString rstothebottomofthepanel{"utxtui.rstothebottomofthepanel", "To the bottom of the panel"};
TResourceString rsdefaultsectionorderinthepanel{"utxtui.rsdefaultsectionorderinthepanel",
                                                "Default section order in the panel"};
// Lookups compare the whole text, so "Yes" and "Yes to all" are separate entries and need a
// translation each.
TResourceString rsyes{"utxtui.rsyes", "Yes"};
TResourceString rsno{"utxtui.rsno", "No"};
// A translation may equal the English. The entry is then stored like any other and gives the same
// text in both directions.
TResourceString rsok{"utxtui.rsok", "OK"};
TResourceString rscancel{"utxtui.rscancel", "Cancel"};
TResourceString rsabort{"utxtui.rsabort", "Abort"};
TResourceString rsretry{"utxtui.rsretry", "Retry"};
TResourceString rsignore{"utxtui.rsignore", "Ignore"};
TResourceString rsall{"utxtui.rsall", "All"};
TResourceString rsnotoall{"utxtui.rsnotoall", "No to all"};
TResourceString rsyestoall{"utxtui.rsyestoall", "Yes to all"};
// Entries with the same English text get the same translation, whatever their ids, because only
// the text is the key. If one word needs two translations, the English texts have to differ.
TResourceString rsclose{"utxtui.rsclose", "Close"};
TResourceString rsup{"utxtui.rsup", "Up"};
// The key name is part of the wording, so this text has to change when the list reacts to another
// key.
TResourceString rsonefolderupbackspaceinthe{"utxtui.rsonefolderupbackspaceinthe",
                                            "One folder up (Backspace in the list)"};
TResourceString rsname{"utxtui.rsname", "Name"};
TResourceString rsfolder{"utxtui.rsfolder", "Folder"};
TResourceString rstype{"utxtui.rstype", "Type"};
TResourceString rsopen{"utxtui.rsopen", "Open"};
TResourceString rssave{"utxtui.rssave", "Save"};
TResourceString rsselectfolder{"utxtui.rsselectfolder", "Select folder"};
TResourceString rsallfiles{"utxtui.rsallfiles", "All files"};
// The space at the end belongs to the text. It stands inside the quotes of the PO line, where
// trimming the line does not reach it, so a msgid without it does not match.
TResourceString rsdrive{"utxtui.rsdrive", "Drive "};
// Begins with a space that is part of the key, and a translation has to bring its own if one is
// wanted.
TResourceString rsisnotavailable{"utxtui.rsisnotavailable", " is not available."};
// Has the conversion "d". A translation without the number, or with "%s" in its place, is refused
// and the English stays.
TResourceString rsdfiles{"utxtui.rsdfiles", "%d files"};
// A date pattern that passes through the translation like any other text. It has no percent sign,
// so the comparison of conversions does not notice when a translation alters its letters.
TResourceString rsyyyymmddhhnn{"utxtui.rsyyyymmddhhnn", "yyyy-mm-dd  hh:nn"};
TResourceString rsthefilealreadyexistsoverwrite{"utxtui.rsthefilealreadyexistsoverwrite",
                                                "The file already exists. Overwrite?"};
// Ends with a colon and has no conversion, so a translation with a "%s" for the file name would be
// refused.
TResourceString rsthefiledoesnotexist{"utxtui.rsthefiledoesnotexist", "The file does not exist:"};
TResourceString rsthefolderdoesnotexist{"utxtui.rsthefolderdoesnotexist", "The folder does not exist:"};

TResourceString rssensoranalysis{"utxtui.rssensoranalysis", "Sensor analysis"};
// Describes the input that is accepted, so it has to agree with the code that reads the gains.
TResourceString rsenterthegainsaswholenumbers{"utxtui.rsenterthegainsaswholenumbers",
                                              "Enter the gains as whole numbers separated by a comma or a space."};
TResourceString rssaveanalysisresults{"utxtui.rssaveanalysisresults", "Save analysis results"};

// The stack-from-files window.
TResourceString rsstackfromfilescolorfromfilters{"utxtui.rsstackfromfilescolorfromfilters",
                                                 "Stack from files (color from filters L, R, G, B)"};
TResourceString rsmonostackfromfilesallframes{"utxtui.rsmonostackfromfilesallframes",
                                              "Mono stack from files (all frames into one stack)"};
TResourceString rsplanetarystackfromfilesimagesand{"utxtui.rsplanetarystackfromfilesimagesand",
                                                   "Planetary stack from files (images and video)"};
// The ellipsis is one character, not three dots. Keys are compared byte for byte, so a msgid
// written with three dots does not match.
TResourceString rsaddfiles{"utxtui.rsaddfiles", "Add files…"};
TResourceString rsaddfitsfilescanberepeated{"utxtui.rsaddfitsfilescanberepeated",
                                            "Add FITS files (can be repeated for other folders)"};
TResourceString rsaddfolder{"utxtui.rsaddfolder", "Add folder…"};
// The break is CR LF here, while the template shows it as \n and the lookup turns it into LF, so
// the PO entry holds only \n. The translated text gets its CR back when it is stored. The literal
// is split over two source lines and joined by the compiler, so the space at the end of the first
// piece is needed between "composite" and "color".
TResourceString rsaddallfitsfilesfromthe{
    "utxtui.rsaddallfitsfilesfromthe",
    "Add all FITS files from the folder and its subfolders (e.g. L, R, G, B).\r\nDarks, flats, biases and composite "
    "color frames are marked as unusable."};
TResourceString rsremoveselected{"utxtui.rsremoveselected", "Remove selected"};
// Names the Delete key; the key in brackets has to follow the one the list uses.
TResourceString rsremovetheselectedrowsfrom{"utxtui.rsremovetheselectedrowsfrom",
                                            "Remove the selected rows from the list (Delete)"};
TResourceString rsclearlist{"utxtui.rsclearlist", "Clear list"};
TResourceString rscheckall{"utxtui.rscheckall", "Check all"};
TResourceString rsuncheckall{"utxtui.rsuncheckall", "Uncheck all"};
// Names both ways to check a row, the first column and the Space key, so it depends on the column
// order and on the key handling.
TResourceString rscheckedfilesgointothe{"utxtui.rscheckedfilesgointothe",
                                        "Checked files go into the stack (click the first column or press Space)."};
TResourceString rsfile{"utxtui.rsfile", "File"};
TResourceString rsformat{"utxtui.rsformat", "Format"};
TResourceString rsfilter{"utxtui.rsfilter", "Filter"};
TResourceString rsexposure{"utxtui.rsexposure", "Exposure"};
TResourceString rscapturetime{"utxtui.rscapturetime", "Capture time"};
TResourceString rsframes{"utxtui.rsframes", "Frames"};
TResourceString rsstars{"utxtui.rsstars", "Stars"};
// An abbreviation that a language may keep as it is. With an empty msgstr the entry is not stored
// and the English is shown, so it needs no copy in the PO file.
TResourceString rsfwhm{"utxtui.rsfwhm", "FWHM"};
TResourceString rssize{"utxtui.rssize", "Size"};
TResourceString rsnote{"utxtui.rsnote", "Note"};
TResourceString rsdark{"utxtui.rsdark", "Dark"};
// This text and the ones for the flat are worded in parallel, so a change to one is best made to
// both, each with its own PO entry.
TResourceString rsnotsetthedarkfromthe{"utxtui.rsnotsetthedarkfromthe",
                                       "not set – the dark from the Calibration section is used, if enabled"};
// The file may hold one master dark or several frames, and the second line states what an empty
// field means. Both promises have to hold in the stacking code, because the text is all the user
// sees of this rule.
TResourceString rsdarkforthisstackone{
    "utxtui.rsdarkforthisstackone",
    "Dark for this stack: one file (master dark), or several dark frames – they are averaged before stacking.\r\nEmpty "
    "field = dark from the Calibration section, if enabled there."};
TResourceString rsselectamasterdarkorseveral{"utxtui.rsselectamasterdarkorseveral",
                                             "Select a master dark or several dark frames"};
TResourceString rsclearthedarksetinthis{"utxtui.rsclearthedarksetinthis", "Clear the dark set in this window"};
TResourceString rsflat{"utxtui.rsflat", "Flat"};
TResourceString rsnotsettheflatfromthe{"utxtui.rsnotsettheflatfromthe",
                                       "not set – the flat from the Calibration section is used, if enabled"};
// Differs from the dark's text only in the word for the frame. The lookup knows no such pattern,
// so both have to be translated in full.
TResourceString rsflatforthisstackone{
    "utxtui.rsflatforthisstackone",
    "Flat for this stack: one file (master flat), or several flat frames – they are averaged before stacking.\r\nEmpty "
    "field = flat from the Calibration section, if enabled there."};
TResourceString rsselectamasterflatorseveral{"utxtui.rsselectamasterflatorseveral",
                                             "Select a master flat or several flat frames"};
TResourceString rscleartheflatsetinthis{"utxtui.rscleartheflatsetinthis", "Clear the flat set in this window"};
// Begins in lower case, and the lookup is case-sensitive, so a msgid with a capital letter would
// not match.
TResourceString rsonlycompletefiltersequenceseachchannel{
    "utxtui.rsonlycompletefiltersequenceseachchannel",
    "only complete filter sequences (each channel the same number of frames)"};
// States the rule in full: the frames of a sequence share one exposure, are taken by capture time,
// and are accepted whole or not at all. With 10 R, 10 G and 8 B frames of one exposure and no L,
// at most 8 sequences are possible and the surplus R and G frames are skipped.
TResourceString rscompletelrgbsequencesrgbwithoutl{
    "utxtui.rscompletelrgbsequencesrgbwithoutl",
    "Complete L+R+G+B sequences (R+G+B without L frames) of the same exposure are taken by capture time, each accepted "
    "whole or not at all; extra frames are skipped."};
TResourceString rsthelistisempty{"utxtui.rsthelistisempty", "The list is empty."};
TResourceString rsalignmentandcolorbalancearetaken{
    "utxtui.rsalignmentandcolorbalancearetaken",
    "Alignment and color balance are taken from the Live stack section and the histogram."};
// The symbol in front is part of the text and of the key. A translation has to repeat it, or it
// disappears in that language.
TResourceString rsstack{"utxtui.rsstack", "▶ Stack"};
TResourceString rsstop{"utxtui.rsstop", "■ Stop"};
// Promises a result from the frames accepted so far. The message shown after an interruption says
// the same, so the two have to stay in agreement.
TResourceString rsinterruptloadingorstackinganinterrupted{
    "utxtui.rsinterruptloadingorstackinganinterrupted",
    "Interrupt loading or stacking. An interrupted stack produces the result from frames accepted so far."};
TResourceString rsclosethewindowstackinginprogress{
    "utxtui.rsclosethewindowstackinginprogress",
    "Close the window; stacking in progress continues and the result appears in the preview."};
// Speaks of a percentage without using the sign. A translation that writes "%" followed by a space
// would count as having an unknown conversion, "?", where the English has none, and would be
// refused.
TResourceString rsqualitydiscsharpnessismeasuredon{
    "utxtui.rsqualitydiscsharpnessismeasuredon",
    "Quality (disc sharpness) is measured on all frames; the given percentage of the best goes into the stack,\r\nthe "
    "best frame is the reference. Sharpening and colors are set afterwards in the Enhance tab of the histogram."};
// Has two line breaks, and both are normalised for the lookup. A translation may break its lines
// elsewhere, since breaks are not compared, only conversions are.
TResourceString rsthediscisdividedintopoints{
    "utxtui.rsthediscisdividedintopoints",
    "The disc is divided into points (squares of the given size) and each is aligned separately –\r\nit corrects local "
    "distortion by atmospheric seeing (Sun, Moon, large planets).\r\nA smaller point corrects finer distortion, but "
    "needs structure (granulation, craters) and less noise."};
TResourceString rsstackthebest{"utxtui.rsstackthebest", "Stack the best"};
// The percent sign is followed by a space, so Conversions gives "?" for it. A translation has to
// keep one such bare sign: without it, or with "%%", the result is empty and the English stays.
TResourceString rsofframes{"utxtui.rsofframes", "% of frames"};
TResourceString rsmultipointalignmentpoint{"utxtui.rsmultipointalignmentpoint", "multi-point alignment, point"};
TResourceString rspx{"utxtui.rspx", "px"};
// The three spaces in front are part of the text. The template writes them inside the quotes and
// the reader keeps them.
TResourceString rsunusabled{"utxtui.rsunusabled", "   (unusable %d)"};
// Has six numbers, so its conversions are "dddddd". The comparison sees only types, so a
// translation that names the filters in another order is accepted, yet the numbers still arrive as
// total and count first, then L, R, G and B.
TResourceString rsintothestackdofdfileslrgb{"utxtui.rsintothestackdofdfileslrgb",
                                            "Into the stack %d of %d files:  L %d   R %d   G %d   B %d"};
// The conversions are "ssf". The precision is skipped in the comparison, so a translation with
// "%.1f" is accepted and shows one decimal.
TResourceString rssharpestssfwhm2fpx{"utxtui.rssharpestssfwhm2fpx", "Sharpest: %s (%s, FWHM %.2f px)"};
TResourceString rsbysequencesoneofthechannels{"utxtui.rsbysequencesoneofthechannels",
                                              "By sequences: one of the channels R, G, B is missing."};
// This text is for sequences with L frames and the next one for those without. Each takes one
// number, so the comparison would not notice if their translations were swapped.
TResourceString rsbysequencesatmostdlrgb{
    "utxtui.rsbysequencesatmostdlrgb",
    "By sequences: at most %d × L+R+G+B (same exposures), other frames are skipped."};
TResourceString rsbysequencesatmostdrgb{"utxtui.rsbysequencesatmostdrgb",
                                        "By sequences: at most %d × R+G+B (same exposures), other frames are skipped."};
TResourceString rsnofilter{"utxtui.rsnofilter", "no filter"};
// Shares its beginning with the L, R, G, B text and with the one that counts frames, but takes two
// arguments where those take six and five. Each needs its own PO entry.
TResourceString rsintothestackdofdfiles{"utxtui.rsintothestackdofdfiles", "Into the stack %d of %d files"};
TResourceString rsnotedifferentfiltersarestackedinto{
    "utxtui.rsnotedifferentfiltersarestackedinto",
    "Note: different filters are stacked into one stack – uncheck the frames that do not belong there."};
// Takes one name and a width, "sf", whereas the other sharpest-frame text takes two strings before
// the width.
TResourceString rssharpestreferencesfwhm2fpx{"utxtui.rssharpestreferencesfwhm2fpx",
                                             "Sharpest (reference): %s (FWHM %.2f px)"};
// The doubled percent sign is a literal one and adds nothing to the conversions, which are
// "ddddd". Written as a single sign in a translation it would give "dddd?d", and that translation
// would be refused.
TResourceString rsintothestackdofdfilesdframes{
    "utxtui.rsintothestackdofdfilesdframes",
    "Into the stack %d of %d files, %d frames in total; the best %d %% ≈ %d frames will be stacked"};
// The sizes arrive as one ready string for "%s". The literal is split in the middle of a sentence,
// and the space before the break keeps "a" and "frame" apart.
TResourceString rsthefileshavedifferentsizess{"utxtui.rsthefileshavedifferentsizess",
                                              "The files have different sizes (%s) – all are stacked; the ROI border a "
                                              "frame does not cover is averaged from the others."};
// Names a section, a setting and a tab of the program by their English labels. When one of those
// labels changes, this text has to follow, and a translation should use the same words as the
// translated labels.
TResourceString rsqualityismeasuredonallframes{"utxtui.rsqualityismeasuredonallframes",
                                               "Quality is measured on all frames while stacking; Best per AP is taken "
                                               "from the Planets section, sharpening and colors from the Enhance tab."};
// Starts with the same words as the shorter text about the empty list, but is a separate key, so
// translating one does not translate the other.
TResourceString rsthelistisemptyaddfilesor{"utxtui.rsthelistisemptyaddfilesor",
                                           "The list is empty – add files or a folder with frames."};
// Fits as a note beside a file rather than as a full sentence, hence the lower case, which is also
// part of the key.
TResourceString rstoofewstars{"utxtui.rstoofewstars", "too few stars"};
TResourceString rstherearenoimagesorvideos{"utxtui.rstherearenoimagesorvideos",
                                           "There are no images or videos in the folder or its subfolders."};
// Speaks of FITS files only, while the text before it covers images and videos, so the choice
// between them depends on what the folder was searched for.
TResourceString rstherearenofitsfilesin{"utxtui.rstherearenofitsfilesin",
                                        "There are no FITS files in the folder or its subfolders."};
TResourceString rstheselectedfilesarealreadyin{"utxtui.rstheselectedfilesarealreadyin",
                                               "The selected files are already in the list."};
TResourceString rswaitingtobeloaded{"utxtui.rswaitingtobeloaded", "waiting to be loaded…"};
TResourceString rsimagesandvideoofaplanet{"utxtui.rsimagesandvideoofaplanet",
                                          "Images and video of a planet, the Sun or the Moon"};
TResourceString rsframestostack{"utxtui.rsframestostack", "Frames to stack"};
TResourceString rsframeswithfilterslrgb{"utxtui.rsframeswithfilterslrgb", "Frames with filters L, R, G, B"};
// Its id differs from the next one only by the last letter. Ids are compared whole, so each entry
// keeps its own remembered English.
TResourceString rsfolderwithframesincludingsubfoldersl{"utxtui.rsfolderwithframesincludingsubfoldersl",
                                                       "Folder with frames (including subfolders L, R, G, B)"};
TResourceString rsfolderwithframesincludingsubfolders{"utxtui.rsfolderwithframesincludingsubfolders",
                                                      "Folder with frames (including subfolders)"};
TResourceString rsnotsetthecalibrationsectionapplies{"utxtui.rsnotsetthecalibrationsectionapplies",
                                                     "(not set – the Calibration section applies, if enabled)"};
// The count comes before the name, "ds". For three frames and the name "a.fits" it gives "average
// of 3 frames: a.fits …", the ellipsis standing for the remaining names.
TResourceString rsaverageofdframess{"utxtui.rsaverageofdframess", "average of %d frames: %s …"};
TResourceString rsflatmasterflatorseveralflat{"utxtui.rsflatmasterflatorseveralflat",
                                              "Flat: master flat, or several flat frames to average"};
TResourceString rsdarkmasterdarkorseveraldark{"utxtui.rsdarkmasterdarkorseveraldark",
                                              "Dark: master dark, or several dark frames to average"};
TResourceString rsstacking{"utxtui.rsstacking", "Stacking…"};
// Tells the user that the stop is not immediate, since the frame in progress is still finished. It
// would mislead if the stacking were to break off in the middle of a frame.
TResourceString rsinterruptingtheframeinprogress{"utxtui.rsinterruptingtheframeinprogress",
                                                 "Interrupting – the frame in progress will be finished…"};
TResourceString rsinterruptingloading{"utxtui.rsinterruptingloading", "Interrupting loading…"};
// Formatted as position, total and name: 3, 20 and "a.fits" give "Stacking 3 / 20: a.fits". A
// translation that swaps the two numbers passes the comparison but shows them the wrong way round.
TResourceString rsstackingdds{"utxtui.rsstackingdds", "Stacking %d / %d: %s"};
// Takes the same arguments in the same order as the stacking text above, so the two progress lines
// can be filled in alike.
TResourceString rsloadingandmeasuringdds{"utxtui.rsloadingandmeasuringdds", "Loading and measuring %d / %d: %s"};
TResourceString rsinterruptedstackedfromframesaccepted{
    "utxtui.rsinterruptedstackedfromframesaccepted",
    "Interrupted – stacked from frames accepted so far, the result is in the preview."};
// Refers to the save buttons by the name of their panel, so moving them or renaming the panel
// makes a change here necessary.
TResourceString rsstackedtheresultisinthe{
    "utxtui.rsstackedtheresultisinthe",
    "Stacked – the result is in the preview, save it with the stack buttons in the Capture panel."};
// Sends the user to the log for the reason, so that reason has to be written there.
TResourceString rsnothingwasstackeddetailsarein{"utxtui.rsnothingwasstackeddetailsarein",
                                                "Nothing was stacked – details are in the log."};
// This text and the next two say the same for the three ways of stacking. Each names its own way,
// so a message found in a log shows which one it came from.
TResourceString rsplanetarystackfromfilesnoframe{"utxtui.rsplanetarystackfromfilesnoframe",
                                                 "Planetary stack from files: no frame could be used"};
TResourceString rsmonostackfromfilesnoframecould{"utxtui.rsmonostackfromfilesnoframecould",
                                                 "Mono stack from files: no frame could be used"};
TResourceString rscolorfromfilesnoframecould{"utxtui.rscolorfromfilesnoframecould",
                                             "Color from files: no frame could be used"};
// Has one number, like the text for a completed load. The comparison would let the translations of
// the two be exchanged, so only the wording tells the cases apart.
TResourceString rsloadinginterrupteddfilesloaded{"utxtui.rsloadinginterrupteddfilesloaded",
                                                 "Loading interrupted, %d files loaded."};
TResourceString rsdfilesloaded{"utxtui.rsdfilesloaded", "%d files loaded."};

// Returns a reference because the translation code stores the address of this vector and
// recognises a table by it. A copy would have another address and would be taken for a different
// table.
const std::vector<TResourceString*>& Table()
{
    // Built once, on the first call. The list itself is const, but the pointers lead to entries
    // that may be changed, which is how a translation gets into them. The order follows the
    // definitions above and sets the order of the texts in the template. A new entry has to be
    // added in both places, and listing it twice would repeat its id in the template's reference
    // comments.
    static const std::vector<TResourceString*> table = {&rsarrowsstep10msupto,
                                                        &rsrightbuttonpresettimes,
                                                        &rsmoveup,
                                                        &rsmovedown,
                                                        &rstothetopofthepanel,
                                                        &rstothebottomofthepanel,
                                                        &rsdefaultsectionorderinthepanel,
                                                        &rsyes,
                                                        &rsno,
                                                        &rsok,
                                                        &rscancel,
                                                        &rsabort,
                                                        &rsretry,
                                                        &rsignore,
                                                        &rsall,
                                                        &rsnotoall,
                                                        &rsyestoall,
                                                        &rsclose,
                                                        &rsup,
                                                        &rsonefolderupbackspaceinthe,
                                                        &rsname,
                                                        &rsfolder,
                                                        &rstype,
                                                        &rsopen,
                                                        &rssave,
                                                        &rsselectfolder,
                                                        &rsallfiles,
                                                        &rsdrive,
                                                        &rsisnotavailable,
                                                        &rsdfiles,
                                                        &rsyyyymmddhhnn,
                                                        &rsthefilealreadyexistsoverwrite,
                                                        &rsthefiledoesnotexist,
                                                        &rsthefolderdoesnotexist,
                                                        &rssensoranalysis,
                                                        &rsenterthegainsaswholenumbers,
                                                        &rssaveanalysisresults,
                                                        &rsstackfromfilescolorfromfilters,
                                                        &rsmonostackfromfilesallframes,
                                                        &rsplanetarystackfromfilesimagesand,
                                                        &rsaddfiles,
                                                        &rsaddfitsfilescanberepeated,
                                                        &rsaddfolder,
                                                        &rsaddallfitsfilesfromthe,
                                                        &rsremoveselected,
                                                        &rsremovetheselectedrowsfrom,
                                                        &rsclearlist,
                                                        &rscheckall,
                                                        &rsuncheckall,
                                                        &rscheckedfilesgointothe,
                                                        &rsfile,
                                                        &rsformat,
                                                        &rsfilter,
                                                        &rsexposure,
                                                        &rscapturetime,
                                                        &rsframes,
                                                        &rsstars,
                                                        &rsfwhm,
                                                        &rssize,
                                                        &rsnote,
                                                        &rsdark,
                                                        &rsnotsetthedarkfromthe,
                                                        &rsdarkforthisstackone,
                                                        &rsselectamasterdarkorseveral,
                                                        &rsclearthedarksetinthis,
                                                        &rsflat,
                                                        &rsnotsettheflatfromthe,
                                                        &rsflatforthisstackone,
                                                        &rsselectamasterflatorseveral,
                                                        &rscleartheflatsetinthis,
                                                        &rsonlycompletefiltersequenceseachchannel,
                                                        &rscompletelrgbsequencesrgbwithoutl,
                                                        &rsthelistisempty,
                                                        &rsalignmentandcolorbalancearetaken,
                                                        &rsstack,
                                                        &rsstop,
                                                        &rsinterruptloadingorstackinganinterrupted,
                                                        &rsclosethewindowstackinginprogress,
                                                        &rsqualitydiscsharpnessismeasuredon,
                                                        &rsthediscisdividedintopoints,
                                                        &rsstackthebest,
                                                        &rsofframes,
                                                        &rsmultipointalignmentpoint,
                                                        &rspx,
                                                        &rsunusabled,
                                                        &rsintothestackdofdfileslrgb,
                                                        &rssharpestssfwhm2fpx,
                                                        &rsbysequencesoneofthechannels,
                                                        &rsbysequencesatmostdlrgb,
                                                        &rsbysequencesatmostdrgb,
                                                        &rsnofilter,
                                                        &rsintothestackdofdfiles,
                                                        &rsnotedifferentfiltersarestackedinto,
                                                        &rssharpestreferencesfwhm2fpx,
                                                        &rsintothestackdofdfilesdframes,
                                                        &rsthefileshavedifferentsizess,
                                                        &rsqualityismeasuredonallframes,
                                                        &rsthelistisemptyaddfilesor,
                                                        &rstoofewstars,
                                                        &rstherearenoimagesorvideos,
                                                        &rstherearenofitsfilesin,
                                                        &rstheselectedfilesarealreadyin,
                                                        &rswaitingtobeloaded,
                                                        &rsimagesandvideoofaplanet,
                                                        &rsframestostack,
                                                        &rsframeswithfilterslrgb,
                                                        &rsfolderwithframesincludingsubfoldersl,
                                                        &rsfolderwithframesincludingsubfolders,
                                                        &rsnotsetthecalibrationsectionapplies,
                                                        &rsaverageofdframess,
                                                        &rsflatmasterflatorseveralflat,
                                                        &rsdarkmasterdarkorseveraldark,
                                                        &rsstacking,
                                                        &rsinterruptingtheframeinprogress,
                                                        &rsinterruptingloading,
                                                        &rsstackingdds,
                                                        &rsloadingandmeasuringdds,
                                                        &rsinterruptedstackedfromframesaccepted,
                                                        &rsstackedtheresultisinthe,
                                                        &rsnothingwasstackeddetailsarein,
                                                        &rsplanetarystackfromfilesnoframe,
                                                        &rsmonostackfromfilesnoframecould,
                                                        &rscolorfromfilesnoframecould,
                                                        &rsloadinginterrupteddfilesloaded,
                                                        &rsdfilesloaded};
    return table;
}

} // namespace capture::utxtui
