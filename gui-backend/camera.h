// The camera's frame hand-over: how one frame crosses from DirectShow's streaming thread (the
// sample grabber's buffer callback) to the GUI thread through one state word:
//
//   0 idle, 1 a frame is wanted (set by the GUI thread), 3 the streaming thread copies one,
//   2 one is ready
//
// 1 -> 3 (streaming thread) and 1 -> 0 (the GUI thread withdrawing a request) are atomic
// exchanges, so a request is either served or withdrawn, never both; the buffer belongs to the
// streaming thread exactly while the state is 3 and to the GUI thread while it is 2; 2 and 0
// are stores with a full fence. A frame that is ready wakes the GUI thread with the window
// message 0x401. This is the only place where a second thread enters the system: it touches
// the size, the window, the buffer and the state, nothing else.
//
// The rest of the camera (devices, graph, preview) is in camera-win32.cpp, behind the widget
// rows of backend.h. Windows build only.
#pragma once
#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "gui-backend/gui.h"

namespace gui::camera {

constexpr UINT kFrameReady = 0x401;

// The sample grabber's callback object. Its reference counts are fixed (the camera record owns
// it): AddRef answers 2, Release 1, QueryInterface gives the object itself for any interface.
struct Handover final : ISampleGrabberCB {
    int32_t width = 0, height = 0;
    bool bottom_up = true; // rows from the bottom, as 32-bit RGB video frames come
    HWND window = nullptr; // told of a ready frame
    std::unique_ptr<uint8_t[]> buffer;
    std::atomic<LONG> state{0};

    // Makes the buffer for frames of that size; false when it cannot be had.
    bool size_frames(int32_t w, int32_t h, bool rows_from_bottom);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override;
    // The streaming thread: a frame is copied (at most the buffer's size) only when one is
    // wanted. Always answers 0.
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* data, LONG length) override;

    // The GUI thread: asks for the next frame and waits up to `limit` seconds for it, in steps
    // of 0.01 s; false when none came (the request is withdrawn).
    bool take_frame(Pixels& frame, double limit = 3.0);
    // The GUI thread, on the message 0x401: the frame when one is ready (the state is idle
    // again afterwards).
    bool take_ready(Pixels& frame);
    // Asks for a frame without waiting for it: it arrives with the message 0x401.
    void ask();
    // The frame in the buffer as an image's pixels: rows from the top, opaque.
    Pixels pixels() const;
};

} // namespace gui::camera
