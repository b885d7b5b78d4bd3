// orvocapture: the camera program.
#include "capture/app/OrvoCapture.h"

int main(int argc, char** argv)
{
    return capture::ProgramMain(argc, argv);
}
