// Cameras: a camera face lists the video capture devices in its `data`, previews the device
// its `selected` names in its window, and hands single frames over as images.
//
// Each camera window with devices has a record: the device monikers (at most 8, the names in
// `data` are the same 8), and once a device is chosen its DirectShow graph: the capture source,
// a sample grabber that calls back on the streaming thread, and the preview rendered into the
// window. A frame crosses from the streaming thread to this one through one state word:
//
//   0 idle, 1 a frame is wanted (set here), 3 the streaming thread copies one, 2 one is ready
//
// 1 -> 3 (streaming thread) and 1 -> 0 (this thread withdrawing a request) are atomic
// exchanges, so a request is either served or withdrawn, never both; the buffer belongs to the
// streaming thread exactly while the state is 3 and to this thread while it is 2. A frame
// that is ready wakes this thread with the window message 0x401.
//
// Without devices (no hardware, or none the platform can reach) the window stays empty and
// every request for a frame answers none.
#include "gui-backend/backend.h"

// windows.h comes first: the other platform headers need its types.
#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

namespace gui::backend {

namespace {

constexpr UINT kFrameReady = 0x401;
// The sample grabber's class (qedit), which the headers here do not declare.
constexpr GUID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
constexpr size_t kMaxDevices = 8;

template <class T> void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

void print(const std::string& line) {
    if (hooks.print_line) hooks.print_line(line.c_str());
}

// The frame hand-over: the sample grabber's callback object. Its reference counts are fixed,
// since the record owns it; the streaming thread touches only its size, window, buffer and
// state.
struct Grabber final : ISampleGrabberCB {
    int32_t width = 0, height = 0;
    bool bottom_up = true;
    HWND window = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    std::atomic<LONG> state{0};

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override { return 0; }
    // The streaming thread: a frame is copied only when one is wanted.
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE* data, LONG length) override {
        LONG wanted = 1;
        if (!state.compare_exchange_strong(wanted, 3)) return 0;
        const size_t room = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        const size_t n = length < 0 ? 0 : static_cast<size_t>(length);
        if (buffer && data) std::memcpy(buffer.get(), data, n < room ? n : room);
        state.store(2); // sequentially consistent: a full fence
        PostMessageW(window, kFrameReady, 0, 0);
        return 0;
    }
};

struct Camera {
    uint32_t face = 0;
    IMoniker* devices[kMaxDevices] = {};
    size_t device_count = 0;
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* source = nullptr;
    IBaseFilter* grabber_filter = nullptr;
    ISampleGrabber* grabber = nullptr;
    IVideoWindow* video = nullptr;
    std::unique_ptr<Grabber> handover;
};

// Every camera window: its record (null without devices) and the device `selected` last chose
// (-1 none), so that an update of the face rebuilds the graph only when that changed.
struct CameraWindow {
    std::unique_ptr<Camera> record;
    int32_t selected = -1;
};
std::unordered_map<HWND, CameraWindow> cameras;

// The aspect ratio of the last preview started (width / height), 0 before.
double aspect_ratio = 0;

// Lists the video input devices: their names into the face's `data`, their monikers into the
// record.
void list_devices(Camera& c) {
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices)))) {
        print("Error Creating Device Enumerator");
        return;
    }
    IEnumMoniker* monikers = nullptr;
    const HRESULT hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    devices->Release();
    if (hr != S_OK || !monikers) {
        print("No video capture hardware");
        return;
    }
    std::vector<std::u16string> names;
    IMoniker* moniker = nullptr;
    while (c.device_count < kMaxDevices && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        std::u16string name;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                             reinterpret_cast<void**>(&bag)))) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
                name = narrow16(v.bstrVal, SysStringLen(v.bstrVal));
            VariantClear(&v);
            bag->Release();
        }
        names.push_back(name);
        c.devices[c.device_count++] = moniker;
    }
    monikers->Release();
    if (hooks.append_strings) hooks.append_strings(c.face, names);
}

