// OrvoFoucault: the Foucault test of a concave mirror.
#include "foucault/app/FoucaultApplication.h"

int main(int argc, char** argv)
{
    return foucault::RunOrvoFoucault(argc, argv);
}
