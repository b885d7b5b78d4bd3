// OrvoSHartman: evaluation of optics with a Shack-Hartmann sensor.
#include "shartman/app/SHApplication.h"

int main(int argc, char** argv)
{
    return shartman::RunOrvoSHartman(argc, argv);
}