// Starts or stops the graph.
void set_running(Camera& c, bool run) {
    if (!c.graph) return;
    IMediaControl* control = nullptr;
    if (FAILED(c.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
        return;
    if (!run || FAILED(control->Run())) control->Stop();
    control->Release();
}

// Stops the graph and releases it: the preview window first, then the filters, then the
// hand-over (no callback can come once the graph has stopped and the callback is removed).
void close_graph(Camera& c) {
    set_running(c, false);
    if (c.video) {
        c.video->put_Visible(OAFALSE);
        c.video->put_Owner(0);
    }
    release(c.video);
    if (c.grabber) c.grabber->SetCallback(nullptr, 1);
    release(c.grabber);
    release(c.grabber_filter);
    release(c.source);
    release(c.builder);
    release(c.graph);
    c.handover.reset();
}

// The graph of a device: source, sample grabber (video frames as 32-bit pixels) and the
// builder that renders the preview through them.
bool build_graph(Camera& c, HWND hwnd, IMoniker* device) {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&c.graph))) ||
        FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&c.builder))))
        return false;
    if (FAILED(c.builder->SetFiltergraph(c.graph))) {
        print("Cannot give graph to builder");
        return false;
    }
    if (FAILED(device->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&c.source))))
        return false;
    if (const HRESULT hr = c.graph->AddFilter(c.source, L"Video Capture"); FAILED(hr)) {
        print("Error " + std::to_string(static_cast<uint32_t>(hr)) +
              ": Cannot add videocap to filtergraph");
        return false;
    }
    if (FAILED(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&c.grabber_filter))) ||
        FAILED(c.grabber_filter->QueryInterface(IID_ISampleGrabber,
                                                reinterpret_cast<void**>(&c.grabber))))
        return false;
    // Frames come as 32-bit pixels, whatever the device sends: the graph converts them.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB32;
    c.grabber->SetMediaType(&type);
    c.handover = std::make_unique<Grabber>();
    c.handover->window = hwnd;
    c.grabber->SetCallback(c.handover.get(), 1);
    return SUCCEEDED(c.graph->AddFilter(c.grabber_filter, L"Sample Grabber"));
}

// Fits the preview into the window, keeping the frame's aspect ratio.
void fit(Camera& c, HWND hwnd) {
    if (!c.video) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    const PreviewRect r = fit_preview(rc.right, rc.bottom, aspect_ratio);
    c.video->SetWindowPosition(r.x, r.y, r.w, r.h);
}

// Renders the preview of the source (interleaved first, then video) through the grabber into
// the window; answers false (and says why) when the device cannot preview.
bool start_preview(Camera& c, HWND hwnd) {
    HRESULT hr = c.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, c.source,
                                         c.grabber_filter, nullptr);
    if (FAILED(hr))
        hr = c.builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, c.source,
                                     c.grabber_filter, nullptr);
    if (FAILED(hr)) {
        print("This graph cannot preview");
        return false;
    }
    AM_MEDIA_TYPE type{};
    if (SUCCEEDED(c.grabber->GetConnectedMediaType(&type))) {
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat &&
            type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
            const LONG w = info->bmiHeader.biWidth, h = info->bmiHeader.biHeight;
            if (w > 0 && w <= 16384 && h != 0 && h >= -16384 && h <= 16384) {
                c.handover->width = w;
                c.handover->height = h < 0 ? -h : h;
                c.handover->bottom_up = h > 0;
            }
        }
        if (type.pbFormat) CoTaskMemFree(type.pbFormat);
        if (type.pUnk) type.pUnk->Release();
    }
    Grabber& g = *c.handover;
    if (g.width <= 0 || g.height <= 0) {
        print("This device cannot preview!");
        return false;
    }
    g.buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(g.width) * g.height * 4]);
    if (!g.buffer) return false;
    aspect_ratio = static_cast<double>(g.width) / g.height;
    if (FAILED(c.graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&c.video)))) {
        print("This device cannot preview!");
        return false;
    }
    c.video->put_Owner(reinterpret_cast<OAHWND>(hwnd));
    c.video->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    fit(c, hwnd);
    c.video->put_Visible(OATRUE);
    return true;
}

// The ready frame as an image's pixels: rows from the top, opaque.
Pixels frame_pixels(const Grabber& g) {
    Pixels p;
    p.w = g.width;
    p.h = g.height;
    p.words.resize(static_cast<size_t>(g.width) * g.height);
    const auto* rows = reinterpret_cast<const uint32_t*>(g.buffer.get());
    for (int32_t y = 0; y < g.height; ++y) {
        const uint32_t* row =
            rows + static_cast<size_t>(g.bottom_up ? g.height - 1 - y : y) * g.width;
        uint32_t* out = p.words.data() + static_cast<size_t>(y) * g.width;
        for (int32_t x = 0; x < g.width; ++x) out[x] = row[x] | 0xFF000000u;
    }
    return p;
}

// (Re)builds the graph for the device at `index` (0-based) and starts its preview. An index
// outside the device list is answered by false, and the graph in place stays.
bool select_device(HWND hwnd, CameraWindow& cw, int32_t index) {
    Camera* c = cw.record.get();
    if (!c || index < 0 || static_cast<size_t>(index) >= c->device_count) return false;
    close_graph(*c);
    if (!build_graph(*c, hwnd, c->devices[index]) || !start_preview(*c, hwnd)) close_graph(*c);
    return true;
}

