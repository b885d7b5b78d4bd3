#pragma once
// Tests set single fields of the process's current solver settings record.

#include "roddier/shared/RoddierCore.h"

namespace roddier
{

template <class T, class V> void SetSolverSetting(T TRoddierSolverSettings::*field, V value)
{
    ChangeSolverSettings([&](TRoddierSolverSettings& s) { s.*field = T(value); });
}

} // namespace roddier
