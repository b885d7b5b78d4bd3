// OrvoAnalyser: the suite controller.
#include "suite/app/OrvoAnalyserApplication.h"

int main(int argc, char** argv)
{
    return suite::RunOrvoAnalyser(argc, argv);
}
