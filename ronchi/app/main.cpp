// OrvoRonchi: the wavefront of a mirror or lens from Ronchigrams.
#include "ronchi/app/RonchiApplication.h"

int main(int argc, char** argv)
{
    return ronchi::RunOrvoRonchi(argc, argv);
}
