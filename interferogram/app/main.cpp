// OrvoIF: evaluation of optics from interferograms.
#include "interferogram/app/IFApplication.h"

int main(int argc, char** argv)
{
    return interferogram::RunOrvoIF(argc, argv);
}
