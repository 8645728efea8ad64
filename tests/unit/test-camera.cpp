// The camera's frame hand-over between DirectShow's streaming thread and the GUI thread, and
// the placing of the preview (Windows build). A device is not needed: a thread of the test
// plays the streaming thread's part through the same callback.
#ifdef _WIN32
#include "gui-backend/camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using gui::camera::Handover;

// A streaming thread offering the same frame again and again until told to stop.
struct Stream {
    Handover& handover;
    std::vector<BYTE> frame;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread thread;
    Stream(Handover& h, std::vector<BYTE> bytes) : handover(h), frame(std::move(bytes)) {
        thread = std::thread([this] {
            while (!stop) {
                handover.BufferCB(0, frame.data(), static_cast<LONG>(frame.size()));
                ++calls;
                Sleep(1);
            }
        });
    }
    ~Stream() {
        stop = true;
        thread.join();
    }
};

TEST(Camera, AFrameAskedForArrivesAsPixelsFromTheTopRow) {
    Handover h;
    ASSERT_TRUE(h.size_frames(2, 2, true));
    // Rows from the bottom, as 32-bit RGB frames come: B, G, R, unused.
    Stream s(h, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
    gui::Pixels frame;
    ASSERT_TRUE(h.take_frame(frame));
    EXPECT_EQ(frame.w, 2);
    EXPECT_EQ(frame.h, 2);
    const std::vector<uint32_t> expected{0xFF000003, 0xFF000004, 0xFF000001, 0xFF000002};
    EXPECT_EQ(frame.words, expected);
    EXPECT_EQ(h.state.load(), 0);
}

TEST(Camera, AFrameLongerThanTheBufferIsCutToIt) {
    Handover h;
    ASSERT_TRUE(h.size_frames(1, 1, false));
    std::vector<BYTE> long_frame(4096, 0x7F);
    Stream s(h, long_frame);
    gui::Pixels frame;
    ASSERT_TRUE(h.take_frame(frame));
    ASSERT_EQ(frame.words.size(), 1u);
    EXPECT_EQ(frame.words[0], 0xFF7F7F7Fu);
}

TEST(Camera, NoFrameCopiedUnlessOneIsWanted) {
    Handover h;
    ASSERT_TRUE(h.size_frames(1, 1, false));
    h.buffer[0] = 9;
    BYTE data[4] = {1, 2, 3, 4};
    EXPECT_EQ(h.BufferCB(0, data, 4), 0);
    EXPECT_EQ(h.buffer[0], 9);
    EXPECT_EQ(h.state.load(), 0);
    gui::Pixels frame;
    EXPECT_FALSE(h.take_ready(frame));
    // Asked for without waiting: the next callback serves it, the GUI thread takes it later.
    h.ask();
    EXPECT_EQ(h.BufferCB(0, data, 4), 0);
    EXPECT_EQ(h.state.load(), 2);
    ASSERT_TRUE(h.take_ready(frame));
    EXPECT_EQ(frame.words[0], 0xFF030201u);
    EXPECT_EQ(h.state.load(), 0);
}

TEST(Camera, ARequestNobodyServesIsWithdrawnAfterItsTime) {
    Handover h;
    ASSERT_TRUE(h.size_frames(1, 1, false));
    gui::Pixels frame;
    EXPECT_FALSE(h.take_frame(frame, 0.05));
    EXPECT_EQ(h.state.load(), 0);
    // A callback after the withdrawal copies nothing.
    h.buffer[0] = 9;
    BYTE data[4] = {1, 2, 3, 4};
    h.BufferCB(0, data, 4);
    EXPECT_EQ(h.buffer[0], 9);
    // Without frames (no device) nothing is ever asked.
    Handover empty;
    EXPECT_FALSE(empty.take_frame(frame, 0.05));
}

TEST(Camera, TheCallbackObjectKeepsItsOwnCounts) {
    Handover h;
    void* out = nullptr;
    EXPECT_EQ(h.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, &h);
    EXPECT_EQ(h.AddRef(), 2u);
    EXPECT_EQ(h.Release(), 1u);
    EXPECT_EQ(h.SampleCB(0, nullptr), 0);
}

TEST(Camera, ThePreviewFillsTheWindowAtTheFramesRatio) {
    struct Case {
        int32_t w, h;
        double ratio;
        gui::PreviewRect expected;
    };
    const Case cases[] = {
        {400, 300, 4.0 / 3, {0, 0, 400, 300}},   // same shape
        {400, 400, 4.0 / 3, {0, 50, 400, 300}},  // taller window: bands above and below
        {800, 300, 4.0 / 3, {200, 0, 400, 300}}, // wider window: bands left and right
        {300, 400, 0.75, {0, 0, 300, 400}},      // an upright frame
        {400, 400, 0.75, {50, 0, 300, 400}},
        {200, 100, 0.0, {0, 0, 200, 100}}, // no frame yet: the whole window
    };
    for (const Case& c : cases) {
        const gui::PreviewRect r = gui::fit_preview(c.w, c.h, c.ratio);
        EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h << " at " << c.ratio;
        EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h << " at " << c.ratio;
        EXPECT_EQ(r.w, c.expected.w) << c.w << "x" << c.h << " at " << c.ratio;
        EXPECT_EQ(r.h, c.expected.h) << c.w << "x" << c.h << " at " << c.ratio;
    }
}

} // namespace
#endif
