// The RAW decoder helper: LibRaw runs here, in a process of its own (see RawDecoderProcess.h).
#include "framework/image/RawDecoderProcess.h"

int main(int argc, char** argv)
{
    return framework::rawdecoder::RawDecoderMain(argc, argv);
}
