#include "capture/toolkit/core/uTxtUI.h"

namespace capture::utxtui
{

TResourceString rsarrowsstep10msupto{"utxtui.rsarrowsstep10msupto",
                                     "Arrows: step 10 ms up to 1 s, 1 s up to 10 s, 10 s up to 2 min, then 1 min."};
TResourceString rsrightbuttonpresettimes{"utxtui.rsrightbuttonpresettimes", "Right button: preset times."};
TResourceString rsmoveup{"utxtui.rsmoveup", "Move up"};
TResourceString rsmovedown{"utxtui.rsmovedown", "Move down"};
TResourceString rstothetopofthepanel{"utxtui.rstothetopofthepanel", "To the top of the panel"};
TResourceString rstothebottomofthepanel{"utxtui.rstothebottomofthepanel", "To the bottom of the panel"};
TResourceString rsdefaultsectionorderinthepanel{"utxtui.rsdefaultsectionorderinthepanel",
                                                "Default section order in the panel"};
TResourceString rsyes{"utxtui.rsyes", "Yes"};
TResourceString rsno{"utxtui.rsno", "No"};
TResourceString rsok{"utxtui.rsok", "OK"};
TResourceString rscancel{"utxtui.rscancel", "Cancel"};
TResourceString rsabort{"utxtui.rsabort", "Abort"};
TResourceString rsretry{"utxtui.rsretry", "Retry"};
TResourceString rsignore{"utxtui.rsignore", "Ignore"};
TResourceString rsall{"utxtui.rsall", "All"};
TResourceString rsnotoall{"utxtui.rsnotoall", "No to all"};
TResourceString rsyestoall{"utxtui.rsyestoall", "Yes to all"};
TResourceString rsclose{"utxtui.rsclose", "Close"};
TResourceString rsup{"utxtui.rsup", "Up"};
TResourceString rsonefolderupbackspaceinthe{"utxtui.rsonefolderupbackspaceinthe",
                                            "One folder up (Backspace in the list)"};
TResourceString rsname{"utxtui.rsname", "Name"};
TResourceString rsfolder{"utxtui.rsfolder", "Folder"};
TResourceString rstype{"utxtui.rstype", "Type"};
TResourceString rsopen{"utxtui.rsopen", "Open"};
TResourceString rssave{"utxtui.rssave", "Save"};
TResourceString rsselectfolder{"utxtui.rsselectfolder", "Select folder"};
TResourceString rsallfiles{"utxtui.rsallfiles", "All files"};
TResourceString rsdrive{"utxtui.rsdrive", "Drive "};
TResourceString rsisnotavailable{"utxtui.rsisnotavailable", " is not available."};
TResourceString rsdfiles{"utxtui.rsdfiles", "%d files"};
TResourceString rsyyyymmddhhnn{"utxtui.rsyyyymmddhhnn", "yyyy-mm-dd  hh:nn"};
TResourceString rsthefilealreadyexistsoverwrite{"utxtui.rsthefilealreadyexistsoverwrite",
                                                "The file already exists. Overwrite?"};
TResourceString rsthefiledoesnotexist{"utxtui.rsthefiledoesnotexist", "The file does not exist:"};
TResourceString rsthefolderdoesnotexist{"utxtui.rsthefolderdoesnotexist", "The folder does not exist:"};

TResourceString rssensoranalysis{"utxtui.rssensoranalysis", "Sensor analysis"};
TResourceString rsenterthegainsaswholenumbers{"utxtui.rsenterthegainsaswholenumbers",
                                              "Enter the gains as whole numbers separated by a comma or a space."};
TResourceString rssaveanalysisresults{"utxtui.rssaveanalysisresults", "Save analysis results"};

const std::vector<TResourceString*>& Table()
{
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
                                                        &rssaveanalysisresults};
    return table;
}

} // namespace capture::utxtui
