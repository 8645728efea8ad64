// Cameras: a camera face lists the video capture devices in its `data`, previews the device
// its `selected` names in its window, and hands single frames over as images (the hand-over
// is camera.h's).
//
// Each camera window with devices has a record: the device monikers (at most 8, the names in
// `data` are the same 8), and once a device is chosen its DirectShow graph: the capture source,
// a sample grabber that calls back on the streaming thread, and the preview rendered into the
// window. Without devices (no hardware, or none the platform can reach) the window stays empty
// and every request for a frame answers none.
#include "gui-backend/camera.h"

#include "gui-backend/backend.h"

#include <cstring>
#include <string>

namespace gui::backend {

namespace {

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
    std::unique_ptr<camera::Handover> handover;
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
    c.handover = std::make_unique<camera::Handover>();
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
    int32_t width = 0, height = 0;
    bool bottom_up = true;
    AM_MEDIA_TYPE type{};
    if (SUCCEEDED(c.grabber->GetConnectedMediaType(&type))) {
        if (type.formattype == FORMAT_VideoInfo && type.pbFormat &&
            type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
            width = info->bmiHeader.biWidth;
            height =
                info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
            bottom_up = info->bmiHeader.biHeight > 0;
        }
        if (type.pbFormat) CoTaskMemFree(type.pbFormat);
        if (type.pUnk) type.pUnk->Release();
    }
    camera::Handover& g = *c.handover;
    if (!g.size_frames(width, height, bottom_up)) {
        print("This device cannot preview!");
        return false;
    }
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
    Pixels frame;
    if (!c || !c->handover || !c->handover->take_ready(frame)) return;
    if (hooks.set_image) hooks.set_image(c->face, frame, true);
}

} // namespace

void made_camera(HWND hwnd, Win&, const FaceSpec& f) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Camera& made = *(cameras[hwnd].record = std::make_unique<Camera>());
    made.face = f.slot;
    // Listing the devices writes their names into `data`, and the ratio is written into
    // `ratio`: both run the face's change handling, which may destroy the window and with
    // it its record. The record is looked up again after each.
    auto record = [hwnd]() -> CameraWindow* {
        auto it = cameras.find(hwnd);
        return it == cameras.end() ? nullptr : &it->second;
    };
    list_devices(made);
    CameraWindow* cw = record();
    if (!cw || !cw->record) return;
    if (cw->record->device_count == 0) {
        cw->record.reset();
        return;
    }
    if (!f.selected_integer) return;
    aspect_ratio = 0;
    cw->selected = f.selected - 1;
    if (!select_device(hwnd, *cw, f.selected - 1)) {
        widget_error = "cannot-open " + std::to_string(f.selected);
        return;
    }
    if (hooks.set_ratio) hooks.set_ratio(f.slot, aspect_ratio);
    if ((cw = record()) && cw->record) set_running(*cw->record, true);
}

void show_camera(HWND hwnd, Win& w, const FaceSpec& f, uint32_t change) {
    // While the widget is made, made_camera finds the devices and starts the one chosen.
    if (!w.made || (change != kSelected && change != kImage)) return;
    auto it = cameras.find(hwnd);
    if (it == cameras.end()) return;
    CameraWindow& cw = it->second;
    // `selected`: none stops the camera, an index chooses a device.
    const int32_t selected = f.selected_integer ? f.selected - 1 : -1;
    if (change == kSelected && selected != cw.selected) {
        if (!f.selected_integer) {
            if (cw.record) set_running(*cw.record, false);
            cw.selected = -1;
        } else if (select_device(hwnd, cw, selected)) {
            cw.selected = selected;
            if (cw.record) set_running(*cw.record, true);
        } else {
            // Said once: the next update of the face does not say it again.
            cw.selected = selected;
            widget_error = "cannot-open " + std::to_string(f.selected);
            return;
        }
    }
    // A none `image` asks for the next frame, which arrives with the message 0x401.
    Camera* c = cw.record.get();
    if (change == kImage && f.image_kind == FaceSpec::Image::none && c && c->handover)
        c->handover->ask();
}

LRESULT CALLBACK camera_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
        switch (msg) {
        case WM_DESTROY:
            free_record(hwnd);
            break;
        case camera::kFrameReady:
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
    return c && c->handover && c->handover->take_frame(out);
}

} // namespace gui

namespace gui::camera {

bool Handover::size_frames(int32_t w, int32_t h, bool rows_from_bottom) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(w) * static_cast<size_t>(h) * 4]);
    if (!buffer) return false;
    width = w;
    height = h;
    bottom_up = rows_from_bottom;
    return true;
}

HRESULT STDMETHODCALLTYPE Handover::QueryInterface(REFIID, void** out) {
    *out = this;
    return S_OK;
}

ULONG STDMETHODCALLTYPE Handover::AddRef() {
    return 2;
}

ULONG STDMETHODCALLTYPE Handover::Release() {
    return 1;
}

HRESULT STDMETHODCALLTYPE Handover::SampleCB(double, IMediaSample*) {
    return 0;
}

HRESULT STDMETHODCALLTYPE Handover::BufferCB(double, BYTE* data, LONG length) {
    LONG wanted = 1;
    if (!state.compare_exchange_strong(wanted, 3)) return 0;
    const size_t room = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    const size_t n = length < 0 ? 0 : static_cast<size_t>(length);
    if (buffer && data) std::memcpy(buffer.get(), data, n < room ? n : room);
    state.store(2);
    PostMessageW(window, kFrameReady, 0, 0);
    return 0;
}

bool Handover::take_frame(Pixels& frame, double limit) {
    if (!buffer) return false;
    state.store(1);
    for (double waited = 0; state.load() != 2 && waited <= limit; waited += 0.01) Sleep(10);
    // Withdraw the request; when the streaming thread has it, wait until it is done.
    LONG wanted = 1;
    if (!state.compare_exchange_strong(wanted, 0))
        while (state.load() == 3) Sleep(1);
    const bool ready = state.load() == 2;
    if (ready) frame = pixels();
    state.store(0);
    return ready;
}

bool Handover::take_ready(Pixels& frame) {
    if (state.load() != 2) return false;
    frame = pixels();
    state.store(0);
    return true;
}

void Handover::ask() {
    LONG idle = 0;
    if (buffer) state.compare_exchange_strong(idle, 1);
}

Pixels Handover::pixels() const {
    Pixels p;
    p.w = width;
    p.h = height;
    p.words.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    const auto* rows = reinterpret_cast<const uint32_t*>(buffer.get());
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = rows + static_cast<size_t>(bottom_up ? height - 1 - y : y) * width;
        uint32_t* out = p.words.data() + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) out[x] = row[x] | 0xFF000000u;
    }
    return p;
}

} // namespace gui::camera
