/*
 * Polls one shared hook and turns its true answer into an EIFStopped exception.
 */
#include "interferogram/model/IFProgress.h"

namespace interferogram
{

TIFProgressHook IFProgressHook;

void IFCheckProgress(const std::string& phase, double fraction)
{
    if (IFProgressHook && IFProgressHook(phase, fraction))
        throw EIFStopped();
}

} // namespace interferogram