void free_record(HWND hwnd) {
    auto it = cameras.find(hwnd);
    if (it == cameras.end()) return;
    if (Camera* c = it->second.record.get()) {
        close_graph(*c);
        for (size_t i = 0; i < c->device_count; ++i) release(c->devices[i]);
    }
    cameras.erase(it);
}

// A ready frame that nobody waits for goes into the face's `image`, when that is none.
void update_image(HWND hwnd) {
    auto it = cameras.find(hwnd);
    Camera* c = it == cameras.end() ? nullptr : it->second.record.get();
    if (!c || !c->handover) return;
    Grabber& g = *c->handover;
    if (g.state.load() != 2) return;
    const Pixels p = frame_pixels(g);
    g.state.store(0);
    if (hooks.set_image) hooks.set_image(c->face, p, true);
}

} // namespace

void made_camera(HWND hwnd, const FaceSpec& f) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CameraWindow& cw = cameras[hwnd];
    cw.record = std::make_unique<Camera>();
    cw.record->face = f.slot;
    list_devices(*cw.record);
    if (cw.record->device_count == 0) {
        cw.record.reset();
        return;
    }
    if (!f.selected_integer) return;
    aspect_ratio = 0;
    cw.selected = f.selected - 1;
    if (!select_device(hwnd, cw, f.selected - 1)) {
        widget_error = "cannot-open " + std::to_string(f.selected);
        return;
    }
    if (hooks.set_ratio) hooks.set_ratio(f.slot, aspect_ratio);
    if (Camera* c = cw.record.get()) set_running(*c, true);
}

void show_camera(HWND hwnd, const FaceSpec& f, bool update) {
    if (!update) return;
    auto it = cameras.find(hwnd);
    if (it == cameras.end()) return;
    CameraWindow& cw = it->second;
    // `selected`: none stops the camera, an index chooses a device.
    const int32_t selected = f.selected_integer ? f.selected - 1 : -1;
    if (selected != cw.selected) {
        if (!f.selected_integer) {
            if (cw.record) set_running(*cw.record, false);
            cw.selected = -1;
        } else if (select_device(hwnd, cw, selected)) {
            cw.selected = selected;
            if (cw.record) set_running(*cw.record, true);
        } else {
            widget_error = "cannot-open " + std::to_string(f.selected);
            return;
        }
    }
    // A none `image` asks for the next frame, which arrives with the message 0x401.
    Camera* c = cw.record.get();
    if ((f.changes & (1u << 3)) && f.image_kind == FaceSpec::Image::none && c && c->handover &&
        c->handover->buffer) {
        LONG idle = 0;
        c->handover->state.compare_exchange_strong(idle, 1);
    }
}

LRESULT CALLBACK camera_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        switch (msg) {
        case WM_DESTROY:
            free_record(hwnd);
            break;
        case kFrameReady:
            update_image(hwnd);
            break;
        case WM_SIZE: {
            auto it = cameras.find(hwnd);
            if (it != cameras.end() && it->second.record) fit(*it->second.record, hwnd);
            break;
        }
        default:
            break;
        }
    } catch (...) {
        // Nothing crosses a window procedure.
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace gui::backend

namespace gui {

using namespace backend;

PreviewRect fit_preview(int32_t w, int32_t h, double ratio) {
    if (!(ratio > 0) || w <= 0 || h <= 0) return PreviewRect{0, 0, w, h};
    if (h * ratio >= w) {
        const int32_t vh = static_cast<int32_t>(w / ratio);
        return PreviewRect{0, (h - vh) / 2, w, vh};
    }
    const int32_t vw = static_cast<int32_t>(h * ratio);
    return PreviewRect{(w - vw) / 2, 0, vw, h};
}

bool camera_frame(uintptr_t window, Pixels& out) {
    auto it = cameras.find(reinterpret_cast<HWND>(window));
    Camera* c = it == cameras.end() ? nullptr : it->second.record.get();
    if (!c || !c->handover || !c->handover->buffer) return false;
    Grabber& g = *c->handover;
    g.state.store(1);
    for (double waited = 0; g.state.load() != 2 && waited <= 3.0; waited += 0.01) Sleep(10);
    // Withdraw the request; when the streaming thread has it, wait until it is done.
    LONG wanted = 1;
    if (!g.state.compare_exchange_strong(wanted, 0))
        while (g.state.load() == 3) Sleep(1);
    const bool ready = g.state.load() == 2;
    if (ready) out = frame_pixels(g);
    g.state.store(0);
    return ready;
}

} // namespace gui
