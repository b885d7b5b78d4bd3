/*
 * Defines the FITS messages as non-const objects and collects their addresses in one table, so
 * code walking the table reaches the very objects that the readers use. A new text needs three
 * places: its definition here, its extern line in the header and its address in Table().
 */
#include "capture/core/uTxtIO.h"

namespace capture::utxtio
{

TResourceString rsfitsincompleteheader{"utxtio.rsfitsincompleteheader", "FITS: incomplete header"};
TResourceString rsfitssimpleismissingnota{"utxtio.rsfitssimpleismissingnota",
                                          "FITS: SIMPLE is missing (not a FITS file)"};
// Takes four int arguments, NAXIS first and then three sizes; a replacement text has to keep that
// number and order.
TResourceString rsfitsunsupporteddimensionsnaxisddx{"utxtio.rsfitsunsupporteddimensionsnaxisddx",
                                                    "FITS: unsupported dimensions (NAXIS=%d, %dx%dx%d)"};
TResourceString rsfitsunsupportedbitpixd{"utxtio.rsfitsunsupportedbitpixd", "FITS: unsupported BITPIX %d"};
TResourceString rsfitsincompletedata{"utxtio.rsfitsincompletedata", "FITS: incomplete data"};

const std::vector<TResourceString*>& Table()
{
    static const std::vector<TResourceString*> table = {&rsfitsincompleteheader, &rsfitssimpleismissingnota,
                                                        &rsfitsunsupporteddimensionsnaxisddx, &rsfitsunsupportedbitpixd,
                                                        &rsfitsincompletedata};
    return table;
}

} // namespace capture::utxtio
