// OrvoSkySim: a simulated sky served as Alpaca camera, mount, focuser and filter wheel.
#include "skysim/app/SkySimApplication.h"

int main(int argc, char** argv)
{
    return skysim::RunOrvoSkySim(argc, argv);
}
