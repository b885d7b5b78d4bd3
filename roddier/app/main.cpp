// OrvoRoddier: the Roddier test, an intra- and an extra-focal star image to a wavefront.
#include "roddier/app/MainUnit.h"

int main(int argc, char** argv)
{
    return roddier::RunProgram(argc, argv);
}
