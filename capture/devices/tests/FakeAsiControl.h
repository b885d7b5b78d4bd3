#pragma once
// The script and the call log of the fake ZWO library that the tests build (FakeAsiSdk.cpp).
// The tests link it directly, so the copy the driver loads by path is this same library.

#include <cstdint>

extern "C"
{
    // Forgets every camera, forced result and log line.
    void FakeAsiReset();
    // Adds a camera described by a raw 240-byte information record; returns its SDK index.
    int FakeAsiAddCamera(const uint8_t* info);
    // Adds a control to a camera from a raw 248-byte capability record.
    void FakeAsiAddControl(int cameraIndex, const uint8_t* caps);
    // Moves the camera at `from` to the front of the SDK's order.
    void FakeAsiMoveToFront(int from);
    // Every later call of `function` returns `code` (0 again clears it).
    void FakeAsiForceResult(const char* function, int code);
    // Value of a control as last set (or its default).
    long FakeAsiControlValue(int cameraId, int control);
    // The calls made since the reset, one line each: "NAME arg arg ...".
    const char* FakeAsiLog();
    // Number of times two calls on one camera overlapped.
    int FakeAsiOverlaps();
    // The SDK version text, or null to return a null pointer.
    void FakeAsiSetVersion(const char* text);
}
