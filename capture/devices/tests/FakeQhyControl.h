#pragma once
// The script and the call log of the fake QHY library that the tests build (FakeQhySdk.cpp).
// The tests link it directly, so the copy the driver loads by path is this same library.

#include <cstdint>

extern "C"
{
    // Forgets cameras, controls, forced results, held calls and the log.
    void FakeQhyReset();
    // A camera; a null model makes GetQHYCCDModel fail for it.
    void FakeQhyAddCamera(const char* id, const char* model);
    // Replaces the id text the library writes (up to 96 bytes, no terminator needed).
    void FakeQhySetRawId(int index, const char* bytes, int length);
    // A control: `available` is IsQHYCCDControlAvailable's answer (0 = available; for control 20
    // the colour code), with its range and current value.
    void FakeQhySetControl(int control, uint32_t available, double min, double max, double value);
    void FakeQhySetChip(uint32_t width, uint32_t height, uint32_t bpp, double pixel);
    // Read mode names (raw, up to 256 bytes); none added gives one mode.
    void FakeQhyAddReadMode(const char* bytes, int length);
    void FakeQhySetMemLength(uint32_t bytes);
    void FakeQhySetStartCode(uint32_t code);
    // The size the reads report; 0 = the resolution set.
    void FakeQhySetFrameSize(uint32_t width, uint32_t height, uint32_t bpp);
    void FakeQhyForceResult(const char* function, uint32_t code);
    // OpenQHYCCD returns null this many times.
    void FakeQhyFailOpens(int count);
    // Held start or read calls block until released (or, for the read, cancelled).
    void FakeQhyHoldStart(bool hold);
    void FakeQhyHoldRead(bool hold);
    void FakeQhyRelease();
    // Waits (up to 5 s) until a read has begun; false on time-out.
    bool FakeQhyWaitReading();
    // Called inside every single-frame read.
    void FakeQhySetReadHook(void (*hook)());
    // Live frames waiting to be delivered.
    void FakeQhyAddLiveFrames(int count);
    void FakeQhySetCfw(bool plugged, const char* status);
    const char* FakeQhyLog();
    // The SDK log settings received ("level folder enabled"); kept across resets, as the driver
    // sends them once, when it loads the library.
    const char* FakeQhyLogSettings();
    int FakeQhyOverlaps();
}
